/*
 * Builds the start screen in one pass and afterwards only keeps it running. init places the
 * interface first, then the camera, the ground, the sun and the torii, and hands fog, lights, sky
 * and shadow scale to the engine's drawing systems. The ground has to come before the torii, whose
 * height and tilt are read from it. From then on update and draw walk kMenuSystems, and a key or a
 * click leaves its request in trigger.
 */
#include "game/scenes/Menu.h"

#include <vector>

#include "engine/assets/AssetManager.h"
#include "engine/assets/CubeMap.h"
#include "engine/assets/Library.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/Texture.h"
#include "engine/runtime/Engine.h"
#include "engine/platform/Input.h"
#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"
#include "engine/systems/Components.h"
#include "engine/core/Transform.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/skybox/SkyBoxSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/scenes/CameraGlobals.h"
#include "game/scenes/Content.h"
#include "game/scenes/GameRules.h"
#include "game/scenes/SceneSystems.h"

namespace {

Transform placed(const ElementPlacement& placement) {
  Transform transform;
  transform.position = placement.position;
  transform.scale = placement.scale;
  return transform;
}

}  // namespace

void Menu::init() {
  if (initialized) return;
  initialized = true;

  engine->window->setCursorMode(CursorMode::Normal);
  // The interface is laid out from the window's width, while the camera below takes its extent
  // from the renderer's size.
  const float width = static_cast<float>(engine->window->getSize().width);
  AssetManager& assets = *engine->assetManager;
  spawnTitleAndButton(titleLayout(width), assets);

  CameraComp view;
  view.camera.type = 0;
  const vk::Extent2D size = engine->renderer->getSize();
  view.camera.setExtent(size.width, size.height);
  view.camera.updateProjection(90.0f, 0.1f, 1000.0f);
  // Minus a quarter turn in radians (-pi/2), the same yaw the play scene's camera starts with.
  view.yaw = -1.5707964f;
  view.speed = 20.0f;
  view.sensitivity = 0.09f;
  Transform cameraPlace;
  cameraPlace.position = {0.0f, 0.0f, -10.0f};
  camera = spawn("camera");
  camera.add(view).add(cameraPlace).add(ShadowCasterOrigin{});

  Transform groundPlace;
  groundPlace.position = {0.0f, -10.0f, 0.0f};
  // Set by hand rather than through groundScale, which the play scene uses for its ground.
  groundPlace.scale = {10.0f, 20.0f, 10.0f};
  Terrain ground;
  ground.sizeX = 10.0f;
  ground.sizeZ = 10.0f;
  ground.color = {1.0f, 1.0f, 1.0f};
  ground.frequency = 1.0f;
  ground.spareA = {0.0f, 0.0f};
  ground.samplesX = 16.0f;
  ground.samplesZ = 16.0f;
  ground.spareB = {1.0f, 1.0f};
  terrain = spawn("Terrain");
  terrain.add(groundPlace).add(ground);
  // Runs the terrain system once now, ahead of the height and normal lookups below that take this
  // entity.
  engine->execute(systemName::terrain);

  LightUniform sun;
  sun.color = {0.5f, 0.5f, 0.5f, 1.0f};
  sun.direction = {-2.0f, -1.0f, 0.8f, 0.0f};
  Obj sunEntity = spawn("Sun");
  sunEntity.add(sun).add(ShadowCaster{});

  AssetHandle<Library> library = loadLibrary(assets, "assets", "assets/meshes/assets.glb");
  AssetHandle<Mesh> toriiMesh = assets.load<Mesh>("Torii", library);
  Obj torii = spawn("torii");

  auto* terrainSystem = engine->getSystem<TerrainSystem>(systemName::terrain);
  const glm::vec2 at(-8.0f, 0.0f);
  // Without a terrain system the torii still gets a place: height 0 and a normal pointing straight
  // up.
  const float height = terrainSystem ? terrainSystem->getHeight(at, terrain, true) : 0.0f;
  const glm::vec3 normal = terrainSystem ? terrainSystem->getNormal(at, terrain) : glm::vec3(0.0f, 1.0f, 0.0f);
  Transform toriiPlace;
  toriiPlace.position = {-8.0f, height, 0.0f};
  // The right-hand factor applies first, so the gate turns about its own up axis and is then
  // tilted to the slope. Swapped, the turn would swing the tilted gate about the world's y and
  // take it off the normal. The half angle is 30 degrees: cos 30 = 0.8660254, sin 30 = 0.5.
  toriiPlace.rotation = groundRotation(normal) * glm::quat(0.8660254f, 0.0f, 0.5f, 0.0f);  // 60 degrees about y
  toriiPlace.scale = {1.25f, 1.25f, 1.25f};
  torii.add(toriiPlace).add(StaticMesh{toriiMesh, Transform{}, true});

  FogUniform fog;
  fog.color = {0.0f, 0.0f, 0.0f, 1.0f};
  fog.params = {100.0f, 0.5f, 0.0f, 0.0f};
  engine->renderer->clearColor = fog.color;
  auto* mesh = engine->getSystem<MeshRenderSystem>(systemName::mesh);
  if (mesh) mesh->setFog(fog);
  if (terrainSystem) terrainSystem->setFog(fog);

  // The ground is lit grey by the sun as it is, the torii red.
  std::vector<LightUniform> lights = {*sunEntity.get<LightUniform>()};
  if (terrainSystem) terrainSystem->setLights(lights);
  // The vector holds a copy of the sun's component, so this red does not reach the Sun entity.
  lights[0].color = {1.0f, 0.0f, 0.0f, 1.0f};
  if (mesh) mesh->setLights(lights);

  AssetHandle<CubeMap> sky = assets.load<CubeMap>("Space4", ".png");
  if (auto* skybox = engine->getSystem<SkyBoxSystem>(systemName::skybox)) skybox->setSkyBox(sky, fog.color.w);

  // These systems belong to the engine and the play scene sets 1.0 on them, so the menu has to set
  // its own value.
  if (mesh) mesh->shadowScale = 0.2f;
  if (terrainSystem) terrainSystem->shadowScale = 0.2f;
}

