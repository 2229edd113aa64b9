// The drawing systems on the real backend: one Engine per test binary with a renderer that
// counts validation messages and can read frames back, in a small window under the test's own
// Xvfb. Tests get a fresh scene and fresh systems (mesh, physics, terrain, sky box, interface)
// and run frames the way the engine's loop does: input, flush, the test's update, then the
// shadow pass and the geometry pass over the listed systems (a frame that finds nothing to draw
// into begun again, tests/render/DrawnFrame.h). Any validation message fails the test in which
// it arrived.
//
// Fixture files (glTF models, cube-map faces, the interface font) are written below the test
// executable's folder, where the upward asset search finds them before the project's own.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <stb/stb_image_write.h>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/runtime/Engine.h"
#include "engine/platform/Input.h"
#include "engine/runtime/Scene.h"
#include "engine/core/Utils.h"
#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"
#include "engine/systems/Components.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/skybox/SkyBoxSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "tests/assets/GltfBuilder.h"
#include "tests/render/GpuHarness.h"

struct DrawEngineState {
  DrawEngineState(uint32_t width, uint32_t height) : properties{"drawing test", width, height, false} {
    diagnostics.colorReadback = true;
  }
  WindowProperties properties;
  RendererDiagnostics diagnostics;
};

// An Engine whose renderer reports validation messages and reads frames back. The state base
// is built before and destroyed after the Engine, so the diagnostics outlive the renderer.
class DrawEngine : private DrawEngineState, public Engine {
 public:
  DrawEngine(uint32_t width, uint32_t height)
      : DrawEngineState(width, height), Engine(&properties, EngineSetup{"The Quarnel", &diagnostics}) {
    createDefaultGPUResources();
  }
  void init() override {}
  void update() override {}
  void draw(Context&, RenderPassStage) override {}
  void cleanUp() override {}

  RendererDiagnostics& diag() { return diagnostics; }
};

