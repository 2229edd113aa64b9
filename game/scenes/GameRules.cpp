/*
 * Works out the game's numbers, choices and texts from plain arguments, without touching the
 * engine or any entity. Random draws come in as arguments or from a generator seeded by one, so
 * the same input gives the same result within a build. For a wave, the play scene passes
 * waveAmount's result through cappedWaveAmount and then waveHalf. The one thing kept between calls
 * is the constant list of structure kinds; the title counters belong to the caller.
 */
#include "game/scenes/GameRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

// The milliseconds are those of the last frame alone, not an average: a deltaTime of 0.016 gives
// "16.00 ms" beside the count of all frames since the last title.
std::string frameRateTitle(int32_t frameCount, double deltaTime) {
  char ms[64];
  std::snprintf(ms, sizeof ms, "%.2f", static_cast<double>(static_cast<float>(1000.0 * deltaTime)));
  return "The Quarnel | " + std::to_string(frameCount) + " FPS | " + ms + " ms";
}

// Returns a title once at least a second has gathered, and nothing before that. The caller counts
// the frames; this function only resets them. Time beyond the second is dropped: at 1.3 the timer
// restarts from 0, not 0.3.
std::optional<std::string> advanceTitle(int32_t& frameCount, double& titleTimer, double deltaTime) {
  titleTimer += deltaTime;
  if (titleTimer < 1.0) return std::nullopt;
  std::string title = frameRateTitle(frameCount, deltaTime);
  titleTimer = 0.0;
  frameCount = 0;
  return title;
}

// 3725 seconds give "01:02:05". Hours are not wrapped into days and simply grow wider, so 360000
// gives "100:00:00".
std::string formatTimePlayed(int32_t seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
  return text;
}

SceneRequest parseRequest(const std::string& trigger) {
  SceneRequest request;
  // Every trigger that starts with "player" ends the game, but only the two exact names below
  // choose a sound, and only "player_won" sets won. A trigger matching no branch returns the
  // default request.
  if (trigger.size() >= 6 && trigger.compare(0, 6, "player") == 0) {
    request.kind = SceneRequest::GAME_OVER;
    if (trigger == "player_died") request.sound = "zirirav_death";
    if (trigger == "player_won") {
      request.sound = "win";
      request.won = true;
    }
  } else if (trigger == "restart_game") {
    request.kind = SceneRequest::RESTART;
  }
  return request;
}

// Only long frames are cut; a short step passes unchanged.
float clampedStep(float dt) { return std::min(dt, kMaxStep); }

uint32_t waveAmount(int32_t n) {
  // Grows as (n + 4) to the power 1.5: n = 0 gives 8, raised to 10 below, and n = 5 gives 27. n
  // must not be under -4, where pow returns NaN.
  const double raw = std::pow(static_cast<double>(n) + 4.0, 1.5);
  // Tested before the cast, because converting a double too large for uint32_t is undefined
  // behaviour.
  const uint32_t amount = raw >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(raw);
  return std::clamp(amount, 10u, kMaxLivingEnemies);
}

// Cuts a wave to the room left under kMaxLivingEnemies. The sums are signed and 64 bits wide, so
// more living enemies than the cap gives a negative room, which becomes 0 instead of wrapping to a
// huge amount.
uint32_t cappedWaveAmount(uint32_t amount, size_t living) {
  const int64_t livingCount = static_cast<int64_t>(living);
  const int64_t wanted = static_cast<int64_t>(amount);
  const int64_t cap = static_cast<int64_t>(kMaxLivingEnemies);
  if (livingCount + wanted <= cap) return amount;
  return static_cast<uint32_t>(std::max<int64_t>(0, cap - livingCount));
}

uint32_t waveHalf(uint32_t amount) { return static_cast<uint32_t>(static_cast<float>(amount) * 0.5f); }