void Menu::spawnTitleAndButton(const TitleLayout& layout, AssetManager& assets) {
  UIElement title;
  title.anchor = UIElement::TOP_LEFT;
  title.content = UIElement::Image{assets.load<Texture>("Title.png")};
  spawn("Title").add(title).add(placed(layout.title));

  UIElement button;
  button.anchor = UIElement::BOTTOM_LEFT;
  UIElement::Button start;
  start.color = {0.0f, 0.0f, 0.0f, 0.8f};
  start.hoverColor = {0.0f, 0.0f, 0.0f, 1.0f};
  start.onClick = [this](MouseClickEvent event) {
    if (event.button == 0) trigger = "restart_game";
  };
  button.content = start;
  spawn("Start Button").add(button).add(placed(layout.button));

  // The label is an entity of its own without a click handler; the handler sits on the button's
  // element.
  UIElement label;
  label.anchor = UIElement::BOTTOM_LEFT;
  label.content = UIElement::Text{"[SPACE] START GAME", {1.0f, 1.0f, 1.0f, 1.0f}};
  spawn("Start Text").add(label).add(placed(layout.label));
}

void Menu::update(float /*deltaTime*/) {
  // The key counts only while this menu is the engine's current scene. Storing the same request
  // again on a later frame changes nothing.
  if (engine->input->btn(BTN::B6) && engine->scene == this) trigger = "restart_game";
  runUpdate(*engine, kMenuSystems, *this);

  CameraComp* view = camera.get<CameraComp>();
  if (!view) return;
  // Shared after the systems have run, so that the view passed on includes this frame's camera
  // step.
  cameraGlobals.share(*engine, view->camera, glm::vec3(0.0f));
}

void Menu::draw(Context& /*context*/, RenderPassStage stage) { runPass(*engine, kMenuSystems, stage, *this); }
