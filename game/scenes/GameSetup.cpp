// The play scene's set-up: the world of one game.
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <vector>

#include "engine/assets/AssetManager.h"
#include "engine/assets/CubeMap.h"
#include "engine/assets/Library.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/Shader.h"
#include "engine/assets/Skin.h"
#include "engine/assets/Texture.h"
#include "engine/core/Transform.h"
#include "engine/core/Utils.h"
#include "engine/platform/Input.h"
#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"
#include "engine/runtime/Engine.h"
#include "engine/systems/Components.h"
#include "engine/systems/camera/CameraSystem.h"
#include "engine/systems/intent/IntentSystem.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/physics/Body.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/skybox/SkyBoxSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "game/Components.h"
#include "game/controllers/PlayerController.h"
#include "game/scenes/Content.h"
#include "game/scenes/Game.h"
#include "game/scenes/GameRules.h"

namespace {

constexpr const char* kNoiseTexture = "perlin-noise-32-32";

struct Wall {
  const char* name;
  glm::vec3 position;
  glm::vec3 size;
};

const Wall kWalls[] = {
    {"NorthWall", {-50.0f, 250.0f, 450.0f}, {1000.0f, 1000.0f, 1.0f}},
    {"EastWall", {450.0f, 250.0f, -50.0f}, {1.0f, 1000.0f, 1000.0f}},
    {"SouthWall", {-50.0f, 250.0f, -550.0f}, {1000.0f, 1000.0f, 1.0f}},
    {"WestWall", {-550.0f, 250.0f, -50.0f}, {1.0f, 1000.0f, 1000.0f}},
};

// The noise texture of the turrets' material. Its pixels are made only for its first load:
// the registry keeps the texture for the rest of the program, the upload copies the bytes,
// and later games reuse it.
void loadNoiseTexture(AssetManager& assets) {
  if (assets.has<Texture>(kNoiseTexture)) {
    assets.load<Texture>(kNoiseTexture);
    return;
  }
  const std::vector<float> noise = generatePerlin2D(128, 128, {0.0f, 0.0f}, 20.0f);
  std::vector<unsigned char> bytes(noise.size());
  for (size_t i = 0; i < noise.size(); ++i) bytes[i] = static_cast<unsigned char>(static_cast<int>(noise[i] * 255.0f));
  assets.load<Texture>(kNoiseTexture, Texture::ImageData{bytes.data(), 128, 128, vk::Format::eR8Unorm, 1});
  // The texture does not own the bytes, which go with this function.
  if (Texture* texture = assets.get<Texture>(kNoiseTexture)) texture->data.pixels = nullptr;
}

MaterialProperties colour(glm::vec4 color) {
  MaterialProperties properties;
  properties.color = color;
  properties.roughness = 1.0f;
  properties.metallic = 0.0f;
  return properties;
}

// The enemies', health bars' and boss's materials and meshes. A mesh that did not load has
// been reported by its load and keeps whatever material it had.
void loadEnemyMeshes(AssetManager& assets, const AssetHandle<Library>& library) {
  AssetHandle<Material> drone = assets.load<Material>("DroneMat", colour({0.6f, 0.0f, 0.7f, 1.0f}));
  assets.load<Mesh>("Drone", library);
  if (Mesh* mesh = assets.get<Mesh>("Drone"); mesh && !mesh->primitives.empty()) mesh->primitives[0].material = drone;

  MaterialProperties turretProperties = colour({1.0f, 0.0f, 1.0f, 1.0f});
  turretProperties.texture0 = AssetHandle<Texture>{kNoiseTexture, &assets};
  AssetHandle<Material> turret = assets.load<Material>("TurretMat", turretProperties);
  assets.load<Mesh>("Turret", library);
  if (Mesh* mesh = assets.get<Mesh>("Turret")) mesh->material = turret;

  AssetHandle<Material> healthbar = assets.load<Material>("HealthbarMat", colour({0.0f, 1.0f, 0.0f, 1.0f}));
  assets.load<Mesh>("HealthbarMesh", library, std::string("Plane"));
  if (Mesh* mesh = assets.get<Mesh>("HealthbarMesh")) mesh->material = healthbar;

  MaterialProperties bossProperties = colour({1.0f, 0.0f, 1.0f, 1.0f});
  bossProperties.texture0 = AssetHandle<Texture>{"DerRiravuv.png", &assets};
  AssetHandle<Material> boss = assets.load<Material>("Haldrem", bossProperties);
  AssetHandle<Library> demo = loadLibrary(assets, "demolib", "assets/meshes/lib.glb");
  assets.load<Mesh>("Sphere", demo);
  if (Mesh* mesh = assets.get<Mesh>("Sphere")) mesh->material = boss;
}

Transform at(glm::vec3 position, glm::vec3 scale = glm::vec3(1.0f)) {
  Transform transform;
  transform.position = position;
  transform.scale = scale;
  return transform;
}

}  // namespace

