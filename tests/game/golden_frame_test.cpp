// A frame of the real game, compared with its reference picture
// tests/game/golden/game_frame.png: the App in-process (TestApp.h) with the validation layer,
// from the title screen into a game whose look and enemy places come from a fixed seed
// (App::gameSeed), run with a fixed frame time so that nothing depends on the clock: the sky,
// the terrain with shadows, the structures, the robot and the overlay. GoldenImage.h tells
// the tolerance and how to regenerate the reference after a deliberate change.
#include <gtest/gtest.h>

#include "TestApp.h"
#include "engine/core/Transform.h"
#include "engine/render/Renderer.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "game/App.h"
#include "game/scenes/Game.h"
#include "game/scenes/Menu.h"
#include "tests/systems/GoldenImage.h"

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

namespace {

// The share of pixels whose channels differ by more than `tolerance` between two frames.
double differingShare(const FrameCapture& a, const FrameCapture& b, int tolerance) {
  const std::vector<unsigned char> x = rgbOf(a), y = rgbOf(b);
  if (x.size() != y.size() || x.empty()) return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i < x.size(); i += 3) {
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int(x[i + c]) - int(y[i + c])) > tolerance) {
        ++differing;
        break;
      }
    }
  }
  return static_cast<double>(differing) / static_cast<double>(x.size() / 3);
}

// The frame in which Space starts a game is drawn before the game's first update. It shows
// what the next frame shows: the follow camera behind the robot, above the ground, the sky,
// the posed robot and the world it culls with its bodies (not a view from the origin under
// the ground without the sky, nor a camera gliding out of the robot's head).
TEST(GoldenFrame, TheFrameThatStartsAGameShowsWhatTheNextOneShows) {
  TestApp app(true);
  app.fixedStep = kStep;
  app.gameSeed = kSeed;
  app.init();
  app.frame();

  app.device->keys[32] = 1;
  app.renderer->captureNextFrame();
  app.frame();
  app.device->keys[32] = 0;
  app.renderer->waitIdle();
  auto* game = dynamic_cast<Game*>(app.activeScene);
  ASSERT_NE(game, nullptr);
  const FrameCapture first = app.diag().capture;
  const glm::vec3 eye = game->camera.get<Transform>()->position;

  app.renderer->captureNextFrame();
  app.frame();
  app.renderer->waitIdle();
  const FrameCapture second = app.diag().capture;

  // The camera stands where it follows from: 8 behind the robot's head, over the ground.
  const glm::vec3 robot = game->player.get<Transform>()->position;
  EXPECT_NEAR(glm::distance(eye, robot + glm::vec3(0.0f, 3.0f, 0.0f)), 8.0f, 0.01f);
  auto* ground = app.getSystem<TerrainSystem>("terrain");
  ASSERT_NE(ground, nullptr);
  EXPECT_GT(eye.y, ground->getHeight({eye.x, eye.z}, game->terrain, true));
  EXPECT_EQ(eye, game->camera.get<Transform>()->position) << "the next frame's camera has not moved";

  const double share = differingShare(first, second, 24);
  EXPECT_LT(share, 0.01) << share * 100.0 << "% of the pixels differ";
  EXPECT_EQ(app.validationErrors(), 0u) << app.messages();
}

}  // namespace