float raisedLevel(float level, uint32_t kills, uint32_t totalSpawned) {
  // Avoids dividing by zero before anything has spawned. Otherwise the share of all spawned
  // enemies killed so far is added: level 1 with 5 kills out of 10 becomes 1.5, unless the cap is
  // lower.
  if (totalSpawned == 0) return level;
  return std::min(kMaxLevel, level + static_cast<float>(kills) / static_cast<float>(totalSpawned));
}

bool objectiveReached(uint32_t kills, uint32_t target) { return kills >= target; }

bool bossDue(uint32_t kills, uint32_t target) {
  // Compared as floats so that a target below 10 goes negative instead of wrapping: with a target
  // of 5 the boss is due at 0 kills.
  return static_cast<float>(kills) >= static_cast<float>(target) - 10.0f;
}

EnemyStrength droneStrength(float level) {
  EnemyStrength s;
  s.health = 30.0f + 2.0f * level;
  // The floor of 0.7 holds up to level 3; level 5 gives 0.9.
  s.speedFactor = std::max(0.7f, 0.4f + 0.1f * level);
  s.damage = 30.0f + level;
  return s;
}

EnemyStrength turretStrength(float level) {
  EnemyStrength s;
  s.health = 80.0f + 2.0f * level;
  s.speedFactor = 0.67f;
  s.damage = 15.0f + 2.0f * level;
  // Cooldown and charge share this time, which falls from 1.9 at level 1 to 1 at level 10 and
  // stays there. It must stay above 0, because turrets::step divides by chargeTime.
  const float t = std::max(1.0f, 2.0f - 0.1f * level);
  s.cooldown = t;
  s.startDelay = 4.0f;
  s.chargeTime = t;
  return s;
}

namespace {

const glm::vec3 kTerrainColors[] = {{0.2f, 0.9f, 0.3f}, {0.6f, 0.3f, 0.1f}, {0.7f, 0.1f, 0.2f}};
const float kFrequencies[] = {0.5f, 1.0f, 2.0f, 5.0f};
struct Sky {
  const char* cubeMap;
  glm::vec3 color;
};
const Sky kSkies[] = {
    {"Space1", {0.15f, 0.04f, 0.05f}}, {"Space2", {0.29f, 0.1f, 0.18f}}, {"Space3", {0.18f, 0.38f, 0.37f}}};
const glm::vec3 kFogColors[] = {{0.6f, 0.6f, 0.6f},  {0.1f, 0.1f, 0.1f}, {0.22f, 0.02f, 0.48f},
                                {0.37f, 0.05f, 0.01f}, {0.0f, 0.4f, 0.07f}, {0.5f, 0.3f, 0.0f}};

// A non-negative row for a draw of the generator (rand() never returns a negative number).
size_t row(int draw, int rows) { return static_cast<size_t>(((draw % rows) + rows) % rows); }

}  // namespace

// Each draw has a fixed role, so the order of the five matters. The row counts passed to row must
// match the table lengths. Fog preset 0 takes the sky's colour, so the fourth draw shows in the
// fog only with the other two presets.
Look chooseLook(const std::array<int, 5>& draws) {
  Look look;
  look.terrainColor = kTerrainColors[row(draws[0], 3)];
  // The mask works because the table has exactly four entries, a power of two; another length
  // would need row.
  look.frequency = kFrequencies[static_cast<size_t>(draws[1] & 3)];
  const Sky& sky = kSkies[row(draws[2], 3)];
  look.sky = sky.cubeMap;
  look.skyColor = sky.color;
  look.fogColor = kFogColors[row(draws[3], 6)];
  look.fogPreset = static_cast<int>(row(draws[4], 3));
  switch (look.fogPreset) {
    case 0:
      look.fog.color = glm::vec4(look.skyColor, 1.0f);
      look.fog.params = {500.0f, 0.6f, 0.0f, 0.0f};
      break;
    case 1:
      look.fog.color = glm::vec4(look.fogColor, 0.25f);
      look.fog.params = {300.0f, 0.7f, 0.0f, 0.0f};
      break;
    default:
      look.fog.color = glm::vec4(look.fogColor, 0.0f);
      look.fog.params = {250.0f, 0.8f, 0.0f, 0.0f};
      break;
  }
  return look;
}

