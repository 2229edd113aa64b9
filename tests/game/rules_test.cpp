// The game's pure rules, case by case: the player's fire gate, jump, dash, buffs, low-health
// latch, health display, field of view and camera turn; enemy strength, score and drops; the
// turret's state machine on a fake clock; the boss's timers; item names and spin; projectile
// slices, hit segments and shot rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "game/Components.h"
#include "game/controllers/DidozodiRules.h"
#include "game/controllers/EnemyRules.h"
#include "game/controllers/PlayerRules.h"
#include "game/controllers/TurretRules.h"
#include "game/systems/BulletSystem.h"
#include "game/systems/ItemSystem.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// ---- Player -------------------------------------------------------------------------------

TEST(PlayerRules, FireGateNeedsTheCooldownStrictlyBelowZero) {
  struct Case {
    float frame;
    int frames;
    int expectedShots;
  };
  // 0.05 s frames: shots on frames 1, 4, 7, ... (0.1 - 0.05 - 0.05 = 0 is not below 0).
  const Case cases[] = {{0.05f, 9, 3}, {0.05f, 1, 1}, {0.1f, 4, 2}, {0.01f, 100, 10}, {0.2f, 5, 5}};
  for (const Case& c : cases) {
    float cooldown = 0.0f;
    int shots = 0;
    std::vector<int> shotFrames;
    for (int i = 0; i < c.frames; ++i) {
      if (player::fireGate(cooldown, c.frame, true)) {
        ++shots;
        shotFrames.push_back(i);
      }
    }
    EXPECT_EQ(shots, c.expectedShots) << "frame " << c.frame << " x " << c.frames;
    if (c.frame == 0.05f && c.frames == 9) {
      EXPECT_EQ(shotFrames, (std::vector<int>{0, 3, 6}));
    }
  }
  // Released: the cooldown still runs down, and the next press fires at once.
  float cooldown = 0.1f;
  EXPECT_FALSE(player::fireGate(cooldown, 0.2f, false));
  EXPECT_TRUE(player::fireGate(cooldown, 0.0f, true));
  EXPECT_FLOAT_EQ(cooldown, 0.1f);
}

TEST(PlayerRules, MuzzleSidesAlternateStartingRight) {
  EXPECT_EQ(player::muzzleSide(0), 1.0f);
  EXPECT_EQ(player::muzzleSide(1), -1.0f);
  EXPECT_EQ(player::muzzleSide(2), 1.0f);
  EXPECT_EQ(player::muzzleSide(7), -1.0f);
}

TEST(PlayerRules, JumpWindowAndProbeSkip) {
  int probes = 0;
  auto grounded = [&] {
    ++probes;
    return true;
  };
  auto airborne = [&] {
    ++probes;
    return false;
  };

  player::JumpState state;
  // Grounded and pressed: jump.
  EXPECT_TRUE(player::jumpStep(state, 10.0f, true, grounded));
  EXPECT_TRUE(state.jumped);
  EXPECT_EQ(state.lastJumpTime, 10.0f);
  // Within 0.1 s of the jump the probe is skipped and the jump test is off (jumped).
  probes = 0;
  EXPECT_FALSE(player::jumpStep(state, 10.05f, true, grounded));
  EXPECT_EQ(probes, 0);
  // In the air later: the probe runs, fails; no second jump.
  EXPECT_FALSE(player::jumpStep(state, 10.3f, true, airborne));
  EXPECT_EQ(probes, 1);
  // Landed: probe positive clears `jumped` and the jump works again.
  EXPECT_TRUE(player::jumpStep(state, 11.0f, true, grounded));

  // Coyote window: 0.09 s after the last positive probe a jump is allowed, 0.1 s is not.
  player::JumpState walkedOff{5.0f, 0.0f, false};
  EXPECT_TRUE(player::jumpStep(walkedOff, 5.09f, true, airborne));
  player::JumpState late{5.0f, 0.0f, false};
  EXPECT_FALSE(player::jumpStep(late, 5.11f, true, airborne));
  // Not pressed: no jump, but the probe still records the ground.
  player::JumpState idle;
  EXPECT_FALSE(player::jumpStep(idle, 3.0f, false, grounded));
  EXPECT_EQ(idle.lastGroundedTime, 3.0f);
}

