// A frame of the real game, compared with its reference picture
// tests/game/golden/game_frame.png: the App in-process (TestApp.h) with the validation layer,
// from the title screen into a game whose look and enemy places come from a fixed seed
// (App::gameSeed), run with a fixed frame time so that nothing depends on the clock: the sky,
// the terrain with shadows, the structures, the robot and the overlay. GoldenImage.h tells
// the tolerance and how to regenerate the reference after a deliberate change.
#include <gtest/gtest.h>

#include "engine/render/Renderer.h"
#include "game/App.h"
#include "game/scenes/Game.h"
#include "game/scenes/Menu.h"
#include "tests/systems/GoldenImage.h"
#include "TestApp.h"

namespace {

constexpr unsigned kSeed = 3;  // a look with the sky shown (the fog lets it through)
constexpr double kStep = 1.0 / 60.0;
constexpr int kGameFrames = 3;  // frames of the game before the captured one

TEST(GoldenFrame, GameFrameDrawsItsReferencePicture) {
  TestApp app(true);
  app.fixedStep = kStep;
  app.gameSeed = kSeed;
  app.init();
  ASSERT_NE(dynamic_cast<Menu*>(app.activeScene), nullptr);
  app.frame();

  // Space on the title screen starts the game.
  app.device->keys[32] = 1;
  app.frame();
  app.device->keys[32] = 0;
  ASSERT_NE(dynamic_cast<Game*>(app.activeScene), nullptr);
  for (int i = 0; i < kGameFrames; ++i) app.frame();

  app.renderer->captureNextFrame();
  app.frame();
  app.renderer->waitIdle();
  ASSERT_NE(dynamic_cast<Game*>(app.activeScene), nullptr);
  const FrameCapture& shot = app.diag().capture;
  ASSERT_EQ(shot.frame, 1u);
  EXPECT_TRUE(matchesGolden(shot, "tests/game/golden/game_frame.png", "game_frame"));
  EXPECT_EQ(app.validationErrors(), 0u) << app.messages();
}

}  // namespace
