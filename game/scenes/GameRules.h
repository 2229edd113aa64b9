// The game's rules that depend on nothing but their arguments: the window title with the
// frame rate, the time-played clock, what a scene's request asks of the application, the
// waves (size, the cap of living enemies, the level rise), the objective and boss
// thresholds, the enemies' strength by level, the choice of a game's look, the scenery's
// seeded layout, the summary's message, the title screen's layout and the play scene's key
// table. The scenes and the application call these; the tests check them as tables.
//
// Everything here is a pure function or a constant table; nothing keeps state between calls
// and nothing touches the engine. Safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/platform/Input.h"
#include "engine/systems/mesh/Uniforms.h"
#include "engine/systems/physics/Body.h"

// ---- Window title ----

// "The Quarnel | <frames> FPS | <ms> ms", the last frame's time in milliseconds with two
// decimals (the frame time converted to float before formatting).
std::string frameRateTitle(int32_t frameCount, double deltaTime);

// Adds one frame's time to `titleTimer`. Once the timer reaches 1.0 s it returns the new
// title, and the timer and the frame count start again from 0 (the excess is dropped).
std::optional<std::string> advanceTitle(int32_t& frameCount, double& titleTimer, double deltaTime);

// ---- Application: requests and the end of a game ----

// Hours, minutes and seconds as "%02d:%02d:%02d".
std::string formatTimePlayed(int32_t seconds);

// What the application does with a scene's request string.
struct SceneRequest {
  enum Kind { NONE, GAME_OVER, RESTART };
  Kind kind = NONE;
  std::string sound;  // GAME_OVER: the sound to play, empty for none
  bool won = false;   // GAME_OVER: the player reached the rocket
};
SceneRequest parseRequest(const std::string& trigger);

// ---- Waves, level, objective and boss ----

constexpr uint32_t kMaxLivingEnemies = 100;
constexpr double kFirstWaveDelay = 5.0;
constexpr double kWaveInterval = 30.0;
constexpr float kMaxStep = 0.1f;
constexpr float kMaxLevel = 10.0f;

// The frame time the game's rules advance by: dt, at most 0.1 s.
float clampedStep(float dt);

// The size wave n (0 for the first) asks for: pow(n + 4, 1.5) truncated, kept within 10..100.
uint32_t waveAmount(int32_t n);

// The part of `amount` that may spawn with `living` enemies alive: the living count never
// rises above 100 through a wave. Computed signed: 100 or more living enemies (the boss can
// make it 101) give 0, never a wrapped-around count.
uint32_t cappedWaveAmount(uint32_t amount, size_t living);

// Drones and turrets a wave of `amount` spawns, each: half the amount, truncated.
uint32_t waveHalf(uint32_t amount);

// The level after a wave: raised by the share of all spawned enemies that were killed, at
// most 10. No enemy spawned yet leaves it unchanged.
float raisedLevel(float level, uint32_t kills, uint32_t totalSpawned);

// The kill target is reached (compared as unsigned integers).
bool objectiveReached(uint32_t kills, uint32_t target);

// The boss comes ten kills before the target (compared as floats).
bool bossDue(uint32_t kills, uint32_t target);

// ---- Enemy strength by level ----

// With L the game's level (a float from 1 to 10), all in float:
// - drone: health 30 + 2 L, speed factor max(0.7, 0.4 + 0.1 L), damage 30 + L;
// - turret: health 80 + 2 L, speed factor 0.67, damage 15 + 2 L, and the timers cooldown t,
//   start delay 4, charge time t with t = max(1, 2 - 0.1 L).
struct EnemyStrength {
  float health = 0.0f;  // maxHealth and health
  float speedFactor = 0.0f;
  float damage = 0.0f;
  // Turrets only.
  float cooldown = 0.0f;
  float startDelay = 0.0f;
  float chargeTime = 0.0f;
};
EnemyStrength droneStrength(float level);
EnemyStrength turretStrength(float level);

// ---- A game's look ----

struct Look {
  glm::vec3 terrainColor{1.0f};
  float frequency = 1.0f;
  std::string sky;  // cube map name
  glm::vec3 skyColor{0.0f};
  glm::vec3 fogColor{0.0f};
  int fogPreset = 0;
  FogUniform fog;  // the chosen preset: colour (alpha = the sky's cover) and params
};

// The look from five draws of the C library's generator, in the order they are made:
// terrain colour, noise frequency, sky, fog colour, fog preset.
Look chooseLook(const std::array<int, 5>& draws);

// The ground's scale for a noise frequency: (10, 20 / (0.5 f), 10).
glm::vec3 groundScale(float frequency);

// ---- Scenery ----

struct StructureKind {
  std::string name;  // entity name prefix
  std::string mesh;  // node of the library "assets"
  glm::vec3 scale{1.0f};
  uint32_t count = 0;
  std::optional<Collider> collider;  // none: no Body
};

// The five kinds in placing order: rocks, two trees, bushes, torii gates.
const std::vector<StructureKind>& structureKinds();

struct StructurePlacement {
  size_t kind = 0;      // index into structureKinds()
  uint32_t index = 0;   // number within its kind
  float x = 0.0f;
  float z = 0.0f;
};

struct SceneryLayout {
  std::vector<StructurePlacement> structures;
  glm::vec2 rocket{0.0f};  // x, z
};

constexpr float kAxisClearance = 7.5f;

// Where every structure and the rocket stand: a Mersenne Twister seeded with `seed` (42 in
// the game) draws integers in -250..250; structures redraw a coordinate for as long as it
// lies strictly within 7.5 of 0, the rocket does not.
SceneryLayout sceneryLayout(uint32_t seed);

// A model's rotation on ground of normal n: look-at(n, +Y) turned -90 degrees about x, so
// the model's up axis follows the normal.
glm::quat groundRotation(glm::vec3 normal);

// ---- Summary screen ----

constexpr float kNearBossDistance = 15.0f;

// What the summary does with an entity of the finished game by its name.
enum class SummaryNameRule { KEEP, KILL, BOSS };
SummaryNameRule summaryNameRule(const std::string& name);

// The message: for a lost game the remark (the boss remark when near the boss, else remark
// number `remark`, 0..4) and the tail by kill count; 100 kills or more replace both; a won
// game has its own message.
std::string summaryMessage(uint32_t kills, bool won, bool nearBoss, int remark);
std::string playAgainLabel(bool won);

// The message's size (its Transform scale): 64 where a text `unitWidth` pixels wide at size 1
// fits the drawing's width less a margin of 5% at each side; otherwise the size at which it
// spans exactly that width. A text of no width keeps 64.
constexpr float kSummaryMessageSize = 64.0f;
constexpr float kSummaryMessageMargin = 0.05f;  // of the width, at each side
float summaryMessageSize(float unitWidth, float drawingWidth);

// ---- Title screen ----

struct ElementPlacement {
  glm::vec3 position{0.0f};
  glm::vec3 scale{1.0f};
};

struct TitleLayout {
  ElementPlacement title;
  ElementPlacement button;
  ElementPlacement label;
};

// The title picture, the start button and its label for a window `width` wide.
TitleLayout titleLayout(float width);

// ---- The play scene's keys ----

enum class GameKey { NONE, PHYSICS_DEBUG, FREE_CAMERA, WIREFRAME, UI, QUIT, FULLSCREEN, SOUND_SET };

// What a key event does in the play scene: only presses count; Escape quits only with
// exactly Shift; M exists only with the alternate sound set.
GameKey gameKey(const KeyEvent& event, bool alternateSoundSet);