TEST(PlayerRules, DashStartsOnAFreshPressWhileMovingAfterRecovery) {
  struct Case {
    float lastDash;
    bool held;
    bool moving;
    bool input;
    bool started;
    bool heldAfter;
  };
  const float now = 10.0f;
  const Case cases[] = {
      {0.0f, false, true, true, true, true},    // ready
      {8.6f, false, true, true, false, true},   // 1.4 s since the last: not yet
      {8.5f, false, true, true, false, true},   // exactly 1.5 s: must be more
      {8.4f, false, true, true, true, true},    // 1.6 s
      {0.0f, true, true, true, false, true},    // still held from before
      {0.0f, false, false, true, false, true},  // standing still
      {0.0f, true, true, false, false, false},  // released
  };
  for (const Case& c : cases) {
    player::DashState state{c.lastDash, c.held};
    bool started = false;
    const float elapsed = player::dashStep(state, now, c.input, c.moving, started);
    EXPECT_EQ(started, c.started) << c.lastDash << " " << c.held << " " << c.moving << " " << c.input;
    EXPECT_EQ(state.dashHeld, c.heldAfter);
    EXPECT_FLOAT_EQ(elapsed, c.started ? 0.0f : now - c.lastDash);
  }
}

TEST(PlayerRules, SpeedDuringAndAfterADash) {
  struct Case {
    float elapsed;
    bool held;
    bool aiming;
    float speed;
    float impulse;
  };
  // speed 10, strength 25, duration 0.5
  const Case cases[] = {
      {0.0f, false, false, 10.0f, 25.0f},   // start of a dash: full impulse
      {0.25f, false, false, 10.0f, 12.5f},  // halfway: half
      {0.5f, false, false, 10.0f, 0.0f},    // the end
      {0.6f, false, false, 10.0f, 0.0f},    // over, input released
      {0.6f, true, false, 5.0f, 0.0f},      // over, input held: half speed
      {0.6f, true, true, 3.75f, 0.0f},      // and aiming: a quarter less
      {0.25f, false, true, 7.5f, 12.5f},    // aiming during a dash
  };
  for (const Case& c : cases) {
    bool held = c.held;
    const player::SpeedResult r = player::speedStep(10.0f, 25.0f, 0.5f, c.elapsed, c.aiming, held);
    EXPECT_FLOAT_EQ(r.speed, c.speed) << c.elapsed << " " << c.held << " " << c.aiming;
    EXPECT_FLOAT_EQ(r.dashImpulse, c.impulse) << c.elapsed;
    if (c.elapsed <= 0.5f) {
      EXPECT_TRUE(held);
    }
  }
}

TEST(PlayerRules, BuffsApplyTheirFactorOnceAndCapTheirTime) {
  float factor = 1.0f;
  bool active = false;
  float time = 0.0f;
  player::applyBuff(factor, active, time, 1.5f, 10.0f);
  player::applyBuff(factor, active, time, 1.5f, 10.0f);
  EXPECT_FLOAT_EQ(factor, 1.5f);
  EXPECT_FLOAT_EQ(time, 20.0f);
  for (int i = 0; i < 20; ++i) player::applyBuff(factor, active, time, 1.5f, 10.0f);
  EXPECT_FLOAT_EQ(time, 100.0f);
  EXPECT_FLOAT_EQ(factor, 1.5f);

  // Runs out: the base comes back exactly, once.
  int expired = 0;
  for (int i = 0; i < 1010; ++i) expired += player::tickBuff(factor, active, time, 1.0f, 0.1f) ? 1 : 0;
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(factor, 1.0f);
  EXPECT_FALSE(active);
  EXPECT_EQ(time, 0.0f);

  // A fresh pick-up after expiry multiplies again.
  player::applyBuff(factor, active, time, 2.0f, 15.0f);
  EXPECT_FLOAT_EQ(factor, 2.0f);
}

TEST(PlayerRules, LowHealthLatchWarnsOnceAndRelievesOnce) {
  bool latch = false;
  EXPECT_FALSE(player::lowHealthWarning(latch, 21.0f));
  EXPECT_TRUE(player::lowHealthWarning(latch, 20.0f));
  EXPECT_FALSE(player::lowHealthWarning(latch, 5.0f));
  EXPECT_FALSE(player::lowHealthRelief(latch, 20.0f));
  EXPECT_TRUE(player::lowHealthRelief(latch, 20.5f));
  EXPECT_FALSE(player::lowHealthRelief(latch, 90.0f));
  EXPECT_TRUE(player::lowHealthWarning(latch, -3.0f));
}

