// The drawing benchmark's game-like scene, shared by the benchmark and the golden-image test
// that keeps its picture unchanged: the 10 x 10 tessellated terrain of 16 x 16 samples, 525
// structures of the game's Rock, Torii and Bush models, 100 drones, three lights with the
// directional one casting shadows, fog, the sky box "Space1", three interface texts and a
// box, at 1280 x 768. Models, sky and font are the game's own content. The layout comes from
// a fixed seed and nothing in a frame depends on the clock, so every frame draws the same
// picture.
//
// GameScene owns its Engine (window, renderer, assets) and the five drawing systems. With
// `diagnostics` given, the renderer reports validation messages and can read frames back
// into it; the diagnostics must outlive the scene. frame() runs one frame of the engine's
// loop over these systems. Teardown waits for the GPU, then drops the systems before the
// Engine frees the scene, the assets and the device. Main thread only.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/CubeMap.h"
#include "engine/assets/Library.h"
#include "engine/assets/Mesh.h"
#include "engine/platform/Input.h"
#include "engine/platform/Window.h"
#include "engine/render/Context.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererDiagnostics.h"
#include "engine/runtime/Engine.h"
#include "engine/runtime/Scene.h"
#include "engine/systems/Components.h"
#include "engine/systems/SystemNames.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/skybox/SkyBoxSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "engine/systems/ui/UISystem.h"

namespace game_like {

struct Properties {
  WindowProperties properties{"drawing benchmark", 1280, 768, false};
};

class BenchEngine : private Properties, public Engine {
 public:
  explicit BenchEngine(RendererDiagnostics* diagnostics)
      : Engine(&properties, EngineSetup{properties.title, diagnostics}) {
    createDefaultGPUResources();
  }
  void init() override {}
  void update() override {}
  void draw(Context&, RenderPassStage) override {}
  void cleanUp() override {}
};

struct GameScene {
  BenchEngine engine;
  MeshRenderSystem mesh;
  PhysicsSystem physics;
  TerrainSystem terrain;
  SkyBoxSystem skybox;
  UISystem ui;
  Obj camera;
  std::vector<Obj> drawn;