// Height times frequency stays 40, so rougher ground is flatter: 0.5 gives a height scale of 80
// and 5 gives 8. The frequency must not be 0.
glm::vec3 groundScale(float frequency) { return {10.0f, 20.0f / (0.5f * frequency), 10.0f}; }

// Built on the first call and then shared, so the returned reference stays valid. A structure
// refers to its kind by position in this list. Reordering the list or changing a count also shifts
// the random draws in sceneryLayout, and so the places for a given seed.
const std::vector<StructureKind>& structureKinds() {
  static const std::vector<StructureKind> kinds = [] {
    auto cylinder = [](float radius, float halfHeight, glm::vec3 offset) {
      return TransformedCollider{CylinderCollider{radius, halfHeight}, offset};
    };
    std::vector<StructureKind> list;
    list.push_back({"rock", "Rock", {1.0f, 1.0f, 1.0f}, 200, std::nullopt});
    list.push_back({"tree1", "Tree1", {1.5f, 1.5f, 1.5f}, 100,
                    Collider{MultiCollider{{cylinder(3.0f, 5.0f, {0.0f, 6.0f, 0.0f})}}}});
    list.push_back({"tree2", "Tree2", {1.5f, 1.5f, 1.5f}, 100,
                    Collider{MultiCollider{{cylinder(1.0f, 10.0f, {0.0f, 0.0f, 0.0f}),
                                            TransformedCollider{SphereCollider{3.5f}, {0.0f, 7.5f, 0.0f}}}}}});
    list.push_back({"bush", "Bush", {1.0f, 1.0f, 1.0f}, 100, std::nullopt});
    // Two posts at x = -3 and 3 with a separate box above, rather than one collider around the
    // whole, keep the gap between the posts open.
    list.push_back({"torii", "Torii", {1.5f, 1.5f, 1.5f}, 25,
                    Collider{MultiCollider{{cylinder(0.5f, 4.0f, {-3.0f, 2.0f, 0.0f}),
                                            cylinder(0.5f, 4.0f, {3.0f, 2.0f, 0.0f}),
                                            TransformedCollider{BoxCollider{{8.0f, 2.5f, 1.0f}}, {0.0f, 6.5f, 0.0f}}}}}});
    return list;
  }();
  return kinds;
}

SceneryLayout sceneryLayout(uint32_t seed) {
  // The standard fixes this generator's sequence but not how the distribution maps it, so one seed
  // may give other places with another standard library.
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> coordinate(-250, 250);
  // Draws again until the value lies outside the band around 0; the band's edge itself is
  // accepted. Used for x and z alike, it keeps a strip along both axes free of structures.
  // kAxisClearance must not exceed 250, or the loop would never end.
  auto clearOfAxis = [&] {
    float value = static_cast<float>(coordinate(generator));
    while (value > -kAxisClearance && value < kAxisClearance) value = static_cast<float>(coordinate(generator));
    return value;
  };
  SceneryLayout layout;
  const std::vector<StructureKind>& kinds = structureKinds();
  for (size_t kind = 0; kind < kinds.size(); ++kind) {
    for (uint32_t i = 0; i < kinds[kind].count; ++i) {
      const float x = clearOfAxis();
      const float z = clearOfAxis();
      layout.structures.push_back({kind, i, x, z});
    }
  }
  // Drawn after the 525 structures and without the clearance, so the rocket may stand on an axis.
  const float x = static_cast<float>(coordinate(generator));
  const float z = static_cast<float>(coordinate(generator));
  layout.rocket = {x, z};
  return layout;
}

