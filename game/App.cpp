/*
 * Builds the game's systems at start-up, then moves between title, game and summary by replacing
 * one owned scene. update runs the scene, copies the text it leaves in trigger and lets
 * parseRequest choose between endGame, restartGame and nothing. Both of those prepare the next
 * scene completely and pass it to switchTo, which runs its init at once. The kill counter is one
 * shared number that the controllers, each new game and the summary's figure all come from.
 */
#include "game/App.h"

#include <cstdio>
#include <string>

#include "engine/runtime/Scene.h"
#include "engine/runtime/System.h"
#include "engine/platform/Window.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/camera/CameraSystem.h"
#include "engine/systems/intent/IntentSystem.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/skinning/SkinningSystem.h"
#include "engine/systems/skybox/SkyBoxSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/SystemNames.h"
#include "game/controllers/DidozodiController.h"
#include "game/controllers/EnemyController.h"
#include "game/controllers/PlayerController.h"
#include "game/controllers/TurretController.h"
#include "game/scenes/Game.h"
#include "game/scenes/GameRules.h"
#include "game/scenes/Menu.h"
#include "game/scenes/Summary.h"
#include "game/systems/BulletSystem.h"
#include "game/systems/ItemSystem.h"

// Only the pointer to the volume settings is kept, and init hands it on to the audio system, so
// the settings must still exist when init runs.
App::App(WindowProperties* properties, const VolumeProperties* volume) : Engine(properties), volume(volume) {}

App::~App() {
  // Scenes first: their stores are emptied without the systems, which go next.
  ownedScene.reset();
  activeScene = nullptr;
  scene = nullptr;
  while (!ownedSystems.empty()) ownedSystems.pop_back();
  // The engine's list still holds the raw pointers that own registered, and their objects are gone
  // now. It is emptied before the Engine's own destructor runs.
  systems.clear();
}

// Registers the system with the engine and keeps it alive in ownedSystems. The order of the calls
// is therefore also the order that the destructor walks backwards.
template <typename T>
T* App::own(const char* name, std::unique_ptr<T> system) {
  // Taken before the move, which leaves `system` null; callers use the returned pointer for
  // further set-up and must not delete it.
  T* raw = system.get();
  addSystem(name, raw);
  ownedSystems.push_back(std::move(system));
  return raw;
}

void App::init() {
  std::printf("init\n");

  own(systemName::bullet, std::make_unique<BulletSystem>(
                    std::unordered_map<BulletType, uint32_t>{{BULLET_DEFAULT, 500}, {BULLET_LASER, 100}, {BULLET_MISSILE, 200}}));
  // Systems that need settings are configured through their local pointer first, because the move
  // into own leaves that pointer null.
  auto physics = std::make_unique<PhysicsSystem>();
  physics->debugDrawer.setDebugMode(btIDebugDraw::DBG_DrawWireframe);
  physics->initBullet({0.0f, -4.905f, 0.0f});
  own(systemName::physics, std::move(physics));
  own(systemName::terrain, std::make_unique<TerrainSystem>());
  own(systemName::intent, std::make_unique<IntentSystem>());
  PlayerController* players = own(systemName::playerController, std::make_unique<PlayerController>());
  EnemyController* enemies = own(systemName::enemyController, std::make_unique<EnemyController>());
  own(systemName::turretController, std::make_unique<TurretController>());
  auto boss = std::make_unique<DidozodiController>();
  boss->voiceWords = {"aufpassen", "auwau", "banane", "brecht", "genpool", "orange"};
  own(systemName::didozodiController, std::move(boss));
  own(systemName::camera, std::make_unique<CameraSystem>());
  auto mesh = std::make_unique<MeshRenderSystem>();
  mesh->maxInstances = 10000;
  mesh->shadowScale = 1.0f;
  own(systemName::mesh, std::move(mesh));
  own(systemName::uiSystem, std::make_unique<UISystem>());
  own(systemName::skinning, std::make_unique<SkinningSystem>());
  auto skybox = std::make_unique<SkyBoxSystem>();
  skybox->fogAlpha = 1.0f;
  own(systemName::skybox, std::move(skybox));
  AudioSystem* audio = own(systemName::audio, std::make_unique<AudioSystem>(volume));
  own(systemName::itemSystem, std::make_unique<ItemSystem>());

  // Both controllers get the same shared counter and target, so the reset in restartGame reaches
  // them without handing the pointers over again.
  enemies->kills = killCount;
  enemies->killTarget = killTarget;
  players->kills = killCount;
  players->killTarget = killTarget;

  audio->playMusic("background_music");

  // Comes last, since switchTo runs the scene's init immediately and by now every system is
  // registered.
  switchTo(std::make_unique<Menu>(this));
}