TEST(PlayerRules, HealingIsHeldWithinZeroAndTheMaximum) {
  EXPECT_EQ(player::healedHealth(90.0f, 20.0f, 100.0f), 100.0f);
  EXPECT_EQ(player::healedHealth(100.0f, 20.0f, 100.0f), 100.0f);
  EXPECT_EQ(player::healedHealth(-30.0f, 20.0f, 100.0f), 0.0f);
  EXPECT_EQ(player::healedHealth(30.0f, 20.0f, 100.0f), 50.0f);
}

TEST(PlayerRules, HealthTextAndBarWidth) {
  struct Case {
    float health;
    const char* text;
    float width;
  };
  const Case cases[] = {{100.0f, "100/100", 300.0f}, {87.5f, "87/100", 262.5f}, {-3.5f, "-3/100", -10.5f},
                        {0.9f, "0/100", 2.7f}};
  for (const Case& c : cases) {
    EXPECT_EQ(player::healthText(c.health, 100.0f), c.text);
    EXPECT_FLOAT_EQ(player::healthbarWidth(c.health, 100.0f), c.width);
  }
}

TEST(PlayerRules, FieldOfViewTargetAndLerp) {
  struct Case {
    glm::vec3 impulse;
    glm::vec3 velocity;
    float wanted;
  };
  const Case cases[] = {
      {glm::vec3(0.0f), glm::vec3(0.0f), 80.0f},
      {glm::vec3(0.0f), glm::vec3(10.0f, 0.0f, 0.0f), 93.0f},
      {glm::vec3(3.0f, 100.0f, 4.0f), glm::vec3(0.0f), 93.0f},  // vertical impulse does not count
      {glm::vec3(100.0f, 0.0f, 0.0f), glm::vec3(0.0f), 140.0f},  // clamped
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(player::wantedFov(c.impulse, c.velocity), c.wanted);
  EXPECT_FLOAT_EQ(player::nextFov(80.0f, 90.0f), 80.1f);
  EXPECT_EQ(player::nextFov(90.0f, 90.0f), 90.0f);
  // Per frame, not per second: 100 frames close about 63 % of the gap.
  float fov = 80.0f;
  for (int i = 0; i < 100; ++i) fov = player::nextFov(fov, 90.0f);
  EXPECT_NEAR(fov, 90.0f - 10.0f * std::pow(0.99f, 100.0f), 1e-3f);
}

TEST(PlayerRules, CameraTurnsHalfwayTheShortWayRound) {
  struct Case {
    float yaw;
    float angle;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 1.0f, 0.5f},
      {0.0f, -1.0f, -0.5f},
      // A yaw turned past pi (never wrapped by the camera): the short way is a small step.
      {3.0f * kPi - 0.1f, -kPi + 0.1f, 3.0f * kPi},
      {4.0f * kPi, 0.2f, 4.0f * kPi + 0.1f},
      {-10.0f * kPi + 0.1f, -0.1f, -10.0f * kPi},
      {0.1f - kPi, kPi - 0.1f, -kPi},  // across the seam at pi
  };
  for (const Case& c : cases) EXPECT_NEAR(player::turnHalfway(c.yaw, c.angle), c.expected, 1e-4f) << c.yaw;
  for (float d = -20.0f; d <= 20.0f; d += 0.37f) {
    const float w = player::wrappedDifference(d, 0.0f);
    EXPECT_LE(std::abs(w), kPi + 1e-5f);
    EXPECT_NEAR(std::remainder(w - d, 2.0f * kPi), 0.0f, 1e-4f) << d << " -> " << w;
  }
}

// ---- Enemies ------------------------------------------------------------------------------