  explicit GameScene(RendererDiagnostics* diagnostics = nullptr) : engine(diagnostics) {
    engine.addSystem(systemName::mesh, &mesh);
    engine.addSystem(systemName::physics, &physics);
    engine.addSystem(systemName::terrain, &terrain);
    engine.addSystem(systemName::skybox, &skybox);
    engine.addSystem(systemName::uiSystem, &ui);
    physics.initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
    Scene& scene = *engine.scene;
    AssetManager& assets = *engine.assetManager;

    const glm::vec4 fogColour(0.15f, 0.04f, 0.05f, 1.0f);
    const FogUniform fog{fogColour, glm::vec4(500.0f, 0.6f, 0.0f, 0.0f)};
    engine.renderer->clearColor = fogColour;
    mesh.setFog(fog);
    terrain.setFog(fog);
    skybox.setSkyBox(assets.load<CubeMap>("Space1", std::string(".png")), 1.0f);

    Obj ground = scene.spawn("Ground");
    ground.add(Transform{glm::vec3(0.0f, -10.0f, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(10.0f, 40.0f, 10.0f)});
    ground.add(Terrain{10.0f, 10.0f, glm::vec3(0.2f, 0.9f, 0.3f), 1.0f, glm::vec2(0.0f), 16.0f, 16.0f, glm::vec2(10.0f)});
    scene.flush();
    engine.execute(systemName::terrain);

    const AssetHandle<Library> library = assets.load<Library>("assets", std::string("assets/meshes/assets.glb"));
    std::mt19937 random(42);
    std::uniform_real_distribution<float> place(-500.0f, 400.0f);
    auto spawn = [&](const std::string& meshName, int count, float radius, float lift) {
      const AssetHandle<Mesh> handle = assets.load<Mesh>(meshName, library);
      if (handle.name.empty()) {
        std::printf("mesh %s missing from the game's library\n", meshName.c_str());
        return;
      }
      for (int i = 0; i < count; ++i) {
        const float x = place(random), z = place(random);
        Obj obj = scene.spawn(meshName);
        obj.add(Transform{glm::vec3(x, terrain.getHeight({x, z}, ground, true) + lift, z), glm::quat(1, 0, 0, 0),
                          glm::vec3(1.0f)});
        obj.add(StaticMesh{handle, Transform{}, true});
        obj.add(Body{0.0f, DirectCollider{SphereCollider{radius}}});
        drawn.push_back(obj);
      }
    };
    spawn("Rock", 175, 2.0f, 0.0f);
    spawn("Torii", 175, 4.0f, 0.0f);
    spawn("Bush", 175, 1.5f, 0.0f);
    spawn("Drone", 100, 1.0f, 6.0f);

    Obj origin = scene.spawn("origin");
    origin.add(Transform{glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f)});
    origin.add(ShadowCasterOrigin{});
    const float py = terrain.getHeight({0.0f, 0.0f}, ground, true) + 2.0f;
    const std::vector<LightUniform> lights = {
        {{10, 0, 10, 1}, {0, -1, 0, 1}, {0, py + 5, -10, 0}, {0.8f, 0.4f, 0, 0}},
        {{0, 0, 1, 1}, {0, -1, 0, 2}, {0, py + 10, 0, 0}, {0.004f, 0.001f, 0.8660254f, 0.76604444f}},
        {{0.2f, 0.9f, 0.3f, 1}, {-1, -1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    for (const LightUniform& l : lights) {
      Obj obj = scene.spawn("light");
      obj.add(l);
      if (l.direction.w == 0.0f) obj.add(ShadowCaster{});
    }
    mesh.setLights(lights);
    terrain.setLights(lights);

    for (int i = 0; i < 3; ++i) {
      Obj text = scene.spawn("text");
      text.add(Transform{glm::vec3(20.0f, 40.0f + 50.0f * i, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(40.0f, 40.0f, 1.0f)});
      text.add(UIElement{UIElement::TOP_LEFT, UIElement::Text{"Score: " + std::to_string(i), glm::vec4(1.0f)}, false});
    }
    Obj bar = scene.spawn("healthbar");
    bar.add(Transform{glm::vec3(20.0f, 20.0f, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(150.0f, 10.0f, 1.0f)});
    bar.add(UIElement{UIElement::BOTTOM_LEFT, UIElement::Box{glm::vec4(0, 1, 0, 1)}, false});

    camera = scene.spawn("camera");
    CameraComp comp;
    const vk::Extent2D size = engine.renderer->getSize();
    comp.camera.setExtent(size.width, size.height);
    comp.camera.updateProjection(90.0f, 0.1f, 1000.0f);
    const glm::vec3 eye(0.0f, py + 6.0f, 10.0f);
    comp.camera.updateView(eye, glm::vec3(0.0f, py, -20.0f));
    camera.add(comp);
    camera.add(Transform{eye, glm::quat(1, 0, 0, 0), glm::vec3(1.0f)});
    const GlobalUniform g{comp.camera.getView(), comp.camera.getProjection(), glm::vec4(eye, 1.0f)};
    mesh.setGlobals(g);
    terrain.globals = g;
    scene.flush();
    physics.sync();
  }

  ~GameScene() {
    engine.renderer->waitIdle();
    engine.systems.clear();
  }
  GameScene(const GameScene&) = delete;
  GameScene& operator=(const GameScene&) = delete;

  void frame() {
    engine.window->pollEvents();
    engine.scene->flush();
    engine.execute(systemName::terrain);
    Context ctx = engine.renderer->beginFrame();
    engine.context = &ctx;
    engine.renderer->beginShadowPass();
    engine.render(systemName::terrain, SHADOW_PASS);
    engine.render(systemName::mesh, SHADOW_PASS);
    engine.renderer->endShadowPass();
    engine.renderer->beginGeometryPass();
    for (const char* name : {systemName::terrain, systemName::mesh, systemName::skybox, systemName::uiSystem}) {
      engine.render(name, GEOMETRY_PASS);
    }
    engine.renderer->endGeometryPass();
    engine.renderer->endFrame();
    engine.context = nullptr;
  }
};

}  // namespace game_like
