// The real game played by random input for a bounded time, in the sanitizer build: keys the
// game knows (taps and holds), mouse moves, clicks and drags, pauses and resumes, the free
// camera, give-ups with K and restarts from the summary's button, under the validation
// layer on lavapipe in the test's own Xvfb. It fails on any sanitizer or validation report in
// the game's output, on the game ending by itself, and on its not ending with exit code 0
// after Shift+Escape in a game.
//
// The input comes from a Mersenne Twister with a fixed seed, printed at the start; every
// action is printed with its time, so that a failure can be replayed and followed:
// ORBEL_PLAY_SEED=<n> picks another seed, ORBEL_PLAY_SECONDS=<s> another length of play
// (default 150 s). The game's own timing differs between runs, so a replay sends the same
// input, not necessarily into the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/game/GameProcess.h"

namespace {

using e2e::Clock;
using e2e::GameProcess;

const e2e::fs::path kShots = ORBEL_SCREEN_DIR;

// Lines of the game's output that report a fault: the sanitizers' reports and everything the
// end-to-end tests count as a failure (the validation layer's messages among them).
std::vector<std::string> faultLines(const std::string& text) {
  static const std::regex sanitizer("AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:|"
                                    "SUMMARY: |Validation|VUID-");
  std::vector<std::string> lines = e2e::failureLines(text);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, sanitizer) &&
        std::find(lines.begin(), lines.end(), line) == lines.end()) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t last = 60) {
  std::string all;
  for (size_t i = lines.size() > last ? lines.size() - last : 0; i < lines.size(); ++i) all += lines[i] + "\n";
  return all;
}

unsigned long environmentNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoul(text, nullptr, 10);
}

enum class Screen { TITLE, GAME, SUMMARY };

class Player {
 public:
  Player(GameProcess& game, unsigned seed) : game(game), random(seed), start(Clock::now()) {}

  // The screen the game shows, from what it has printed.
  Screen screen() {
    const std::string printed = game.printed();
    const size_t starts = e2e::count(printed, "Game starts now! ");
    const size_t ends = e2e::count(printed, "Game ends now! ");
    if (starts == 0) return Screen::TITLE;
    return starts > ends ? Screen::GAME : Screen::SUMMARY;
  }

  // One random action, chosen by weight for the screen.
  void act() {
    const Screen now = screen();
    if (now != last) {
      last = now;
      since = Clock::now();
      freeCamera = paused = false;  // a new game starts with neither
    }
    const double onScreen = std::chrono::duration<double>(Clock::now() - since).count();
    // Leave the title and the summary after a while, as a player does.
    if (now == Screen::TITLE && onScreen > 8.0 && chance(0.5)) {
      tap("space");
      return;
    }
    if (now == Screen::SUMMARY && onScreen > 4.0 && chance(0.4)) {
      restart();
      return;
    }
    switch (pick({30, 20, 12, 10, 10, 4, 3, now == Screen::GAME ? 3u : 0u, 1, 6})) {
      case 0:
        tap(oneOf({"w", "a", "s", "d", "space", "shift", "f", "c", "h", "r", "t", "p", "u", "Escape", "m", "k"},
                  {6, 6, 6, 6, 6, 4, 6, 4, 2, 2, 2, 2, 2, 2, 1, 0}));
        break;
      case 1:
        hold();
        break;
      case 2: {
        const auto g = game.geometry();
        move(between(0, g.width - 1), between(0, g.height - 1));
        break;
      }
      case 3:
        turn(between(-300, 300), between(-150, 150));
        break;
      case 4:
        click(chance(0.7) ? 1 : 3, between(20, 300));
        break;
      case 5:  // a pause, then a click resumes
        tap("Escape");
        pause(between(300, 2000));
        click(1, between(40, 120));
        break;
      case 6:  // the free camera, flown about, then back to the robot
        tap("r");
        hold();
        tap("r");
        break;
      case 7:  // giving up works only while the robot is played: out of the pause and the free camera
        if (paused) click(1, between(40, 120));
        if (freeCamera) tap("r");
        tap("k");
        break;
      case 8:
        tap("F11");
        break;
      case 9:
        pause(between(200, 2000));
        break;
    }
    pause(between(0, 300));
  }

  // Into a game, if not in one, as a player does: Space on the title, the button on the summary.
  bool enterGame() {
    for (int attempt = 0; attempt < 5 && screen() != Screen::GAME; ++attempt) {
      if (screen() == Screen::TITLE) {
        tap("space");
      } else {
        restart();
      }
      game.waitFor([&] { return screen() == Screen::GAME; }, 60);
    }
    return screen() == Screen::GAME;
  }

  void tap(const std::string& keys) {
    log("tap " + keys);
    game.tap(keys);
    if (last != Screen::GAME) return;
    if (keys == "r") freeCamera = !freeCamera;
    if (keys == "Escape") paused = !paused;
  }

  std::vector<std::string> actions;

