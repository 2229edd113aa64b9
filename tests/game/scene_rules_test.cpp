// The scenes' and the application's pure rules, as tables: the window title, the time
// played, the request dispatch, waves and level, thresholds, enemy strength, the look, the
// scenery layout, the summary's texts, the title layout and the key table.
#include "game/scenes/GameRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace {

// The second argument is in seconds and is shown in milliseconds: 0.23456 becomes 234.56.
TEST(WindowTitle, ShowsFramesAndTheLastFrameTimeWithTwoDecimals) {
  EXPECT_EQ(frameRateTitle(12, 0.004), "The Quarnel | 12 FPS | 4.00 ms");
  EXPECT_EQ(frameRateTitle(0, 0.0), "The Quarnel | 0 FPS | 0.00 ms");
  EXPECT_EQ(frameRateTitle(5, 0.23456), "The Quarnel | 5 FPS | 234.56 ms");
}

// The caller counts the frame before each call, and advanceTitle adds the frame's time to the
// timer. It returns a title only once the timer reaches a second, and otherwise leaves the count
// running. Since 0.25 is exact in binary, four steps give exactly 1.0, so the test also fixes that
// a full second is enough and need not be exceeded.
TEST(WindowTitle, ChangesFirstWhenOneSecondHasAccumulatedAndStartsAgain) {
  int32_t frames = 0;
  double timer = 0.0;
  // Four frames of 0.25 s: the title changes at the end of the fourth, whose count it shows.
  for (int i = 0; i < 3; ++i) {
    ++frames;
    EXPECT_FALSE(advanceTitle(frames, timer, 0.25).has_value()) << i;
  }
  ++frames;
  auto title = advanceTitle(frames, timer, 0.25);
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, "The Quarnel | 4 FPS | 250.00 ms");
  // Both references are cleared by advanceTitle itself, so the caller must not reset them. A count
  // left standing would inflate the next title's FPS.
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(timer, 0.0);
  // The excess over a second is dropped: 0.9 + 0.2 changes it, the next 0.9 does not.
  EXPECT_FALSE(advanceTitle(frames, timer, 0.9).has_value());
  EXPECT_TRUE(advanceTitle(frames, timer, 0.2).has_value());
  // If the surplus 0.1 s were carried over, this 0.9 would bring the timer to a full second and
  // yield a title.
  EXPECT_FALSE(advanceTitle(frames, timer, 0.9).has_value());
}