TEST(EnemyRules, ScoreTextOnBothSidesOfTheTarget) {
  EXPECT_EQ(enemies::scoreText(1, 50), "Enemies \"freed\" : 1 / 50");
  EXPECT_EQ(enemies::scoreText(50, 50), "Enemies \"freed\" : 50 / 50");
  EXPECT_EQ(enemies::scoreText(51, 50), "For the love of the game : 50 + 1");
  EXPECT_EQ(enemies::scoreText(0, 50), "Enemies \"freed\" : 0 / 50");
}

TEST(EnemyRules, DropChanceAndKind) {
  int drops = 0;
  for (int draw = 0; draw < 1000; ++draw) drops += enemies::dropsItem(draw) ? 1 : 0;
  EXPECT_EQ(drops, 200);
  EXPECT_TRUE(enemies::dropsItem(19));
  EXPECT_FALSE(enemies::dropsItem(20));
  EXPECT_TRUE(enemies::dropsItem(2147483619));  // ...19
  EXPECT_EQ(enemies::dropKind(0), WEAPON_UPGRADE);
  EXPECT_EQ(enemies::dropKind(4), HEALING);
  EXPECT_EQ(enemies::dropKind(2147483647), HEALING);  // 2147483647 % 3 == 1
  EXPECT_EQ(ITEM_TYPE_COUNT, 3u);
  EXPECT_EQ(EVERY_ITEM_TYPE, (std::vector<ItemType>{WEAPON_UPGRADE, HEALING, MOVEMENT_UPGRADE}));
}

TEST(EnemyRules, BossDropsFiveBatchesWithinFiveUnits) {
  EXPECT_EQ(enemies::kBossBatch[0], HEALING);
  EXPECT_EQ(enemies::kBossBatch[1], MOVEMENT_UPGRADE);
  EXPECT_EQ(enemies::kBossBatch[2], WEAPON_UPGRADE);
  std::mt19937 generator(7);
  std::set<int> offsets;
  for (int round = 0; round < 200; ++round) {
    const glm::vec3 centre(10.0f, 3.0f, -20.0f);
    for (const glm::vec3& at : enemies::bossBatches(generator, centre)) {
      EXPECT_EQ(at.y, 3.0f);
      const float dx = at.x - centre.x;
      const float dz = at.z - centre.z;
      EXPECT_GE(dx, -5.0f);
      EXPECT_LE(dx, 5.0f);
      EXPECT_GE(dz, -5.0f);
      EXPECT_LE(dz, 5.0f);
      EXPECT_EQ(dx, std::round(dx));
      offsets.insert(static_cast<int>(dx));
    }
  }
  EXPECT_EQ(offsets.size(), 11u);  // -5 to 5, both ends included
  // The x offset is drawn before the z offset.
  std::mt19937 a(99);
  std::mt19937 b(99);
  std::uniform_int_distribution<int> offset(-5, 5);
  const int x = offset(b);
  const int z = offset(b);
  const glm::vec3 first = enemies::bossBatches(a, glm::vec3(0.0f))[0];
  EXPECT_EQ(first, glm::vec3(static_cast<float>(x), 0.0f, static_cast<float>(z)));
}

// ---- Turret -------------------------------------------------------------------------------

struct TurretClock {
  Turret turret{2.0f, 4.0f, 1.0f};  // cooldown 2, start delay 4, charge 1
  turrets::Timers timers;
  float time = 0.0f;
  std::vector<float> shots;

  explicit TurretClock(unsigned id) { timers = {turrets::startIdle(id, turret), turret.chargeTime}; }

  turrets::Frame run(turrets::Sight sight, float seconds, float frame = 0.05f) {
    turrets::Frame last;
    const int frames = static_cast<int>(std::lround(seconds / frame));
    for (int i = 0; i < frames; ++i) {
      time += frame;
      last = turrets::step(timers, turret, sight, frame);
      if (last.fire) shots.push_back(time);
    }
    return last;
  }
};

TEST(TurretRules, FirstShotAfterDelayThenEveryCooldownPlusCharge) {
  TurretClock clock(13);  // id 13: 0.3 s more
  EXPECT_FLOAT_EQ(clock.timers.idle, 4.3f);
  clock.run(turrets::Sight::Clear, 12.0f);
  ASSERT_GE(clock.shots.size(), 3u);
  // 4.3 s wait, then the first charge frame, 1 s of charge: the shot in the frame where the
  // charge, started in the frame the wait ended, reaches 0.
  EXPECT_NEAR(clock.shots[0], 4.3f + 1.0f, 0.051f);
  EXPECT_NEAR(clock.shots[1] - clock.shots[0], 3.0f, 0.051f);
  EXPECT_NEAR(clock.shots[2] - clock.shots[1], 3.0f, 0.051f);
}