void Game::init() {
  if (initialized) return;
  initialized = true;

  engine->window->setCursorMode(CursorMode::Disabled);
  installListeners();

  AssetManager& assets = *engine->assetManager;
  AssetHandle<Library> library = loadLibrary(assets, "assets", "assets/meshes/assets.glb");
  const Look look = drawLook();

  auto* mesh = engine->getSystem<MeshRenderSystem>(systemName::mesh);
  auto* ground = terrainSystem.get(*engine);
  engine->renderer->clearColor = glm::vec4(glm::vec3(look.fog.color), 1.0f);
  if (mesh) mesh->setFog(look.fog);
  if (ground) ground->setFog(look.fog);

  assets.load<Shader>("debug_lines.vert", vk::ShaderStageFlagBits::eVertex);
  assets.load<Shader>("debug_lines.frag", vk::ShaderStageFlagBits::eFragment);
  assets.load<Texture>("DerRiravuv.png");

  AssetHandle<CubeMap> sky = assets.load<CubeMap>(look.sky, ".png");
  if (auto* skybox = engine->getSystem<SkyBoxSystem>(systemName::skybox)) skybox->setSkyBox(sky, look.fog.color.w);

  loadNoiseTexture(assets);
  spawnGround(look);

  AssetHandle<Library> robotLibrary = loadLibrary(assets, "ZiriravLib", "assets/meshes/zirirav.glb");
  AssetHandle<Skin> skin = assets.load<Skin>("ZiriravSkinning", robotLibrary, 0);
  AssetHandle<Mesh> robot = assets.load<Mesh>("Zirirav", robotLibrary);

  loadEnemyMeshes(assets, library);

  spawnEnemies(2, 2);
  spawnStructures();
  spawnPlayer(robotLibrary, skin, robot, ground);
  spawnLights(look, mesh, ground);
  spawnCamera();
  buildOverlay();
  showFirstFrame();
}

Look Game::drawLook() {
  std::srand(seed ? *seed : static_cast<unsigned>(std::time(nullptr)));
  std::array<int, 5> draws{};
  for (int& draw : draws) draw = std::rand();
  return chooseLook(draws);
}

void Game::spawnGround(const Look& look) {
  Terrain ground;
  ground.sizeX = 10.0f;
  ground.sizeZ = 10.0f;
  ground.color = look.terrainColor;
  ground.frequency = look.frequency;
  ground.spareA = {0.0f, 0.0f};
  ground.samplesX = 16.0f;
  ground.samplesZ = 16.0f;
  ground.spareB = {10.0f, 10.0f};
  terrain = spawn("Ground");
  terrain.add(at({0.0f, -10.0f, 0.0f}, groundScale(look.frequency))).add(ground);
  engine->execute(systemName::terrain);

  for (const Wall& wall : kWalls) {
    spawn(wall.name).add(at(wall.position)).add(Body{0.0f, DirectCollider{BoxCollider{wall.size}}});
  }
}

