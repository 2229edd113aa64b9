// The game's application: the Engine with the game's start-up, frame and draw hooks.
//
// init registers the fifteen systems under their names, hands the shared kill counter and
// kill target to the enemy and player controllers, starts the music and opens the title
// scene. update runs the active scene, then turns its request into a scene change: a new
// game ("restart_game") or the summary of a finished one (a request beginning with
// "player"), and once a second writes the frame rate into the window title. draw draws the
// active scene and counts the geometry passes.
//
// Ownership: the App owns its systems and its scenes. A replaced scene is freed as soon as
// its successor has been set up (a summary takes the finished game's entity store over
// first, so the world it shows lives on with it); the scenes' input listeners know when
// their scene is gone. A restart empties the requesting scene's store and every system's
// hold on it while that scene is still the engine's current one. Teardown (the destructor,
// after the engine loop has waited for the GPU): the scenes, then the systems in reverse
// registration order, then the Engine. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "engine/runtime/Engine.h"

struct WindowProperties;
class ActiveScene;
class ISystem;

struct VolumeProperties {
  int musicVolume = 50;
  int sfxVolume = 100;
};

class App : public Engine {
 public:
  App(WindowProperties* properties, const VolumeProperties* volume);
  ~App() override;

  void init() override;
  void update() override;
  void draw(Context& context, RenderPassStage stage) override;
  void cleanUp() override;

  int32_t frameCount = 0;
  double titleTimer = 0.0;
  ActiveScene* activeScene = nullptr;
  std::shared_ptr<uint32_t> killCount = std::make_shared<uint32_t>(0);
  std::shared_ptr<uint32_t> killTarget = std::make_shared<uint32_t>(50);
  std::time_t startTime = std::time(nullptr);
  const VolumeProperties* volume;
  // Empty in the game. Tests that compare pictures set it: every new game gets it as its
  // seed (Game::seed), so its look and enemy places repeat from run to run.
  std::optional<unsigned> gameSeed;

 private:
  // Registers a system the App owns.
  template <typename T>
  T* own(const char* name, std::unique_ptr<T> system);
  // Makes `next` the active and current scene, runs its init and frees the scene it replaces.
  void switchTo(std::unique_ptr<ActiveScene> next);
  void endGame(const std::string& request);
  void restartGame();

  std::vector<std::unique_ptr<ISystem>> ownedSystems;
  std::unique_ptr<ActiveScene> ownedScene;
};