TEST(TurretRules, BeamNarrowsDuringTheCharge) {
  TurretClock clock(0);
  turrets::Frame first;
  for (int i = 0; i < 200 && !first.laserVisible; ++i) first = clock.run(turrets::Sight::Clear, 0.05f);
  ASSERT_TRUE(first.laserVisible);
  EXPECT_NEAR(clock.time, 4.0f, 0.051f);
  EXPECT_FLOAT_EQ(first.laserWidth, 0.5f);
  const turrets::Frame later = clock.run(turrets::Sight::Clear, 0.5f);
  ASSERT_TRUE(later.laserVisible);
  EXPECT_NEAR(later.laserWidth, 0.5f * (1.0f - 0.5f), 1e-4f);
}

TEST(TurretRules, BlockedSightRestartsTheChargeWithoutANewWait) {
  TurretClock clock(0);
  clock.run(turrets::Sight::Clear, 4.5f);  // waiting over, half charged
  EXPECT_LT(clock.timers.charge, 1.0f);
  const turrets::Frame blocked = clock.run(turrets::Sight::Blocked, 1.0f);
  EXPECT_FALSE(blocked.laserVisible);
  EXPECT_FLOAT_EQ(clock.timers.charge, 1.0f);
  const float idle = clock.timers.idle;
  clock.run(turrets::Sight::Blocked, 1.0f);
  EXPECT_EQ(clock.timers.idle, idle);  // frozen while blocked
  const turrets::Frame clear = clock.run(turrets::Sight::Clear, 0.05f);
  EXPECT_TRUE(clear.laserVisible);
  EXPECT_FLOAT_EQ(clear.laserWidth, 0.5f);  // the full charge again
  EXPECT_TRUE(clock.shots.empty());
}

TEST(TurretRules, LeavingTheRangeResetsBothTimersToTheCooldown) {
  TurretClock clock(0);
  clock.run(turrets::Sight::Clear, 4.5f);
  const turrets::Frame away = clock.run(turrets::Sight::OutOfRange, 0.05f);
  EXPECT_FALSE(away.laserVisible);
  EXPECT_FLOAT_EQ(clock.timers.idle, 2.0f);  // cooldown, not the start delay
  EXPECT_FLOAT_EQ(clock.timers.charge, 1.0f);
  const float back = clock.time;
  clock.run(turrets::Sight::Clear, 4.0f);
  ASSERT_FALSE(clock.shots.empty());
  EXPECT_NEAR(clock.shots[0] - back, 3.0f, 0.051f);
}

TEST(TurretRules, HeadsBobOutOfStep) {
  EXPECT_FLOAT_EQ(turrets::bobHeight(0.0f, 0.67f, 0), 2.0f);
  EXPECT_NE(turrets::bobHeight(1.0f, 0.67f, 0), turrets::bobHeight(1.0f, 0.67f, 1));
  for (float t = 0.0f; t < 10.0f; t += 0.3f) {
    const float h = turrets::bobHeight(t, 0.67f, 5);
    EXPECT_GE(h, 1.5f);
    EXPECT_LE(h, 2.5f);
  }
}

// ---- Boss ---------------------------------------------------------------------------------

TEST(DidozodiRules, TimersComeToRestAtExactlyZeroAndAreCapped) {
  float cooldown = didozodi::kTouchCooldown;
  int frames = 0;
  while (!didozodi::mayChase(cooldown)) {
    cooldown = didozodi::tick(cooldown, 0.3f);
    ++frames;
  }
  EXPECT_EQ(frames, 17);  // 5 / 0.3 = 16.7
  EXPECT_EQ(cooldown, 0.0f);
  EXPECT_EQ(didozodi::tick(0.0f, 1.0f), 0.0f);
  EXPECT_EQ(didozodi::tick(20.0f, 1.0f), 10.0f);

  EXPECT_TRUE(didozodi::maySpeak(0.0f, 24.9f));
  EXPECT_FALSE(didozodi::maySpeak(0.0f, 25.0f));
  EXPECT_FALSE(didozodi::maySpeak(0.01f, 1.0f));
  EXPECT_EQ(didozodi::voiceFile("banane"), "Riravuv_banane.mp3");
}

