// The drawing benchmark's game-like scene (GameLikeScene.h) on the real backend under the
// validation layer, compared with its reference picture tests/systems/golden/game_scene.png:
// terrain with shadows, structures, drones, sky box, fog and interface at 1280 x 768. Keeps
// the picture unchanged while the renderer is reworked; GoldenImage.h tells the tolerance and
// how to regenerate the reference after a deliberate change.
#include <gtest/gtest.h>

#include <string>

#include "benchmarks/systems/GameLikeScene.h"
#include "engine/render/RendererDiagnostics.h"
#include "tests/systems/GoldenImage.h"

namespace {

std::string messagesOf(RendererDiagnostics& diagnostics) {
  std::lock_guard<std::mutex> lock(diagnostics.mutex);
  std::string all;
  for (const std::string& m : diagnostics.messages) all += m + "\n";
  return all;
}

TEST(GoldenScene, GameLikeSceneDrawsItsReferencePicture) {
  RendererDiagnostics diagnostics;
  diagnostics.colorReadback = true;
  {
    game_like::GameScene scene(&diagnostics);
    // A frame in flight first, so the capture is of a steady frame rather than the first.
    scene.frame();
    scene.engine.renderer->captureNextFrame();
    scene.frame();
    scene.engine.renderer->waitIdle();
    const FrameCapture& shot = diagnostics.capture;
    ASSERT_EQ(shot.frame, 1u);
    EXPECT_EQ(shot.width, 1280u);
    EXPECT_EQ(shot.height, 768u);
    EXPECT_TRUE(matchesGolden(shot, "tests/systems/golden/game_scene.png", "game_scene"));
  }
  EXPECT_EQ(diagnostics.errors.load(), 0u) << messagesOf(diagnostics);
  EXPECT_EQ(diagnostics.warnings.load(), 0u) << messagesOf(diagnostics);
}

}  // namespace