void Game::spawnPlayer(const AssetHandle<Library>& robotLibrary, const AssetHandle<Skin>& skin,
                       const AssetHandle<Mesh>& robot, TerrainSystem* ground) {
  Player stats;
  stats.health = 100.0f;
  stats.maxHealth = 100.0f;
  stats.speed = 10.0f;
  stats.dashStrength = 25.0f;
  stats.dashDuration = 0.5f;
  stats.damageFactor = 1.0f;
  Movement steering;
  steering.gain = 10.0f;
  steering.cameraAimed = true;
  const Library* robotModel = resolve(robotLibrary);
  Animation walk = robotModel ? robotModel->loadAnimation(0) : Animation{};
  player = spawn("Zirirav");
  player.add(at({0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}))
      .add(InputComponent{engine->input.get(), {BTN::B1, BTN::B2}, {"horizontal", "vertical"}, false})
      .add(steering)
      .add(Control{})
      .add(CameraTarget{{0.0f, 3.0f, 0.0f}})
      .add(Body{10.0f, DirectCollider{CapsuleCollider{1.0f, 1.8f}}})
      .add(ShadowCasterOrigin{})
      .add(stats)
      .add(StaticMesh{robot, Transform{}, true})
      .add(Skinning{skin, false})
      .add(walk);
  player.get<Animation>()->speed = 5.0f;
  const float groundHeight = ground ? ground->getHeight({0.0f, 0.0f}, terrain, true) : 0.0f;
  player.get<Transform>()->position.y = groundHeight + 2.0f;
}

void Game::spawnLights(const Look& look, MeshRenderSystem* mesh, TerrainSystem* ground) {
  const float py = player.get<Transform>()->position.y;
  spawn("PointLight")
      .add(LightUniform{{10.0f, 0.0f, 10.0f, 1.0f}, {0.0f, -1.0f, 0.0f, 1.0f}, {0.0f, py + 5.0f, -10.0f, 0.0f},
                        {0.8f, 0.4f, 0.0f, 0.0f}});
  spawn("SpotLight")
      .add(LightUniform{{0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, -1.0f, 0.0f, 2.0f}, {0.0f, py + 10.0f, 0.0f, 0.0f},
                        {0.004f, 0.001f, 0.8660254f, 0.76604444f}});
  spawn("DirLight")
      .add(LightUniform{glm::vec4(look.terrainColor, 1.0f), {-1.0f, -1.0f, 0.0f, 0.0f}, glm::vec4(0.0f), glm::vec4(0.0f)})
      .add(ShadowCaster{});

  flush();  // the lights were added this frame: let the query see them
  std::vector<LightUniform> lights;
  for (Obj& light : query<LightUniform>()) lights.push_back(*light.get<LightUniform>());
  if (mesh) mesh->setLights(lights);
  if (ground) ground->setLights(lights);
  if (mesh) mesh->shadowScale = 1.0f;
  if (ground) ground->shadowScale = 1.0f;
}

void Game::spawnCamera() {
  const vk::Extent2D size = engine->renderer->getSize();
  std::printf("initializing camera\n");
  CameraComp view;
  view.camera.type = 0;
  view.camera.setExtent(size.width, size.height);
  view.followOffset = {0.0f, 0.0f, 8.0f};
  view.yaw = -1.5707964f;
  view.speed = 200.0f;
  view.sensitivity = 0.09f;
  view.camera.updateProjection(90.0f, 0.1f, 1000.0f);
  // The follow camera starts where it follows from, behind the robot, not at the origin under
  // the ground, from where it would glide out through the robot in the first second.
  view.target = player.get<Transform>()->position + player.get<CameraTarget>()->offset;
  camera = spawn("camera");
  camera.add(view)
      .add(InputComponent{engine->input.get(), {BTN::B1, BTN::B2}, {"horizontal", "vertical"}, true})
      .add(at(CameraSystem::wantedPlace(view)))
      .add(Control{});
}

void Game::showFirstFrame() {
  // The frame that starts the game is drawn before the scene's first update. What that frame
  // needs of the new world is made here, without any time passing: the new entities in the
  // systems' queries (the sky box finds the camera), the bodies in the physics world (the mesh
  // system culls with its broadphase), the robot posed where it stands, and the camera's view
  // given to the drawing systems, as every update ends.
  flush();
  if (auto* physics = physicsSystem.get(*engine)) physics->sync();
  if (auto* controller = engine->getSystem<PlayerController>(systemName::playerController)) {
    controller->poseBeforeFirstUpdate();
  }
  if (ISystem* cameras = engine->getSystem(systemName::camera)) cameras->execute(this, 0.0f);
  shareCamera();
}