// The look-at rotation points the local -z axis along the normal, and the turn applied before it
// brings +y to -z, so a model's up direction ends along the normal. The normal must have unit
// length.
glm::quat groundRotation(glm::vec3 normal) {
  const glm::quat turn(0.70710677f, -0.70710677f, 0.0f, 0.0f);  // -90 degrees about x (w first)
  return glm::quatLookAtRH(normal, glm::vec3(0.0f, 1.0f, 0.0f)) * turn;
}

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char* const kRemarks[] = {"You died quite ungracefully...", "You have a massive skill issue...",
                                "That's embarrassing!", "Though luck.", "Did you even try?"};

}  // namespace

SummaryNameRule summaryNameRule(const std::string& name) {
  // Matched by ending because the owner's name comes first, as in a turret's "<name>>laser". The
  // boss needs the exact name that Game::update spawns it under.
  if (endsWith(name, ">laser") || endsWith(name, ">healthbar")) return SummaryNameRule::KILL;
  if (name == "DerDidozodi") return SummaryNameRule::BOSS;
  return SummaryNameRule::KEEP;
}

// The order of the tests decides: a win beats the kill count, and more than 99 kills beats the
// opening remarks. So nearBoss and remark matter only for a lost game with 0 to 99 kills.
std::string summaryMessage(uint32_t kills, bool won, bool nearBoss, int remark) {
  const std::string n = std::to_string(kills);
  if (won) return "Successful mission! The planet was freed of approximately " + n + " lifeforms!";
  if (kills > 99) return "Qualified \"The Quarnel\" moment. What a menace, you \"freed\" " + n + " lifeforms!";
  const std::string opening = nearBoss ? "No one can resist the Didozodi's charm." : kRemarks[row(remark, 5)];
  if (kills == 0) return opening + " Wow, what a saint, couldn't even kill a single one.";
  return opening + " But at least there are " + n + " less lifeforms!";
}

std::string playAgainLabel(bool won) { return won ? "Clear another!" : "Try again..."; }

float summaryMessageSize(float unitWidth, float drawingWidth) {
  const float room = drawingWidth * (1.0f - 2.0f * kSummaryMessageMargin);
  // unitWidth is the text's width at size 1. The negated test also catches NaN and keeps the
  // division below from meeting 0. A text too wide is shrunk to fit: a room of 800 and a unit
  // width of 20 give size 40, and a negative room gives 0.
  if (!(unitWidth > 0.0f) || unitWidth * kSummaryMessageSize <= room) return kSummaryMessageSize;
  return std::max(0.0f, room) / unitWidth;
}

// Both coordinates follow the width, while the sizes are fixed: at width 1000 the button is placed
// at (175, 350) and its label at x = 369.712.
TitleLayout titleLayout(float width) {
  TitleLayout layout;
  layout.title = {{0.175f * width, 0.35f * width, 0.0f}, {512.4f, 136.8f, 1.0f}};
  layout.button = {{0.175f * width, 0.35f * width, 0.0f}, {512.4f, 70.0f, 1.0f}};
  layout.label = {{0.175f * width + 194.712f, 0.35f * width, 0.0f}, {55.0f, 55.0f, 1.0f}};
  return layout;
}

GameKey gameKey(const KeyEvent& event, bool alternateSoundSet) {
  if (event.action != PRESS) return GameKey::NONE;
  switch (event.key) {
    case 80:
      return GameKey::PHYSICS_DEBUG;
    case 82:
      return GameKey::FREE_CAMERA;
    case 84:
      return GameKey::WIREFRAME;
    case 85:
      return GameKey::UI;
    case 256:
      // mods must be exactly 1, so the key alone, or with a further modifier, does not quit.
      return event.mods == 1 ? GameKey::QUIT : GameKey::NONE;
    case 300:
      return GameKey::FULLSCREEN;
    case 77:
      return alternateSoundSet ? GameKey::SOUND_SET : GameKey::NONE;
    default:
      return GameKey::NONE;
  }
}