void App::switchTo(std::unique_ptr<ActiveScene> next) {
  std::unique_ptr<ActiveScene> previous = std::move(ownedScene);
  ownedScene = std::move(next);
  activeScene = ownedScene.get();
  // The engine's current scene is changed before init, so whatever init does through the engine
  // already meets the new scene. The old one stays alive in `previous` until init has returned.
  scene = activeScene;
  activeScene->init();
  // A summary has read the finished scene and shares its store: the scene object can go.
  previous.reset();
  // The set-up's load time is no frame's time: start the frame clock again, so the first
  // frame of the new scene does not advance timers, shots and animation by seconds.
  currentTime = Window::getTime();
  lastTime = currentTime;
}

// Prints the result, then builds the summary while the finished scene is still the active one,
// because the summary's constructor takes that scene.
void App::endGame(const std::string& request) {
  const std::time_t now = std::time(nullptr);
  const int32_t seconds = static_cast<int32_t>(std::difftime(now, startTime));
  // The text from ctime ends in a line break of its own, so the format has none.
  std::printf("Game ends now! %s", std::ctime(&now));
  std::printf("Time played: %s\n", formatTimePlayed(seconds).c_str());
  std::printf("Enemies killed: %d\n", static_cast<int>(*killCount));
  std::fflush(stdout);

  const SceneRequest parsed = parseRequest(request);
  auto summary = std::make_unique<Summary>(this, activeScene, *killCount, seconds, false);
  if (!parsed.sound.empty()) {
    if (auto* audio = getSystem<AudioSystem>(systemName::audio)) audio->playSound(parsed.sound);
  }
  // Has to be set before switchTo, which runs the summary's init.
  summary->won = parsed.won;
  switchTo(std::move(summary));
}

void App::restartGame() {
  *killCount = 0;
  // Everything the systems hold of the old world goes while its scene is still current.
  activeScene->killAll();
  auto game = std::make_unique<Game>(this, killCount, killTarget);
  // Like the summary's result, the seed must be in place before switchTo runs the game's init.
  game->seed = gameSeed;
  startTime = std::time(nullptr);
  std::printf("Game starts now! %s", std::ctime(&startTime));
  std::fflush(stdout);
  switchTo(std::move(game));
  // Cursor movement made on the title or summary screen is not the game's.
  input->getOffsets();
}

void App::update() {
  activeScene->update(static_cast<float>(deltaTime));
  // A copy, because a scene change below frees the scene that holds the original text.
  const std::string request = activeScene->trigger;
  switch (parseRequest(request).kind) {
    case SceneRequest::GAME_OVER:
      endGame(request);
      break;
    case SceneRequest::RESTART:
      restartGame();
      break;
    case SceneRequest::NONE:
      break;
  }
  // frameCount is raised in draw, while the time comes from this frame's deltaTime; a title comes
  // back only when one is due.
  if (auto title = advanceTitle(frameCount, titleTimer, deltaTime)) window->setTitle(*title);
}

void App::draw(Context& context, RenderPassStage stage) {
  activeScene->draw(context, stage);
  // draw is called with different stages, so counting just the geometry pass keeps the further
  // passes of a frame from raising the frame rate shown.
  if (stage == GEOMETRY_PASS) ++frameCount;
}

// Nothing to do here: the destructor frees the scenes and systems.
void App::cleanUp() {}
