// The summary screen: shown when a game ends, over the finished game's world.
//
// init takes the finished game's entity store over (the two scenes then share it; the store
// lives as long as the last of them) and a copy of its name map, removes the game's overlay,
// projectiles, turret lasers and enemy health bars, hides the robot after a win, darkens the
// screen and shows the message that sums the game up (at its full size where the window is
// wide enough, else scaled down to the window's width less a margin), with a button that stores
// "restart_game". The world stands still: only the camera (following the player from farther
// away) and the interface run; the terrain is drawn as a wire frame.
//
// The finished scene is read only during init; the application may free it afterwards. The
// button's handler captures this scene and lives in the button's UIElement. It is armed only
// once the left mouse button has been seen released in this scene, so a press held over
// from the game (dying while firing) does not click it. Main thread only.
#pragma once

#include <cstdint>

#include "engine/core/ECS.h"
#include "engine/runtime/Scene.h"
#include "game/scenes/CameraGlobals.h"

class Summary : public ActiveScene {
 public:
  Summary(Engine* engine, ActiveScene* finished, uint32_t kills, int32_t secondsPlayed, bool won)
      : ActiveScene(engine), finished(finished), kills(kills), secondsPlayed(secondsPlayed), won(won) {}

  void init() override;
  void update(float deltaTime) override;
  void draw(Context& context, RenderPassStage stage) override;

  ActiveScene* finished;
  uint32_t kills;
  int32_t secondsPlayed;
  bool won;

  Obj camera;
  bool armed = false;  // the left mouse button was up once since the summary started

 private:
  CameraGlobals cameraGlobals;
};
