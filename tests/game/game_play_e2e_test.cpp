// The real game-linux, played from the title screen to the summary and into a second game
// through the test's X server, with the validation layer on, as a player would. Screenshots
// of every screen are kept in the build tree (tests/game/e2e-screens) and checked for their
// content.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "GameProcess.h"

namespace {

using e2e::GameProcess;
using e2e::Picture;

const e2e::fs::path kShots = ORBEL_SCREEN_DIR;

bool isTitleWithFrameRate(const std::string& title) {
  return std::regex_search(title, std::regex("^The Quarnel \\| \\d+ FPS \\| \\d+\\.\\d\\d ms"));
}

double colourDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

std::string allLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

TEST(GamePlay, FromTheTitleThroughAGameAndItsSummaryIntoTheNextGame) {
  GameProcess game;
  game.launch();
  ASSERT_TRUE(game.findWindow()) << game.printed();

  // The title screen: frames run (the title shows the frame rate after a second).
  ASSERT_TRUE(game.waitFor([&] { return isTitleWithFrameRate(game.title()); }, 120)) << game.title() << game.printed();
  // Starry sky above, grey lit ground below, left of the title picture (grey: the ground is
  // lit by the grey sun), and the start button's white label: waited for, as the screen has
  // what it shows once its frames have been drawn and presented.
  const auto skyOf = [](const Picture& p) { return p.luma(0, 0, 1280, 150); };
  const auto groundOf = [](const Picture& p) { return p.mean(0, 420, 200, 768); };
  const auto lumaOf = [](const std::array<double, 3>& m) { return 0.299 * m[0] + 0.587 * m[1] + 0.114 * m[2]; };
  const Picture title = game.waitForPicture(
      kShots, "1-title",
      [&](const Picture& p) {
        return p.width == 1280 && p.height == 768 && p.colours() > 300u && lumaOf(groundOf(p)) > skyOf(p) + 40.0 &&
               std::abs(groundOf(p)[0] - groundOf(p)[2]) < 30.0 && p.white(224, 180, 1249, 320) > 300u;
      },
      120);
  ASSERT_EQ(title.width, 1280);
  ASSERT_EQ(title.height, 768);
  EXPECT_GT(title.colours(), 300u);
  EXPECT_GT(lumaOf(groundOf(title)), skyOf(title) + 40.0);
  EXPECT_LT(std::abs(groundOf(title)[0] - groundOf(title)[2]), 30.0);
  EXPECT_GT(title.white(224, 180, 1249, 320), 300u);
  // The frame rate of the next second, for the record.
  const std::string firstRate = game.title();
  game.waitFor([&] { return game.title() != firstRate; }, 30);
  const std::string titleRate = game.title();

  // A tap of Space starts a game.
  game.tap("space");
  ASSERT_TRUE(game.waitForOutput("Game starts now! ", 120)) << game.printed();
  // The first wave comes after 5 s of clamped frame steps.
  ASSERT_TRUE(game.waitForOutput("Wave #1 of enemies spawned! amount: #10, level: #1.000000\n", 300)) << game.printed();
  // Sky (or the fog that stands for it) above the hills differs from the ground at the bottom;
  // the overlay: "Mission" in white, the green health bar.
  const auto skyToGround = [](const Picture& p) {
    return colourDistance(p.mean(400, 0, 1280, 40), p.mean(700, 700, 1280, 768));
  };
  const auto healthBar = [](const Picture& p) {
    return p.countWhere(100, 618, 700, 688,
                        [](const unsigned char* c) { return c[1] > c[0] + 60 && c[1] > c[2] + 60; });
  };
  const Picture play = game.waitForPicture(
      kShots, "2-game",
      [&](const Picture& p) {
        return p.colours() > 300u && skyToGround(p) > 20.0 && p.white(20, 42, 320, 130) > 200u && healthBar(p) > 5000u;
      },
      120);
  const std::string gameRate = game.title();
  EXPECT_GT(play.colours(), 300u);
  EXPECT_GT(skyToGround(play), 20.0);
  EXPECT_GT(play.white(20, 42, 320, 130), 200u);
  EXPECT_GT(healthBar(play), 5000u);

  // Escape pauses: the pause screen darkens everything and says so.
  const double playLuma = play.luma(0, 0, 1280, 768);
  game.tap("Escape");
  Picture paused;
  EXPECT_TRUE(game.waitFor(
      [&] {
        paused = game.screenshot(kShots, "3-paused");
        return paused.luma(0, 0, 1280, 768) < 0.5 * playLuma && paused.white(440, 300, 840, 420) > 200;
      },
      120));
  // A click resumes.
  const double pausedLuma = paused.luma(0, 0, 1280, 768);
  game.xdotool("mousemove 640 600");
  game.click();
  Picture resumed;
  EXPECT_TRUE(game.waitFor(
      [&] {
        resumed = game.screenshot(kShots, "4-resumed");
        return resumed.luma(0, 0, 1280, 768) > 1.5 * pausedLuma;
      },
      120));

  // R lets the camera fly: W, held until the view has changed, carries it away from the robot.
  const Picture before = game.screenshot(kShots, "5-before-free-camera");
  game.tap("r");
  game.xdotool("keydown w");
  const Picture flown = game.waitForPicture(
      kShots, "6-free-camera", [&](const Picture& p) { return p.difference(before) > 5.0; }, 120);
  game.xdotool("keyup w");
  EXPECT_GT(flown.difference(before), 5.0);
  game.tap("r");

  // F fires for a while (held for a player's four seconds, however many frames they hold).
  game.xdotool("keydown f");
  game.waitFor([] { return false; }, 4);
  game.xdotool("keyup f");
  game.screenshot(kShots, "7-fired");
  ASSERT_TRUE(game.running()) << game.printed();

  // A tap of K ends the game.
  game.tap("k");
  ASSERT_TRUE(game.waitForOutput("Enemies killed: ", 120)) << game.printed();
  const std::string ended = game.printed();
  EXPECT_NE(ended.find("Game ends now! "), std::string::npos);
  EXPECT_TRUE(std::regex_search(ended, std::regex("Time played: \\d\\d:\\d\\d:\\d\\d\n"))) << ended;
  // The shots fired above may have killed a drone on a fast machine.
  EXPECT_TRUE(std::regex_search(ended, std::regex("Enemies killed: \\d+\n"))) << ended;

  // The summary: the message above, the light grey button with its dark label in the centre.
  // Frames of the ended game can still arrive first, and a light sky behind the centre is not
  // the button: wait until all three are there.
  const auto isButtonGrey = [](const unsigned char* p) {
    return p[0] > 160 && std::abs(p[0] - p[1]) < 10 && std::abs(p[1] - p[2]) < 10;
  };
  const auto isDark = [](const unsigned char* p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; };
  Picture summary;
  EXPECT_TRUE(game.waitFor(
      [&] {
        summary = game.screenshot(kShots, "8-summary");
        return summary.countWhere(340, 334, 940, 434, isButtonGrey) > 30000u &&
               summary.countWhere(340, 334, 940, 434, isDark) > 100u && summary.white(0, 150, 1280, 220) > 300u;
      },
      120));
  EXPECT_GT(summary.luma(340, 334, 940, 434), 150.0);

  // A click on the button starts a new game.
  // The cursor comes from elsewhere onto the button (a frame shows it unlit with the cursor
  // away), which lights up under it.
  const auto lit = [](const Picture& p) { return p.luma(400, 336, 560, 350) > 240.0; };
  game.xdotool("mousemove 100 700");
  EXPECT_TRUE(game.waitFor([&] { return !lit(game.screenshot(kShots, "9-summary-away")); }, 120));
  game.xdotool("mousemove 640 384");
  EXPECT_TRUE(game.waitFor([&] { return lit(game.screenshot(kShots, "9-summary-hover")); }, 120));
  game.click();
  ASSERT_TRUE(game.waitForOutput("Game starts now! ", 120, 2)) << game.printed();
  ASSERT_TRUE(game.waitForOutput("initializing camera", 120, 2)) << game.printed();
  const Picture second = game.waitForPicture(
      kShots, "10-second-game", [](const Picture& p) { return p.white(20, 42, 320, 130) > 200u; }, 120);
  EXPECT_GT(second.white(20, 42, 320, 130), 200u);

  // Shift+Escape quits with exit code 0.
  game.tap("shift+Escape");
  const bool ended2 = game.waitFor([&] { return !game.running(); }, 120);
  ASSERT_TRUE(ended2) << game.printed();
  ASSERT_TRUE(game.exitStatus.has_value());
  EXPECT_TRUE(WIFEXITED(*game.exitStatus)) << "ended by signal " << WTERMSIG(*game.exitStatus);
  EXPECT_EQ(WEXITSTATUS(*game.exitStatus), 0);

  const std::string printed = game.printed();
  const auto failures = e2e::failureLines(printed);
  EXPECT_TRUE(failures.empty()) << allLines(failures);
  std::printf("frame rate on the title screen: %s\nframe rate in the game: %s\n", titleRate.c_str(), gameRate.c_str());
  RecordProperty("title_screen", titleRate);
  RecordProperty("game_screen", gameRate);
}

}  // namespace
