// Pure rules of the player controller, free of the engine so that they can be checked alone.
//
// - Fire gate: the cooldown falls by the frame time every frame; a held trigger fires when it
//   is strictly below 0, and a shot sets it to 0.1. Shots alternate muzzle sides, right first.
// - Jump window: the ground probe is skipped for 0.1 s after a jump; a jump needs a positive
//   probe less than 0.1 s ago and is possible once until the next positive probe.
// - Dash: starts on a fresh press while moving, more than 1.5 s after the last start; runs for
//   the dash duration with an impulse fading from the dash strength to 0; holding the input
//   when no dash can start halves the speed; aiming takes a quarter off the speed.
// - Buffs: the factor is applied once while the buff is inactive; the time is added and held
//   in [0, 100]; at 0 the base value comes back.
// - Low health: a latch set by damage leaving 20 or less, cleared by a heal above 20.
// - Health display: "health/max" from the values truncated toward zero; the bar is
//   health / max x 300 wide.
// - Field of view: (2 |impulse.xz| + |velocity|) x 1.3 + 80 clamped to [0, 140]; the camera
//   moves 1/100 of the way per frame.
// - Turning the camera towards an angle takes half the angle difference wrapped into
//   [-pi, pi], so that an unwrapped yaw never swings the camera the long way round.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace player {

constexpr float kFireCooldown = 0.1f;
constexpr float kJumpWindow = 0.1f;
constexpr float kDashRecovery = 1.5f;
constexpr float kBuffTimeCap = 100.0f;
constexpr float kLowHealth = 20.0f;
constexpr float kHealthbarWidth = 300.0f;

// One frame of the fire gate; true when a shot leaves this frame.
inline bool fireGate(float& cooldown, float deltaTime, bool triggerHeld) {
  cooldown -= deltaTime;
  if (!triggerHeld || !(cooldown < 0.0f)) return false;
  cooldown = kFireCooldown;
  return true;
}

// +1 (right) for an even shot count, -1 (left) for an odd one.
inline float muzzleSide(int32_t shotCount) { return shotCount % 2 != 0 ? -1.0f : 1.0f; }

// The jump's state. jumpStep works on any record with these three fields, so that the
// controller's cache keeps them as its own.
struct JumpState {
  float lastGroundedTime = 0.0f;
  float lastJumpTime = 0.0f;
  bool jumped = false;
};

// One frame of the ground probe and jump test. `probe` is asked only when the last jump is
// more than 0.1 s old. Returns true when the player jumps this frame.
template <typename State, typename Probe>
bool jumpStep(State& state, float now, bool jumpPressed, Probe&& probe) {
  bool test = !state.jumped;
  if (now - state.lastJumpTime > kJumpWindow && probe()) {
    state.lastGroundedTime = now;
    state.jumped = false;
    test = true;
  }
  if (!test) return false;
  if (jumpPressed && now - state.lastGroundedTime < kJumpWindow) {
    state.jumped = true;
    state.lastJumpTime = now;
    return true;
  }
  return false;
}

// The dash's state. dashStep works on any record with these two fields (the controller's
// cache keeps them as its own).
struct DashState {
  float lastDashTime = 0.0f;
  bool dashHeld = false;
};

// One frame of the dash input; returns the seconds since the last dash began (0 when one
// starts now) and sets `started` when it does.
template <typename State>
float dashStep(State& state, float now, bool dashInput, bool moving, bool& started) {
  started = false;
  if (dashInput) {
    const float elapsed = now - state.lastDashTime;
    if (!state.dashHeld && moving && elapsed > kDashRecovery) {
      state.lastDashTime = now;
      started = true;
    }
    state.dashHeld = true;
    return now - state.lastDashTime;
  }
  state.dashHeld = false;
  return now - state.lastDashTime;
}

struct SpeedResult {
  float speed = 0.0f;
  float dashImpulse = 0.0f;  // factor on the wish direction added to the impulse this frame
};

// The run speed of one frame from the elapsed dash time; sets `dashHeld` during a dash.
inline SpeedResult speedStep(float speed, float dashStrength, float dashDuration, float elapsed, bool aiming,
                             bool& dashHeld) {
  SpeedResult result{speed, 0.0f};
  if (elapsed >= 0.0f && elapsed <= dashDuration) {
    result.dashImpulse = (dashDuration - elapsed) / dashDuration * dashStrength;
    dashHeld = true;
  } else if (dashHeld) {
    result.speed *= 0.5f;
  }
  if (aiming) result.speed *= 0.75f;
  return result;
}

// A pick-up of a timed buff: the factor once, the time added and capped.
inline void applyBuff(float& value, bool& active, float& time, float factor, float seconds) {
  if (!active) value *= factor;
  time = std::min(kBuffTimeCap, std::max(0.0f, time + seconds));
  active = true;
}

// One frame of a buff's timer; true when the buff ran out this frame (value restored).
inline bool tickBuff(float& value, bool& active, float& time, float base, float deltaTime) {
  time = std::min(kBuffTimeCap, std::max(0.0f, time - deltaTime));
  if (time <= 0.0f && active) {
    value = base;
    active = false;
    return true;
  }
  return false;
}

// After damage: true when the warning sounds (health 20 or less, latch was clear).
inline bool lowHealthWarning(bool& latch, float health) {
  if (health <= kLowHealth && !latch) {
    latch = true;
    return true;
  }
  return false;
}

// After a heal: true when the relief sounds (health above 20, latch was set).
inline bool lowHealthRelief(bool& latch, float health) {
  if (health > kLowHealth && latch) {
    latch = false;
    return true;
  }
  return false;
}

inline float healedHealth(float health, float amount, float maxHealth) {
  return std::min(maxHealth, std::max(0.0f, health + amount));
}

inline std::string healthText(float health, float maxHealth) {
  return std::to_string(static_cast<int32_t>(health)) + "/" + std::to_string(static_cast<int32_t>(maxHealth));
}

inline float healthbarWidth(float health, float maxHealth) { return health / maxHealth * kHealthbarWidth; }

inline float wantedFov(glm::vec3 impulse, glm::vec3 velocity) {
  const float sum = 2.0f * glm::length(glm::vec2(impulse.x, impulse.z)) + glm::length(velocity);
  const auto wanted = static_cast<float>(static_cast<double>(sum) * 1.3 + 80.0);
  return std::clamp(wanted, 0.0f, 140.0f);
}

inline float nextFov(float fov, float wanted) {
  return static_cast<float>(std::lerp(static_cast<double>(fov), static_cast<double>(wanted), 0.01));
}

// `angle` - `from` wrapped into [-pi, pi].
inline float wrappedDifference(float angle, float from) {
  constexpr float kPi = 3.14159265358979f;
  float d = std::remainder(angle - from, 2.0f * kPi);
  if (d > kPi) d -= 2.0f * kPi;
  if (d < -kPi) d += 2.0f * kPi;
  return d;
}

// The yaw after turning halfway towards `angle`.
inline float turnHalfway(float yaw, float angle) { return yaw + wrappedDifference(angle, yaw) * 0.5f; }

}  // namespace player
