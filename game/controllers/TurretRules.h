// Pure rules of the turret controller: the charge-and-fire state machine and the head's bob.
//
// Each frame a turret is out of range (target farther than 50), blocked (in range, sight
// ray meets something) or has clear sight. Out of range resets both timers (the idle timer
// to the cooldown); blocked resets only the charge; clear sight first runs the idle timer
// down, and once it is 0 or less charges: the beam shows with width charge / chargeTime x 0.5
// (read before the charge is lowered), and when the charge reaches 0 or less the turret fires
// and goes back to idle with the cooldown. Header only, no state.
#pragma once

#include <cmath>

#include "game/Components.h"

namespace turrets {

constexpr float kRange = 50.0f;

enum class Sight { OutOfRange, Blocked, Clear };

struct Timers {
  float idle = 0.0f;
  float charge = 0.0f;
};

struct Frame {
  bool laserVisible = false;
  float laserWidth = 0.0f;  // meaningful while the laser is visible
  bool fire = false;
};

// The idle time of a new turret: its start delay and a tenth of the id's last digit.
inline float startIdle(unsigned id, const Turret& turret) {
  return static_cast<float>(id % 10) * 0.1f + turret.startDelay;
}

inline Frame step(Timers& timers, const Turret& turret, Sight sight, float deltaTime) {
  Frame frame;
  if (sight == Sight::OutOfRange) {
    timers.idle = turret.cooldown;
    timers.charge = turret.chargeTime;
    return frame;
  }
  if (sight == Sight::Blocked) {
    timers.charge = turret.chargeTime;
    return frame;
  }
  timers.idle -= deltaTime;
  if (timers.idle > 0.0f) return frame;
  frame.laserVisible = true;
  frame.laserWidth = timers.charge / turret.chargeTime * 0.5f;
  timers.charge -= deltaTime;
  if (timers.charge <= 0.0f) {
    frame.fire = true;
    frame.laserVisible = false;
    timers.idle = turret.cooldown;
    timers.charge = turret.chargeTime;
  }
  return frame;
}

// Height of the head above the turret's base point at engine time `time`.
inline float bobHeight(float time, float speedFactor, unsigned id) {
  return std::sin(time * 3.14f * speedFactor + static_cast<float>(id) * 0.1f) * 0.5f + 2.0f;
}

}  // namespace turrets