inline std::string rgbaText(Rgba c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

class DrawTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 160;
  static constexpr uint32_t kHeight = 120;

  static void SetUpTestSuite() { engine = new DrawEngine(kWidth, kHeight); }
  // Without an engine (its renderer refused the device, say) the suite's tests are skipped
  // and failed by the exception.
  static void TearDownTestSuite() {
    if (!engine) return;
    engine->renderer->waitIdle();
    engine->assetManager->unloadAll();
    delete engine;
    engine = nullptr;
  }

  void SetUp() override {
    scene = std::make_unique<Scene>(engine);
    engine->scene = scene.get();
    mesh = std::make_unique<MeshRenderSystem>();
    physics = std::make_unique<PhysicsSystem>();
    terrain = std::make_unique<TerrainSystem>();
    skybox = std::make_unique<SkyBoxSystem>();
    ui = std::make_unique<UISystem>();
    engine->addSystem("mesh", mesh.get());
    engine->addSystem("physics", physics.get());
    engine->addSystem("terrain", terrain.get());
    engine->addSystem("skybox", skybox.get());
    engine->addSystem("ui-system", ui.get());
    physics->initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
    engine->renderer->clearColor = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    errorsBefore = engine->diag().errors.load();
    warningsBefore = engine->diag().warnings.load();
  }

  void TearDown() override {
    engine->renderer->waitIdle();
    EXPECT_EQ(engine->diag().errors.load(), errorsBefore) << messages();
    EXPECT_EQ(engine->diag().warnings.load(), warningsBefore) << messages();
    engine->scene = nullptr;
    engine->systems.clear();
    scene.reset();
  }

  std::string messages() {
    std::lock_guard<std::mutex> lock(engine->diag().mutex);
    std::string all;
    for (const std::string& m : engine->diag().messages) all += m + "\n";
    return all;
  }

  Renderer& renderer() { return *engine->renderer; }
  AssetManager& assets() { return *engine->assetManager; }

  // One frame of the engine's loop; `update` runs where the scene update runs. Systems are
  // rendered in list order in both passes (shadow ones only in the shadow pass). A throw
  // from a draw still ends the frame properly before it is passed on.
  void frame(const std::function<void()>& update = {}) {
    engine->window->pollEvents();
    engine->input->fetch();
    engine->scene->flush();
    for (const std::string& name : executeSystems) engine->execute(name);
    if (update) update();
    Context ctx = beginDrawnFrame(renderer(), *engine->window);
    engine->context = &ctx;
    int open = 0;
    try {
      renderer().beginShadowPass();
      open = 1;
      for (const std::string& name : shadowSystems) engine->render(name, SHADOW_PASS);
      renderer().endShadowPass();
      open = 0;
      renderer().beginGeometryPass();
      open = 2;
      for (const std::string& name : geometrySystems) engine->render(name, GEOMETRY_PASS);
      renderer().endGeometryPass();
      open = 0;
    } catch (...) {
      if (open == 1) renderer().endShadowPass();
      if (open != 2) renderer().beginGeometryPass();
      renderer().endGeometryPass();
      renderer().endFrame();
      engine->context = nullptr;
      throw;
    }
    renderer().endFrame();
    engine->context = nullptr;
  }

  const FrameCapture& capture(const std::function<void()>& update = {}) {
    renderer().captureNextFrame();
    frame(update);
    const FrameCapture& shot = engine->diag().capture;
    // ORBEL_DUMP_FRAMES=folder keeps every captured frame as a PPM image, for a look by eye.
    if (const char* folder = std::getenv("ORBEL_DUMP_FRAMES")) {
      const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
      const std::string name = std::string(folder) + "/" + test->name() + "-" + std::to_string(shot.frame) + ".ppm";
      std::ofstream out(name, std::ios::binary);
      out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
      for (uint32_t y = 0; y < shot.height; ++y) {
        for (uint32_t x = 0; x < shot.width; ++x) {
          const Rgba p = pixelAt(shot, x, y);
          out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
        }
      }
    }
    return shot;
  }

  // A camera entity looking from `eye` at `target`, and the globals of the mesh and terrain
  // systems set from it.
  Obj makeCamera(glm::vec3 eye, glm::vec3 target) {
    Obj obj = scene->spawn("camera");
    CameraComp comp;
    comp.camera.setExtent(kWidth, kHeight);
    comp.camera.updateProjection(90.0f, 0.1f, 1000.0f);
    comp.camera.updateView(eye, target);
    obj.add(comp);
    obj.add(Transform{eye, glm::quat(1, 0, 0, 0), glm::vec3(1.0f)});
    const GlobalUniform g{comp.camera.getView(), comp.camera.getProjection(), glm::vec4(eye, 1.0f)};
    mesh->setGlobals(g);
    terrain->globals = g;
    view = comp.camera.getProjection() * comp.camera.getView();
    return obj;
  }

  // The pixel a world point lands on.
  glm::ivec2 project(glm::vec3 world) const {
    const glm::vec4 clip = view * glm::vec4(world, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return glm::ivec2(static_cast<int>((ndc.x + 1.0f) * 0.5f * kWidth), static_cast<int>((ndc.y + 1.0f) * 0.5f * kHeight));
  }

  Obj light(glm::vec3 direction, glm::vec3 colour = glm::vec3(1.0f), bool shadow = true) {
    Obj obj = scene->spawn("light");
    obj.add(LightUniform{glm::vec4(colour, 1.0f), glm::vec4(direction, 0.0f), glm::vec4(0.0f), glm::vec4(0.0f)});
    if (shadow) obj.add(ShadowCaster{});
    return obj;
  }

  // A unit cube (edges from -1 to 1) as a library of one mesh node "Cube"; with `skinned`
  // every vertex hangs fully on joint 0, the node "Root".
  static std::string cubeFile(const std::string& name, bool skinned) {
    GltfBuilder b;
    std::vector<float> positions, normals, uvs;
    std::vector<uint16_t> indices;
    const glm::vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const glm::vec3& n : axes) {
      const glm::vec3 u = std::abs(n.y) > 0.5f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
      const glm::vec3 v = glm::cross(n, u);
      const auto base = static_cast<uint16_t>(positions.size() / 3);
      const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const glm::vec2& c : corners) {
        const glm::vec3 p = n + u * c.x + v * c.y;
        positions.insert(positions.end(), {p.x, p.y, p.z});
        normals.insert(normals.end(), {n.x, n.y, n.z});
        uvs.insert(uvs.end(), {c.x * 0.5f + 0.5f, c.y * 0.5f + 0.5f});
      }
      indices.insert(indices.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2), base,
                                     static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)});
    }
    tinygltf::Primitive p;
    p.attributes["POSITION"] = b.floats(positions, TINYGLTF_TYPE_VEC3);
    b.model.accessors.back().minValues = {-1, -1, -1};
    b.model.accessors.back().maxValues = {1, 1, 1};
    p.attributes["NORMAL"] = b.floats(normals, TINYGLTF_TYPE_VEC3);
    p.attributes["TEXCOORD_0"] = b.floats(uvs, TINYGLTF_TYPE_VEC2);
    const size_t count = positions.size() / 3;
    if (skinned) {
      p.attributes["JOINTS_0"] = b.accessor(std::vector<uint8_t>(count * 4, 0), TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                            TINYGLTF_TYPE_VEC4);
      std::vector<float> weights;
      for (size_t i = 0; i < count; ++i) weights.insert(weights.end(), {1, 0, 0, 0});
      p.attributes["WEIGHTS_0"] = b.floats(weights, TINYGLTF_TYPE_VEC4);
    }
    p.indices = b.accessor(indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
    p.mode = TINYGLTF_MODE_TRIANGLES;
    tinygltf::Mesh m;
    m.name = "Cube";
    m.primitives.push_back(p);
    b.model.meshes.push_back(m);
    const int root = b.node("Root");
    const int cube = b.node("Cube");
    b.model.nodes[cube].mesh = 0;
    if (skinned) {
      b.model.nodes[cube].skin = 0;
      tinygltf::Skin skin;
      skin.joints = {root};
      const glm::mat4 identity(1.0f);
      skin.inverseBindMatrices =
          b.floats(std::vector<float>(&identity[0][0], &identity[0][0] + 16), TINYGLTF_TYPE_MAT4);
      b.model.skins.push_back(skin);
    }
    tinygltf::Scene s;
    s.nodes = {root, cube};
    b.model.scenes.push_back(s);
    b.model.defaultScene = 0;
    return writeFixture("drawing-fixtures/" + name + ".glb", b.write(true));
  }

  // Writes bytes below the executable's folder; returns the path relative to it.
  static std::string writeFixture(const std::string& relative, const std::string& bytes) {
    const std::filesystem::path path = getExecutableDir() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return relative;
  }

  // A cube mesh "<name>" drawn with a new material of that colour.
  AssetHandle<Mesh> cubeMesh(const std::string& name, glm::vec4 colour, bool skinned = false) {
    const std::string file = cubeFile(name, skinned);
    AssetHandle<Library> library = assets().load<Library>(name + "Lib", file);
    EXPECT_FALSE(library.name.empty());
    MaterialProperties properties;
    properties.color = colour;
    AssetHandle<Material> material = assets().load<Material>(name + "Mat", std::move(properties));
    AssetHandle<Mesh> handle = assets().load<Mesh>(name, library, std::string("Cube"));
    EXPECT_FALSE(handle.name.empty());
    if (Mesh* m = resolve(handle)) m->material = material;
    return handle;
  }

  Obj spawnMesh(const AssetHandle<Mesh>& handle, glm::vec3 position, glm::vec3 scale = glm::vec3(1.0f)) {
    Obj obj = scene->spawn("thing");
    obj.add(Transform{position, glm::quat(1, 0, 0, 0), scale});
    obj.add(StaticMesh{handle, Transform{}, true});
    return obj;
  }

  static DrawEngine* engine;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<MeshRenderSystem> mesh;
  std::unique_ptr<PhysicsSystem> physics;
  std::unique_ptr<TerrainSystem> terrain;
  std::unique_ptr<SkyBoxSystem> skybox;
  std::unique_ptr<UISystem> ui;
  std::vector<std::string> executeSystems{"terrain"};  // run in every frame's update, as scenes do
  std::vector<std::string> shadowSystems{"mesh"};
  std::vector<std::string> geometrySystems{"mesh"};
  glm::mat4 view{1.0f};
  uint32_t errorsBefore = 0;
  uint32_t warningsBefore = 0;
};

inline DrawEngine* DrawTest::engine = nullptr;