// ---- Items --------------------------------------------------------------------------------

TEST(ItemRules, NamesAndSpin) {
  EXPECT_STREQ(items::kindName(WEAPON_UPGRADE), "WeaponUpgrade");
  EXPECT_STREQ(items::kindName(HEALING), "Healing");
  EXPECT_STREQ(items::kindName(MOVEMENT_UPGRADE), "MovementUpgrade");
  EXPECT_STREQ(items::kindName(static_cast<ItemType>(7)), "InvalidItem");

  // 50 degrees per second about the item's own up axis.
  glm::quat q(1.0f, 0.0f, 0.0f, 0.0f);
  for (int i = 0; i < 60; ++i) q = items::spin(q, 1.0f / 60.0f);
  EXPECT_NEAR(glm::degrees(glm::angle(q)), 50.0f, 1e-2f);
  const glm::vec3 axis = glm::axis(q);
  EXPECT_NEAR(axis.y, 1.0f, 1e-4f);
  // About its own axis: a tipped item spins about its tipped up axis.
  const glm::quat tipped = glm::angleAxis(0.5f, glm::vec3(1.0f, 0.0f, 0.0f));
  const glm::quat turned = items::spin(tipped, 1.0f);
  const glm::vec3 up = tipped * glm::vec3(0.0f, 1.0f, 0.0f);
  EXPECT_NEAR(glm::length(turned * glm::vec3(0.0f, 1.0f, 0.0f) - up), 0.0f, 1e-5f);
}

// ---- Projectiles --------------------------------------------------------------------------

TEST(BulletRules, SlicesAreLaidOutKindTwoFirst) {
  const auto capacities = bullets::defaultCapacities();
  EXPECT_EQ(capacities.at(BULLET_DEFAULT), 500u);
  EXPECT_EQ(capacities.at(BULLET_LASER), 100u);
  EXPECT_EQ(capacities.at(BULLET_MISSILE), 200u);
  EXPECT_EQ(bullets::regionRecords(capacities) * bullets::kRecordSize, 51200u);
  EXPECT_EQ(bullets::sliceOffset(capacities, BULLET_MISSILE), 0u);
  EXPECT_EQ(bullets::sliceOffset(capacities, BULLET_LASER), 12800u);
  EXPECT_EQ(bullets::sliceOffset(capacities, BULLET_DEFAULT), 19200u);
  // A kind without a capacity starts at the region's end: it has no room.
  EXPECT_EQ(bullets::sliceOffset(capacities, static_cast<BulletType>(5)), 51200u);
  EXPECT_STREQ(bullets::meshNodeName(BULLET_DEFAULT), "Bullet");
  EXPECT_STREQ(bullets::meshNodeName(BULLET_LASER), "laser_beam");
  EXPECT_STREQ(bullets::meshNodeName(BULLET_MISSILE), "Missile");
  EXPECT_STREQ(bullets::meshNodeName(static_cast<BulletType>(5)), "");
}

TEST(BulletRules, HitSegmentCoversTheFlownStretchAndTheNextStep) {
  const bullets::Segment s = bullets::hitSegment(glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(0.0f, 0.0f, -10.0f));
  EXPECT_EQ(s.from, glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(s.to, glm::vec3(1.0f, 2.0f, -17.0f));
}

TEST(BulletRules, ShotRotationLooksAlongTheDirection) {
  const glm::vec3 directions[] = {glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f),
                                  glm::normalize(glm::vec3(1.0f, 1.0f, 1.0f))};
  for (const glm::vec3& d : directions) {
    const glm::quat q = bullets::shotRotation(d);
    EXPECT_NEAR(glm::length(q * glm::vec3(0.0f, 0.0f, -1.0f) - d), 0.0f, 1e-5f);
  }
  // Straight up: the side vector is held off zero instead of dividing by it.
  const glm::quat up = bullets::shotRotation(glm::vec3(0.0f, 1.0f, 0.0f));
  EXPECT_FALSE(std::isnan(up.w));
}

}  // namespace
