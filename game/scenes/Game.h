// The play scene: one game from its start until the player dies or reaches the rocket.
//
// init (GameSetup.cpp) builds the world once: the input listeners, a randomly chosen look
// (terrain colour and roughness, sky, fog), the shared meshes and materials, the terrain,
// four walls, the first enemies and the scenery (Spawning.cpp), the player robot "Zirirav",
// three lights, the camera, and the overlay with its pause screen (GameOverlay.cpp). update
// (GameFrame.cpp) announces the objective, sends waves on a timer, runs the systems while
// not paused, puts a fallen player back, spawns the boss, hands the camera's matrices to
// the mesh and terrain systems and stores "player_died" when the player's health is gone;
// the player controller stores "player_won". The systems it runs and draws, in order, are its
// table in SceneSystems.h.
//
// Ownership and teardown: the application owns the scene and may free it once a summary
// has taken its entity store over. The three input listeners that init adds to the engine's
// Input leave its lists with the scene, and do nothing while the scene is not the engine's
// current one. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/assets/AssetHandle.h"
#include "engine/core/ECS.h"
#include "engine/platform/Input.h"
#include "engine/runtime/Scene.h"
#include "engine/runtime/SystemRef.h"
#include "game/SystemNames.h"
#include "game/scenes/CameraGlobals.h"

class AudioSystem;
class Library;
class Mesh;
class MeshRenderSystem;
class PhysicsSystem;
class Skin;
class TerrainSystem;
struct Look;

class Game : public ActiveScene {
 public:
  Game(Engine* engine, std::shared_ptr<uint32_t> killCount, std::shared_ptr<uint32_t> killTarget)
      : ActiveScene(engine), killCount(std::move(killCount)), killTarget(std::move(killTarget)) {}

  void init() override;
  void update(float deltaTime) override;
  void draw(Context& context, RenderPassStage stage) override;

  void spawnEnemies(unsigned drones, unsigned turrets);
  void spawnStructures();
  void showMenu(bool show);

  // Listener bodies (GameOverlay.cpp); each acts only while this game is current.
  void onButton(const BtnEvent& event);
  void onKey(const KeyEvent& event);
  void onMouseClick(const MouseClickEvent& event);
  bool isCurrent() const;

  bool freeCamera = false;
  bool paused = false;
  bool wireframe = false;
  bool physicsDebug = false;
  bool showUi = true;
  bool superiorSounds = false;
  std::shared_ptr<uint32_t> killCount;
  std::shared_ptr<uint32_t> killTarget;
  uint32_t totalSpawned = 0;
  bool bossSpawned = false;
  Obj camera;
  Obj player;
  Obj terrain;
  std::vector<Obj> pauseScreen;
  Obj scoreText;
  Obj rocketHint;
  bool objectiveReached = false;
  double waveTimer = 5.0;
  int32_t waveCount = 0;
  float level = 1.0f;
  // Left empty by the game: the look comes from the clock and the enemies' places from the
  // random device. Tests that compare pictures set it before init; the look then comes from
  // this seed and every spawn's places from the seed and the number spawned so far.
  std::optional<unsigned> seed;

 private:
  // The steps of init (GameSetup.cpp) that are more than a few lines.
  Look drawLook();  // seeds the C generator (with `seed` or the clock) and draws the world's look
  void spawnGround(const Look& look);  // the terrain, run once so that heights can be read, and the walls
  void spawnPlayer(const AssetHandle<Library>& robotLibrary, const AssetHandle<Skin>& skin,
                   const AssetHandle<Mesh>& robot, TerrainSystem* ground);
  void spawnLights(const Look& look, MeshRenderSystem* mesh, TerrainSystem* ground);
  void spawnCamera();  // behind the player: spawnPlayer comes first
  // Makes the frame that starts the game, drawn before the scene's first update, show the
  // world from the camera, as later frames do.
  void showFirstFrame();
  // The camera's view to the drawing systems; false without a camera.
  bool shareCamera();
  void installListeners();
  void buildOverlay();
  void toggleFullscreen();
  void switchSoundSet();

  // The systems the frame reaches besides running them.
  SystemRef<PhysicsSystem> physicsSystem{systemName::physics};
  SystemRef<TerrainSystem> terrainSystem{systemName::terrain};
  SystemRef<AudioSystem> audioSystem{systemName::audio};
  CameraGlobals cameraGlobals;

  // The scene's places in the Input's lists; last, so that they go first.
  std::vector<InputListener> listeners;
};
