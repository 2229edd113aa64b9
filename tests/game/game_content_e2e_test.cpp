// The real game-linux with damaged or missing content files, each in its own copy of the
// assets: the game names the file and goes on, or ends with a message and a non-zero exit
// code, never by a signal. Title screens are kept in the build tree (tests/game/e2e-screens).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

#include "GameProcess.h"

namespace {

using e2e::GameProcess;

const e2e::fs::path kShots = ORBEL_SCREEN_DIR;
const std::string kFirstWave = "Wave #1 of enemies spawned!";

bool isTitleWithFrameRate(const std::string& title) {
  return std::regex_search(title, std::regex("^The Quarnel \\| \\d+ FPS \\| \\d+\\.\\d\\d ms"));
}

// Damaged or missing content: the game names the file and goes on, or ends with a message and
// a non-zero exit code; never by a signal.
struct DamageCase {
  std::string name;
  std::string file;     // below assets/
  std::string content;  // written over the file; empty: the file is removed
  std::string named;    // what the output must name
};

TEST(DamagedContent, NamesTheFileAndNeverEndsByASignal) {
  const std::vector<DamageCase> cases = {
      {"missing title picture", "textures/Title.png", "", "Title.png"},
      {"truncated model library", "meshes/assets.glb", "glTF\x02", "assets.glb"},
      {"missing robot", "meshes/zirirav.glb", "", "zirirav.glb"},
      {"broken shader", "shaders/model/PBR.frag", "#version 450\nthis is not glsl\n", "PBR.frag"},
      {"missing font", "fonts/Arial Rounded Bold.ttf", "", "Arial Rounded Bold.ttf"},
      {"garbage font", "fonts/Arial Rounded Bold.ttf", "not a font", "Arial Rounded Bold.ttf"},
      {"missing sky face", "textures/Space4/posx.png", "", "Space4"},
      {"garbage music", "audios/background_loop.mp3", "not an mp3", "background_loop.mp3"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameProcess game(true);
    const e2e::fs::path target = game.root / "assets" / c.file;
    if (c.content.empty()) {
      e2e::fs::remove(target);
    } else {
      std::ofstream(target, std::ios::binary | std::ios::trunc) << c.content;
    }
    game.launch();
    // What the test saw, and when, for the messages of a failure.
    const auto started = e2e::Clock::now();
    std::string steps;
    auto step = [&](const std::string& what, bool seen) {
      const double at = std::chrono::duration<double>(e2e::Clock::now() - started).count();
      steps += std::to_string(at) + " s: " + what + (seen ? "" : " (not seen)") + "\n";
      return seen;
    };
    // Either it keeps running and starts a game, or it ends on its own with a message.
    const bool window = step("window", game.findWindow(120));
    if (window && step("title with a frame rate",
                       game.waitFor([&] { return isTitleWithFrameRate(game.title()); }, 120))) {
      game.screenshot(kShots, "damaged-" + std::to_string(&c - cases.data()) + "-title");
      // A tap that the game did not see (it was not yet taking input) is tapped again while
      // the game runs and has not started.
      bool begun = false;
      for (int tap = 0; tap < 4 && !begun && game.running(); ++tap) {
        game.tap("space");
        begun = step("space, game starts", game.waitForOutput("Game starts now! ", 60));
      }
      if (begun) {
        step("initializing camera", game.waitForOutput("initializing camera", 180));
        // It plays on until the first wave comes, after five seconds of the game's own steps.
        step("first wave", game.waitForOutput(kFirstWave, 300));
      }
    }
    step(game.running() ? "still running" : "ended", true);
    const std::string printed = game.printed();
    steps = "\n-- steps seen --\n" + steps;
    EXPECT_NE(printed.find(c.named), std::string::npos) << printed << steps;
    if (game.running()) {
      EXPECT_NE(printed.find("initializing camera"), std::string::npos) << printed << steps;
      EXPECT_NE(printed.find(kFirstWave), std::string::npos) << printed << steps;
      game.stop();
    } else {
      ASSERT_TRUE(game.exitStatus.has_value());
      EXPECT_FALSE(WIFSIGNALED(*game.exitStatus)) << "signal " << WTERMSIG(*game.exitStatus) << "\n" << printed << steps;
      EXPECT_TRUE(WIFEXITED(*game.exitStatus) && WEXITSTATUS(*game.exitStatus) != 0) << printed << steps;
    }
    EXPECT_EQ(printed.find("terminate called"), std::string::npos) << printed;
  }
}

}  // namespace