 private:
  bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p; }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  size_t pick(const std::vector<unsigned>& weights) {
    return std::discrete_distribution<size_t>(weights.begin(), weights.end())(random);
  }
  std::string oneOf(const std::vector<std::string>& names, const std::vector<unsigned>& weights) {
    return names[pick(weights)];
  }

  void log(const std::string& what) {
    const double at = std::chrono::duration<double>(Clock::now() - start).count();
    char line[256];
    std::snprintf(line, sizeof line, "%7.2f s  %s", at, what.c_str());
    actions.push_back(line);
    std::printf("%s\n", line);
    std::fflush(stdout);
  }

  void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

  // One or two of the moving, firing and aiming keys held together for a while.
  void hold() {
    std::set<std::string> keys{oneOf({"w", "a", "s", "d", "f", "c", "shift", "space"}, {6, 3, 3, 3, 4, 2, 2, 2})};
    if (chance(0.4)) keys.insert(oneOf({"w", "a", "d", "f", "c", "shift"}, {3, 2, 2, 3, 2, 1}));
    const int milliseconds = between(100, 1500);
    std::string down, up, names;
    for (const std::string& key : keys) {
      down += " keydown " + key;
      up += " keyup " + key;
      names += " " + key;
    }
    log("hold" + names + " for " + std::to_string(milliseconds) + " ms");
    game.xdotool(down.substr(1) + " sleep " + std::to_string(milliseconds / 1000.0) + up);
  }

  void move(int x, int y) {
    log("move to " + std::to_string(x) + "," + std::to_string(y));
    game.xdotool("mousemove --window " + game.window + " " + std::to_string(x) + " " + std::to_string(y));
  }

  void turn(int dx, int dy) {
    log("turn by " + std::to_string(dx) + "," + std::to_string(dy));
    game.xdotool("mousemove_relative -- " + std::to_string(dx) + " " + std::to_string(dy));
  }

  void click(int button, int milliseconds) {
    log("click " + std::to_string(button) + " for " + std::to_string(milliseconds) + " ms");
    paused = false;  // any click ends the pause
    game.xdotool("mousedown " + std::to_string(button) + " sleep " + std::to_string(milliseconds / 1000.0) +
                 " mouseup " + std::to_string(button));
  }

  // The summary's button sits at the centre of the window.
  void restart() {
    const auto g = game.geometry();
    move(g.width / 2 + between(-100, 100), g.height / 2 + between(-15, 15));
    pause(between(200, 600));
    click(1, between(40, 120));
  }

  GameProcess& game;
  std::mt19937 random;
  Clock::time_point start;
  Screen last = Screen::TITLE;
  Clock::time_point since = Clock::now();
  // What the input has switched on in the current game, as far as the player can tell.
  bool freeCamera = false;
  bool paused = false;
};

TEST(RandomPlay, TheSanitizedGamePlayedByRandomInputReportsNothingAndQuitsOnShiftEscape) {
  const auto seed = static_cast<unsigned>(environmentNumber("ORBEL_PLAY_SEED", 18));
  const auto seconds = static_cast<double>(environmentNumber("ORBEL_PLAY_SECONDS", 150));
  std::printf("random play: seed %u, %.0f s of play (ORBEL_PLAY_SEED=%u replays this input)\n", seed, seconds, seed);
  std::fflush(stdout);
  RecordProperty("seed", static_cast<int>(seed));

  GameProcess game;
  game.launch({"--width=960", "--height=600"});
  ASSERT_TRUE(game.findWindow(300)) << game.printed();
  static const std::regex frameRate("^The Quarnel \\| \\d+ FPS");
  ASSERT_TRUE(game.waitFor([&] { return std::regex_search(game.title(), frameRate); }, 300)) << game.printed();

  Player player(game, seed);
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until && game.running()) player.act();
  if (!game.running()) {
    const std::string printed = game.printed();
    FAIL() << "the game ended during play (status " << game.exitStatus.value_or(-1) << "); last actions:\n"
           << joined(player.actions, 30) << "reports:\n"
           << joined(faultLines(printed)) << "last output:\n"
           << printed.substr(printed.size() > 8000 ? printed.size() - 8000 : 0);
  }
  game.screenshot(kShots, "random-play-end");

  const std::string printed = game.printed();
  std::printf("played %zu actions; %zu games started, %zu ended\n", player.actions.size(),
              e2e::count(printed, "Game starts now! "), e2e::count(printed, "Game ends now! "));

  // Shift+Escape in a game ends the program with exit code 0.
  ASSERT_TRUE(player.enterGame()) << "no game could be started to quit from";
  // The game's set-up has run (its camera is the last of it to be said) before the keys come.
  const size_t started = e2e::count(game.printed(), "Game starts now! ");
  game.waitForOutput("initializing camera", 120, started);
  player.tap("shift+Escape");
  const bool ended = game.waitFor([&] { return !game.running(); }, 180);
  const std::string all = game.printed();
  ASSERT_TRUE(ended) << "still running 180 s after Shift+Escape";
  ASSERT_TRUE(game.exitStatus.has_value());
  EXPECT_TRUE(WIFEXITED(*game.exitStatus)) << "ended by signal " << WTERMSIG(*game.exitStatus) << "\n"
                                           << all.substr(all.size() > 8000 ? all.size() - 8000 : 0);
  EXPECT_EQ(WIFEXITED(*game.exitStatus) ? WEXITSTATUS(*game.exitStatus) : -1, 0)
      << all.substr(all.size() > 8000 ? all.size() - 8000 : 0);
  const std::vector<std::string> faults = faultLines(all);
  EXPECT_TRUE(faults.empty()) << joined(faults) << "\nlast actions:\n" << joined(player.actions, 30);
}

}  // namespace