// 3725 s is 1 * 3600 + 2 * 60 + 5. Two digits are a minimum width and hours do not roll over into
// days, so 360000 s prints three digits of hours.
TEST(TimePlayed, IsHoursMinutesSecondsWithTwoDigits) {
  const std::pair<int32_t, const char*> cases[] = {
      {3725, "01:02:05"}, {0, "00:00:00"}, {59, "00:00:59"}, {3600, "01:00:00"}, {360000, "100:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatTimePlayed(seconds), text) << seconds;
}

TEST(Requests, AreDispatchedByTheirText) {
  struct Case {
    const char* trigger;
    SceneRequest::Kind kind;
    const char* sound;
    bool won;
  };
  // Any text beginning with "player" ends the game, but only the full "player_died" and
  // "player_won" bring a sound, and only the latter counts as won. The restart text must match
  // exactly: one trailing space makes it no request. Case matters, and "playe" is one letter short
  // of the prefix.
  const Case cases[] = {
      {"", SceneRequest::NONE, "", false},
      {"player_died", SceneRequest::GAME_OVER, "zirirav_death", false},
      {"player_won", SceneRequest::GAME_OVER, "win", true},
      {"player", SceneRequest::GAME_OVER, "", false},
      {"player_left", SceneRequest::GAME_OVER, "", false},
      {"playe", SceneRequest::NONE, "", false},
      {"restart_game", SceneRequest::RESTART, "", false},
      {"restart_game ", SceneRequest::NONE, "", false},
      {"Player_died", SceneRequest::NONE, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    const SceneRequest request = parseRequest(c.trigger);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.sound, c.sound);
    EXPECT_EQ(request.won, c.won);
  }
}

// Waves are numbered from 0. The table pins the rounded amounts one by one, so a change to the
// growth or to its rounding shows up at the wave where it first matters.
TEST(Waves, AskForTheGrowingAmountWithinTenAndHundred) {
  const uint32_t expected[] = {10, 11, 14, 18, 22, 27, 31, 36};
  for (int32_t n = 0; n < 8; ++n) EXPECT_EQ(waveAmount(n), expected[n]) << n;
  // These two lines pin where the cap sets in: wave 17 is the last one below it, wave 18 the first
  // one at it.
  EXPECT_LT(waveAmount(17), 100u);
  for (int32_t n = 18; n < 40; ++n) EXPECT_EQ(waveAmount(n), 100u) << n;
  // A huge wave number must still end at the cap, so the limit has to hold however large the
  // uncapped amount grows.
  EXPECT_EQ(waveAmount(1000000), 100u);
}

// The result is the smaller of the amount asked for and the room left below 100: with 91 living
// there is room for 9 of 10. Both inputs are unsigned, so the living count has to be compared with
// 100 before it is subtracted.
TEST(Waves, NeverRaiseTheLivingEnemiesAboveHundred) {
  struct Case {
    uint32_t amount;
    size_t living;
    uint32_t spawned;
  };
  const Case cases[] = {
      {14, 95, 5}, {10, 0, 10}, {10, 90, 10}, {10, 91, 9}, {100, 100, 0},
      // The boss makes it 101: the unsigned form wrapped around to billions here.
      {100, 101, 0}, {10, 101, 0}, {10, 5000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cappedWaveAmount(c.amount, c.living), c.spawned) << c.amount << " with " << c.living;
  }
  // Halved into drones and turrets, an odd amount losing one.
  EXPECT_EQ(waveHalf(5), 2u);
  EXPECT_EQ(waveHalf(10), 5u);
  EXPECT_EQ(waveHalf(11), 5u);
  EXPECT_EQ(waveHalf(14), 7u);
  // A wave capped to nothing must give empty halves, not a minimum of one enemy each.
  EXPECT_EQ(waveHalf(0), 0u);
}

// Only the upper side is limited: a frame of half a second counts as 0.1 s, while shorter steps
// pass unchanged. After a stall the clamped time therefore falls behind real time instead of
// jumping ahead.
TEST(Waves, StepIsClampedToATenthOfASecond) {
  EXPECT_FLOAT_EQ(clampedStep(0.5f), 0.1f);
  EXPECT_FLOAT_EQ(clampedStep(0.05f), 0.05f);
  EXPECT_FLOAT_EQ(clampedStep(0.1f), 0.1f);
}

// The arguments are the level, the kills and the enemies spawned; the level grows by kills /
// spawned. 20 of 40 adds 0.5, which needs a floating-point division, as an integer one would add
// 0.
TEST(Level, RisesByTheShareOfKilledEnemiesUpToTen) {
  EXPECT_FLOAT_EQ(raisedLevel(1.0f, 0, 4), 1.0f);
  EXPECT_FLOAT_EQ(raisedLevel(1.0f, 20, 40), 1.5f);
  // 9.8 + 40 / 40 would be 10.8 and is held at 10.
  EXPECT_FLOAT_EQ(raisedLevel(9.8f, 40, 40), 10.0f);
  EXPECT_FLOAT_EQ(raisedLevel(10.0f, 1, 4), 10.0f);
  // No enemy spawned: no division by zero, the level stays.
  EXPECT_FLOAT_EQ(raisedLevel(2.0f, 3, 0), 2.0f);
}

// Both answers depend on the kill count alone and stay true once reached, as the row with 80 kills
// shows. They are conditions, not one-time events, so a caller that wants a single boss has to
// remember that it has spawned one.
TEST(Thresholds, ObjectiveAtTheTargetBossTenBefore) {
  const std::tuple<uint32_t, bool, bool> cases[] = {
      {0, false, false}, {39, false, false}, {40, false, true}, {49, false, true}, {50, true, true}, {80, true, true}};
  for (const auto& [kills, objective, boss] : cases) {
    EXPECT_EQ(objectiveReached(kills, 50), objective) << kills;
    // With a target of 50 the boss is due from 40 kills on. For targets below 10, a plain unsigned
    // target - 10 would wrap to a huge number and the boss would never come, which the last check
    // of this test guards against.
    EXPECT_EQ(bossDue(kills, 50), boss) << kills;
  }
  // A target below 10 brings the boss at once.
  EXPECT_TRUE(bossDue(0, 5));
}

// What the spawner gives each drone and turret of a wave; level 3 still has the drones'
// lowest speed factor, level 10 the turrets' shortest timers.
TEST(EnemyStrength, FollowsTheLevel) {
  struct Case {
    float level;
    float droneHealth, droneSpeed, droneDamage;
    float turretHealth, turretDamage, turretTimer;
  };
  // The rows fit straight lines in the level L: drone health 30 + 2L, speed 0.4 + 0.1L but at
  // least 0.7, damage 30 + L; turret health 80 + 2L, damage 15 + 2L, timers 2 - 0.1L. At level 1
  // the speed line alone would give 0.5, so that row shows the lower limit at work.
  const Case cases[] = {
      {1.0f, 32.0f, 0.7f, 31.0f, 82.0f, 17.0f, 1.9f},
      {3.0f, 36.0f, 0.7f, 33.0f, 86.0f, 21.0f, 1.7f},
      {5.0f, 40.0f, 0.9f, 35.0f, 90.0f, 25.0f, 1.5f},
      {10.0f, 50.0f, 1.4f, 40.0f, 100.0f, 35.0f, 1.0f},
  };
  for (const Case& c : cases) {
    const EnemyStrength drone = droneStrength(c.level);
    EXPECT_FLOAT_EQ(drone.health, c.droneHealth) << c.level;
    EXPECT_FLOAT_EQ(drone.speedFactor, c.droneSpeed) << c.level;
    EXPECT_FLOAT_EQ(drone.damage, c.droneDamage) << c.level;
    const EnemyStrength turret = turretStrength(c.level);
    EXPECT_FLOAT_EQ(turret.health, c.turretHealth) << c.level;
    EXPECT_FLOAT_EQ(turret.speedFactor, 0.67f) << c.level;
    EXPECT_FLOAT_EQ(turret.damage, c.turretDamage) << c.level;
    // Cooldown and charge time share one value and shrink together. As the turret tests have a
    // shot follow every cooldown plus charge, the interval under clear sight falls from 3.8 s at
    // level 1 to 2 s at level 10.
    EXPECT_FLOAT_EQ(turret.cooldown, c.turretTimer) << c.level;
    EXPECT_FLOAT_EQ(turret.chargeTime, c.turretTimer) << c.level;
    // The start delay does not shrink with the level, so even the strongest turret leaves the same
    // pause before its first charge.
    EXPECT_FLOAT_EQ(turret.startDelay, 4.0f) << c.level;
  }
}

TEST(Look, IsChosenByTheFiveDrawsInOrder) {
  // Draws: terrain colour % 3, frequency & 3, sky % 3, fog colour % 6, preset % 3.
  const Look a = chooseLook({0, 2, 1, 3, 0});
  EXPECT_EQ(a.terrainColor, glm::vec3(0.2f, 0.9f, 0.3f));
  EXPECT_FLOAT_EQ(a.frequency, 2.0f);
  EXPECT_EQ(a.sky, "Space2");
  // The drawn fog colour is kept in the look even when the preset does not use it for the fog
  // itself, as here.
  EXPECT_EQ(a.fogColor, glm::vec3(0.37f, 0.05f, 0.01f));
  // Preset 0 takes the sky's colour, opaque.
  EXPECT_EQ(a.fog.color, glm::vec4(0.29f, 0.1f, 0.18f, 1.0f));
  EXPECT_FLOAT_EQ(a.fog.params.x, 500.0f);
  EXPECT_FLOAT_EQ(a.fog.params.y, 0.6f);
  // The height is 40 / frequency, here 40 / 2 = 20, while the two horizontal factors stay at 10. A
  // higher frequency thus gives flatter ground.
  EXPECT_EQ(groundScale(a.frequency), glm::vec3(10.0f, 20.0f, 10.0f));

  // Large draws are reduced the same way: 7 % 3 = 1, 6 & 3 = 2 ... and 5 % 3 = 2.
  const Look b = chooseLook({7, 0x7ffffffc, 8, 11, 5});
  EXPECT_EQ(b.terrainColor, glm::vec3(0.6f, 0.3f, 0.1f));
  // The two lowest bits of 0x7ffffffc are 0, which selects the first frequency, 0.5. The other
  // draws here reduce to 8 % 3 = 2 for the sky and 11 % 6 = 5 for the fog colour.
  EXPECT_FLOAT_EQ(b.frequency, 0.5f);
  EXPECT_EQ(b.sky, "Space3");
  EXPECT_EQ(b.fogColor, glm::vec3(0.5f, 0.3f, 0.0f));
  // Preset 2 takes the fog colour with alpha 0, so the clear colour and the sky differ.
  EXPECT_EQ(b.fog.color, glm::vec4(0.5f, 0.3f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(b.fog.params.x, 250.0f);
  EXPECT_FLOAT_EQ(b.fog.params.y, 0.8f);
  EXPECT_EQ(groundScale(b.frequency), glm::vec3(10.0f, 80.0f, 10.0f));

  const Look c = chooseLook({2, 1, 0, 2, 1});
  EXPECT_EQ(c.terrainColor, glm::vec3(0.7f, 0.1f, 0.2f));
  EXPECT_EQ(c.sky, "Space1");
  EXPECT_EQ(c.fog.color, glm::vec4(0.22f, 0.02f, 0.48f, 0.25f));
  EXPECT_FLOAT_EQ(c.fog.params.x, 300.0f);
  EXPECT_FLOAT_EQ(groundScale(5.0f).y, 8.0f);
  EXPECT_FLOAT_EQ(groundScale(1.0f).y, 40.0f);
}

TEST(Scenery, PlacesFiveHundredTwentyFiveStructuresOffTheAxesTheSameEveryTime) {
  const SceneryLayout layout = sceneryLayout(42);
  ASSERT_EQ(layout.structures.size(), 525u);
  // A placement's kind is an index into this table, so the order of its entries matters:
  // reordering them changes the model, scale and collider of structures already laid out.
  const std::vector<StructureKind>& kinds = structureKinds();
  ASSERT_EQ(kinds.size(), 5u);
  size_t withBody = 0;
  std::vector<uint32_t> perKind(kinds.size(), 0);
  for (const StructurePlacement& p : layout.structures) {
    // The bound of 7.5 keeps a lane free along both axes. As x is a whole number, the closest x
    // that passes is 8 units from the axis.
    EXPECT_FALSE(std::fabs(p.x) < 7.5f) << p.x;
    EXPECT_FALSE(std::fabs(p.z) < 7.5f) << p.z;
    EXPECT_GE(p.x, -250.0f);
    EXPECT_LE(p.x, 250.0f);
    EXPECT_EQ(p.x, std::floor(p.x));  // whole numbers
    // perKind holds how many of this kind came before, which is the index expected next, so the
    // comparison must precede the increment.
    EXPECT_EQ(p.index, perKind[p.kind]);  // numbered from 0 within each kind, in order
    ++perKind[p.kind];
    if (kinds[p.kind].collider) ++withBody;
  }
  EXPECT_EQ(perKind, (std::vector<uint32_t>{200, 100, 100, 100, 25}));
  // The sum depends on both the collider flags and the counts per kind; changing either moves it.
  EXPECT_EQ(withBody, 225u);
  EXPECT_EQ(kinds[0].name, "rock");
  EXPECT_EQ(kinds[4].mesh, "Torii");
  EXPECT_EQ(kinds[1].scale, glm::vec3(1.5f));

  // The same seed must give the same layout, so the coordinates are compared exactly, without a
  // tolerance. Adding, dropping or reordering a random draw keeps this part passing but shifts the
  // layouts that existing seeds produce.
  const SceneryLayout again = sceneryLayout(42);
  ASSERT_EQ(again.structures.size(), layout.structures.size());
  for (size_t i = 0; i < layout.structures.size(); ++i) {
    EXPECT_EQ(again.structures[i].x, layout.structures[i].x);
    EXPECT_EQ(again.structures[i].z, layout.structures[i].z);
  }
  EXPECT_EQ(again.rocket, layout.rocket);
  // Another seed is another layout.
  EXPECT_NE(sceneryLayout(7).structures[0].x * 1000 + sceneryLayout(7).structures[0].z,
            layout.structures[0].x * 1000 + layout.structures[0].z);
}

TEST(Scenery, GroundRotationTurnsTheModelsUpAxisOntoTheNormal) {
  const glm::vec3 normals[] = {glm::normalize(glm::vec3(0.3f, 1.0f, 0.1f)), glm::normalize(glm::vec3(-0.5f, 0.8f, 0.4f)),
                               glm::normalize(glm::vec3(0.0f, 1.0f, 0.2f))};
  for (const glm::vec3& n : normals) {
    const glm::vec3 up = groundRotation(n) * glm::vec3(0.0f, 1.0f, 0.0f);
    // Both vectors have length 1, so the dot product is the cosine of the angle between them and 1
    // means they coincide; the tolerance allows about a quarter of a degree. How far the model is
    // turned about the normal is left open.
    EXPECT_NEAR(glm::dot(up, n), 1.0f, 1e-5f) << n.x << " " << n.y << " " << n.z;
  }
}

TEST(Summary, NameRulesKillLasersAndHealthBarsAndFindTheBoss) {
  // The ">" is part of the match: a bare "laser" is kept, while ">laser" is killed even with
  // nothing before it. The boss is recognised by its whole name, so its health bar falls under the
  // kill rule and not under the boss rule.
  const std::pair<const char*, SummaryNameRule> cases[] = {
      {"Turret#3>laser", SummaryNameRule::KILL},  {">laser", SummaryNameRule::KILL},
      {"Drone#0>healthbar", SummaryNameRule::KILL}, {">healthbar", SummaryNameRule::KILL},
      {"laser", SummaryNameRule::KEEP},           {"Turret#3>head", SummaryNameRule::KEEP},
      {"DerDidozodi", SummaryNameRule::BOSS},     {"DerDidozodi>healthbar", SummaryNameRule::KILL},
      {"rocket", SummaryNameRule::KEEP},          {"", SummaryNameRule::KEEP},
  };
  for (const auto& [name, rule] : cases) EXPECT_EQ(summaryNameRule(name), rule) << name;
}

TEST(Summary, MessagesByKillsWinAndTheBoss) {
  struct Case {
    uint32_t kills;
    bool won;
    bool nearBoss;
    int remark;
    const char* message;
  };
  // For a lost game, 100 kills or more decide the opening first, then closeness to the boss, and
  // only then the remark number from 0 to 4. The ending depends on the kills alone: none, 1 to 99,
  // or 100 and more. The rows with 99 and 100 kills mark that border.
  const Case cases[] = {
      {0, false, false, 0, "You died quite ungracefully... Wow, what a saint, couldn't even kill a single one."},
      {1, false, false, 1, "You have a massive skill issue... But at least there are 1 less lifeforms!"},
      {99, false, false, 2, "That's embarrassing! But at least there are 99 less lifeforms!"},
      {42, false, false, 3, "Though luck. But at least there are 42 less lifeforms!"},
      {5, false, false, 4, "Did you even try? But at least there are 5 less lifeforms!"},
      {100, false, false, 4, "Qualified \"The Quarnel\" moment. What a menace, you \"freed\" 100 lifeforms!"},
      {45, false, true, 0, "No one can resist the Didozodi's charm. But at least there are 45 less lifeforms!"},
      {0, false, true, 0, "No one can resist the Didozodi's charm. Wow, what a saint, couldn't even kill a single one."},
      // The menace remark replaces the boss remark too.
      {150, false, true, 0, "Qualified \"The Quarnel\" moment. What a menace, you \"freed\" 150 lifeforms!"},
      {57, true, false, 2, "Successful mission! The planet was freed of approximately 57 lifeforms!"},
      {57, true, true, 2, "Successful mission! The planet was freed of approximately 57 lifeforms!"},
  };
  for (const Case& c : cases) EXPECT_EQ(summaryMessage(c.kills, c.won, c.nearBoss, c.remark), c.message) << c.kills;
  EXPECT_EQ(playAgainLabel(false), "Try again...");
  EXPECT_EQ(playAgainLabel(true), "Clear another!");
}

TEST(Summary, TheMessageKeepsItsSizeWhereItFitsAndShrinksToTheWidthWhereNot) {
  struct Case {
    float unitWidth;  // the text's width at size 1
    float width;      // the drawing's
    float size;
  };
  // The size is 0.9 * width / unitWidth, but at most 64. For 33.5 in 800 pixels that is 720 / 33.5
  // = 21.49; in 3840 pixels it would be 103.2 and is held at 64. A text width of 0 must not be
  // divided by and gives the full size.
  const Case cases[] = {
      {10.0f, 1280.0f, 64.0f},     // 640 pixels at 64
      {18.0f, 1280.0f, 64.0f},     // 1152 pixels: exactly the width less 5% at each side
      {20.0f, 1280.0f, 57.6f},     // 1280 pixels at 64: brought to 1152
      {33.5f, 1280.0f, 34.38806f},  // a long message
      {33.5f, 800.0f, 21.49254f},
      {33.5f, 3840.0f, 64.0f},     // never above 64
      {0.0f, 1280.0f, 64.0f},      // no glyph, or no font
      {10.0f, 0.0f, 0.0f},         // a window of no width
  };
  for (const Case& c : cases) {
    const float size = summaryMessageSize(c.unitWidth, c.width);
    EXPECT_NEAR(size, c.size, 1e-3f) << c.unitWidth << " in " << c.width;
    // This checks the purpose apart from the table: the drawn text may not exceed 90% of the
    // width, with a little slack for float rounding.
    EXPECT_LE(size * c.unitWidth, std::max(0.9f * c.width, 0.0f) + 1e-3f) << c.unitWidth << " in " << c.width;
  }
}

// Title and button share one anchor, 17.5% and 35% of the 1280 passed in. The label has the same
// y, and its x of 418.712 equals 224 + 0.38 * 512.4, that is 38% into the button's width, so
// moving or resizing the button calls for a new label position.
TEST(TitleScreen, LayoutAtTwelveHundredEightyPixels) {
  const TitleLayout layout = titleLayout(1280.0f);
  EXPECT_FLOAT_EQ(layout.title.position.x, 224.0f);
  EXPECT_FLOAT_EQ(layout.title.position.y, 448.0f);
  EXPECT_EQ(layout.title.scale, glm::vec3(512.4f, 136.8f, 1.0f));
  EXPECT_FLOAT_EQ(layout.button.position.x, 224.0f);
  EXPECT_FLOAT_EQ(layout.button.position.y, 448.0f);
  EXPECT_EQ(layout.button.scale, glm::vec3(512.4f, 70.0f, 1.0f));
  EXPECT_FLOAT_EQ(layout.label.position.x, 418.712f);
  EXPECT_FLOAT_EQ(layout.label.position.y, 448.0f);
  EXPECT_EQ(layout.label.scale, glm::vec3(55.0f, 55.0f, 1.0f));
}

TEST(Keys, TheGameKeyTable) {
  struct Case {
    int key;
    InputAction action;
    int mods;
    bool alternate;
    GameKey expected;
  };
  // Only PRESS triggers an action; if REPEAT counted, holding a key would flip its toggle over and
  // over. The modifiers are bits: Shift 1, Ctrl 2, Alt 4. Quitting compares them for equality with
  // 1, since testing the Shift bit alone would also accept 3 and 5.
  const Case cases[] = {
      {80, PRESS, 0, false, GameKey::PHYSICS_DEBUG},
      {82, PRESS, 0, false, GameKey::FREE_CAMERA},
      {84, PRESS, 0, false, GameKey::WIREFRAME},
      {85, PRESS, 0, false, GameKey::UI},
      {300, PRESS, 0, false, GameKey::FULLSCREEN},
      {256, PRESS, 1, false, GameKey::QUIT},
      {256, PRESS, 0, false, GameKey::NONE},  // plain Escape only pauses (logical button 0)
      {256, PRESS, 3, false, GameKey::NONE},  // Ctrl+Shift
      {256, PRESS, 5, false, GameKey::NONE},  // Alt+Shift
      {82, RELEASE, 0, false, GameKey::NONE},
      {82, REPEAT, 0, false, GameKey::NONE},
      {256, REPEAT, 1, false, GameKey::NONE},
      {80, PRESS, 1, false, GameKey::PHYSICS_DEBUG},  // toggles ignore modifiers
      {77, PRESS, 0, false, GameKey::NONE},           // M: no such key without the alternate set
      {77, PRESS, 0, true, GameKey::SOUND_SET},
      {77, RELEASE, 0, true, GameKey::NONE},
      {70, PRESS, 0, false, GameKey::NONE},  // F (fire) belongs to the player's bindings
      {75, PRESS, 0, false, GameKey::NONE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gameKey(KeyEvent{c.key, c.action, c.mods}, c.alternate), c.expected)
        << c.key << " action " << c.action << " mods " << c.mods;
  }
}

}  // namespace
