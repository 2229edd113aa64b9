// The built game-linux as a user starts it: without a display it fails cleanly; under the
// test's X server its window "The Quarnel" opens at the configured size, whether the size
// comes from the defaults, the command line or a config.txt found by the upward search, and
// bad values never bring it down; its output, sent into a file, is there as it is printed.
// Each run uses a copy of the executable in a temporary project tree (a CMakeLists.txt marker
// at its root, the project's assets linked in).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/game/GameProcess.h"

namespace {

using e2e::shell;

TEST(Game, WithoutADisplayItFailsToInitGlfwAndExitsWithOne) {
  e2e::GameProcess game;
  auto [text, code] = shell("env -u DISPLAY -u WAYLAND_DISPLAY " + game.exe.string() + " 2>&1");
  EXPECT_EQ(code, 1);
  EXPECT_NE(text.find("Failed to init GLFW\n"), std::string::npos) << text;
}

// Started with its output going into a file, the game's lines are in the file as soon as they
// are printed: while it runs, and also when it is killed by a signal, which flushes nothing.
TEST(Game, ItsLogInAFileFollowsItAndKeepsWhatCameBeforeAKill) {
  const std::vector<std::string> first = {"Available physical devices: \n", "Using device: ", "\ninit\n",
                                          "loading shader ui.vert"};
  const std::regex frameRate("^The Quarnel \\| \\d+ FPS");
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "running");
    e2e::GameProcess game;
    game.launch({"--width=640", "--height=480"});
    ASSERT_TRUE(game.findWindow(120)) << game.printed();
    // The title shows a frame rate after the first second of frames: set-up is behind it.
    ASSERT_TRUE(game.waitFor([&] { return std::regex_search(game.title(), frameRate); }, 120)) << game.title();
    if (killed) {
      kill(game.pid, SIGKILL);
      ASSERT_TRUE(game.waitFor([&] { return !game.running(); }, 30));
      ASSERT_TRUE(game.exitStatus.has_value());
      EXPECT_TRUE(WIFSIGNALED(*game.exitStatus));
    } else {
      ASSERT_TRUE(game.running());
    }
    const std::string printed = game.printed();
    for (const std::string& text : first) EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
    if (!killed) {
      EXPECT_TRUE(game.running());
    }
  }
}

struct WindowCase {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::string> config;       // config.txt at the project root
  std::optional<std::string> configInBin;  // a second config.txt beside the executable
  int width;
  int height;
  std::vector<std::string> printed;  // texts the game must have printed
};

TEST(Game, TheWindowOpensAtTheConfiguredSize) {
  const std::vector<WindowCase> cases = {
      {"defaults", {}, std::nullopt, std::nullopt, 1280, 768, {"Could not open config file \"\"\n"}},
      {"command line", {"--width=800", "--height=600"}, std::nullopt, std::nullopt, 800, 600, {}},
      {"config file", {}, "width = 1000\nheight = 700\n", std::nullopt, 1000, 700, {}},
      {"arguments win over the file", {"--width=640"}, "width = 1000\nheight = 700\n", std::nullopt, 640, 768, {}},
      {"bad arguments", {"--width=abc", "--height=", "--fullscreen"}, std::nullopt, std::nullopt, 1280, 768,
       {"'width'", "'height'", "'fullscreen'"}},
      {"sizes not above zero", {"--width=0", "--height=-5"}, std::nullopt, std::nullopt, 1280, 768,
       {"'width'", "'height'"}},
      {"argument without a value", {"--width"}, std::nullopt, std::nullopt, 1280, 768, {"'width'"}},
      {"bad file", {}, "width = big\nheight = 99999999999\nsfx_volume", std::nullopt, 1280, 768,
       {"'width'", "'height'", "'sfx_volume'"}},
      {"ambiguous file", {}, "width = 900\n", "width = 700\n", 1280, 768,
       {"Ambiguous asset file path: 'config.txt'\n", "  - ", "Could not open config file \"\"\n"}},
      // Wider than lavapipe draws (16384): the window keeps its size, the game runs on and
      // says once that it draws nothing into it, and nothing beyond the device's limits is made.
      {"wider than the device draws", {"--width=20000"}, std::nullopt, std::nullopt, 20000, 768,
       {"The window is 20000 x 768 pixels, more than the device can draw (at most 16384 x 16384)"}},
  };
  const std::regex frameRate("^The Quarnel \\| \\d+ FPS");
  e2e::GameProcess game;
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::fs::remove(game.root / "config.txt");
    e2e::fs::remove(game.root / "build" / "config.txt");
    if (c.config) std::ofstream(game.root / "config.txt") << *c.config;
    if (c.configInBin) std::ofstream(game.root / "build" / "config.txt") << *c.configInBin;
    game.launch(c.args);
    ASSERT_TRUE(game.findWindow(60)) << "no window; exit status " << game.exitStatus.value_or(-1) << "; output:\n"
                                     << game.printed();
    const auto geometry = game.geometry();
    EXPECT_EQ(std::make_pair(geometry.width, geometry.height), std::make_pair(c.width, c.height));
    EXPECT_EQ(game.title().rfind("The Quarnel", 0), 0u) << game.title();
    // A second of frames has run once the title shows a frame rate (also while nothing can be
    // drawn), and what the game must say is said by then or soon after: wait for both.
    const auto saidAll = [&] {
      const std::string printed = game.printed();
      return std::all_of(c.printed.begin(), c.printed.end(),
                         [&](const std::string& text) { return printed.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(game.waitFor([&] { return std::regex_search(game.title(), frameRate) && saidAll(); }, 120))
        << game.title() << "\n"
        << game.printed();
    EXPECT_TRUE(game.running()) << "the game ended by itself; output:\n" << game.printed();
    game.stop();
    const std::string printed = game.printed();
    for (const std::string& text : c.printed) EXPECT_NE(printed.find(text), std::string::npos) << printed;
    // No exception escaped, and the validation layer had nothing to say.
    EXPECT_EQ(printed.find("terminate called"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Validation Error"), std::string::npos) << printed;
  }
}

}  // namespace
