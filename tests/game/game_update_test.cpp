// The play scene's frame and the screens around it, in one process through the real App: the
// real window (under the test's Xvfb), renderer with validation, assets, Bullet world and
// miniaudio engine, frame by frame with a fixed frame time and a fixed game seed.
//
// The title's start button clicked between two frames; what a game spawns (names, heights,
// masses, colliders); the boss ten kills before the target and the rocket hint at it; the
// fallen player put back; the pause that stops every simulation system; the win from the
// touch of the rocket to the won summary; the summary's removal of lasers and health bars and
// its judgement of the boss's distance.
//
// Every sound ID is re-bound to a file that does not exist, named after the ID, so that the
// audio system's "Failed to load sound" lines on standard output tell the sounds played.
//
// The tests share one App (one renderer per process) and run in the order written: the
// first one leaves the title screen, every later one starts a game of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "engine/systems/Components.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/physics/Body.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/Components.h"
#include "game/controllers/PlayerController.h"
#include "game/scenes/Game.h"
#include "game/scenes/GameRules.h"
#include "game/scenes/Menu.h"
#include "game/scenes/Summary.h"
#include "game/systems/BulletSystem.h"
#include "TestApp.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr const char* kPlayed = "Failed to load sound: played:";

// A collider as text, so that tables can name the expected shapes.
std::string describe(const DirectCollider& collider) {
  std::ostringstream out;
  if (const auto* sphere = std::get_if<SphereCollider>(&collider)) {
    out << "sphere " << sphere->radius;
  } else if (const auto* cylinder = std::get_if<CylinderCollider>(&collider)) {
    out << "cylinder " << cylinder->radius << "/" << cylinder->halfHeight;
  } else if (const auto* box = std::get_if<BoxCollider>(&collider)) {
    out << "box " << box->size.x << "x" << box->size.y << "x" << box->size.z;
  } else if (const auto* capsule = std::get_if<CapsuleCollider>(&collider)) {
    out << "capsule " << capsule->radius << "/" << capsule->height;
  } else {
    out << "other";
  }
  return out.str();
}

std::string describe(const Collider& collider) {
  if (const auto* direct = std::get_if<DirectCollider>(&collider)) return describe(*direct);
  std::ostringstream out;
  out << "multi[";
  const auto& children = std::get<MultiCollider>(collider).children;
  for (size_t i = 0; i < children.size(); ++i) {
    const glm::vec3 at = children[i].offset;
    out << (i ? "; " : "") << describe(children[i].collider) << " @" << at.x << "," << at.y << "," << at.z;
  }
  out << "]";
  return out.str();
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class GameUpdateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    app = std::make_unique<TestApp>();
    app->gameSeed = 11;
    app->fixedStep = 1.0 / 60.0;
    app->init();
    auto* audio = app->getSystem<AudioSystem>("audio");
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(audio->ready());
    for (auto& [id, file] : audio->soundFiles) file = "played:" + id;
  }
  static void TearDownTestSuite() {
    if (app) {
      EXPECT_EQ(app->validationErrors(), 0u) << app->messages();
    }
    app.reset();
  }

  // Frames while capturing standard output: the sounds they played, in order.
  std::vector<std::string> frames(int count) {
    CaptureStdout();
    for (int i = 0; i < count; ++i) app->frame();
    output = GetCapturedStdout();
    std::vector<std::string> ids;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(kPlayed, 0) == 0) ids.push_back(line.substr(std::string(kPlayed).size()));
    }
    return ids;
  }

  static size_t count(const std::vector<std::string>& ids, const std::string& id) {
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
  }

  // A new game through the application's restart, whatever screen is shown; its first frame
  // has not run yet.
  Game* newGame() {
    app->activeScene->trigger = "restart_game";
    app->frame();
    auto* game = dynamic_cast<Game*>(app->activeScene);
    EXPECT_NE(game, nullptr);
    return game;
  }

  // The live entities of the current scene whose names pass `test`.
  std::vector<Obj> named(const std::function<bool(const std::string&)>& test) {
    std::vector<Obj> found;
    Scene& scene = *app->activeScene;
    for (const auto& [id, name] : scene.names) {
      Obj obj{scene.manager.get(), id, name};
      if (test(name.str()) && obj.get<Transform>()) found.push_back(obj);
    }
    return found;
  }
  Obj find(const std::string& name) {
    std::vector<Obj> found = named([&](const std::string& n) { return n == name; });
    return found.empty() ? Obj{} : found.front();
  }

  // A shot of the player's kind straight down onto `enemy` from `above` its origin, through
  // the projectile system's real flight, hit test and enemy controller; frames until the
  // enemy is gone.
  void shootDown(Game& game, Obj enemy, float damage, float above) {
    const glm::vec3 at = enemy.get<Transform>()->position;
    app->getSystem<BulletSystem>("bullet")->shoot(at + glm::vec3(0.0f, above, 0.0f), glm::vec3(0.0f, -1.0f, 0.0f),
                                                  Bullet{100.0f, damage, 3.0f, BULLET_DEFAULT, game.player});
    for (int i = 0; i < 10 && enemy.get<Enemy>(); ++i) app->frame();
    EXPECT_EQ(enemy.get<Enemy>(), nullptr) << "the shot missed " << enemy.name.str();
  }

  // Puts the player's body (and its Transform) at `at`.
  void placePlayer(Game& game, glm::vec3 at) {
    auto* physics = app->getSystem<PhysicsSystem>("physics");
    Transform* place = game.player.get<Transform>();
    place->position = at;
    physics->syncTransformToPhysics(place, physics->getBody(game.player));
    physics->getBody(game.player)->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
  }

  float groundAt(Game& game, float x, float z) {
    return app->getSystem<TerrainSystem>("terrain")->getHeight({x, z}, game.terrain, true);
  }

  static inline std::unique_ptr<TestApp> app;
  std::string output;
};

// The start button takes a click whose press and release both fall between two frames; a
// click beside it starts nothing.
TEST_F(GameUpdateTest, TheTitlesStartButtonStartsAGameByAClick) {
  ASSERT_NE(dynamic_cast<Menu*>(app->activeScene), nullptr) << "this test runs first";
  frames(2);
  // The button: bottom-left anchored at (0.175 w, 0.35 w) = (140, 280), 2 x (512.4, 70) large.
  const struct {
    double x, y;
    bool starts;
  } clicks[] = {{300.0, 420.0, false}, {100.0, 250.0, false}, {300.0, 250.0, true}};
  for (const auto& click : clicks) {
    SCOPED_TRACE(std::to_string(click.x) + ", " + std::to_string(click.y));
    app->input->cursorCallback(click.x, click.y);
    app->frame();
    app->input->mouseButtonCallback(0, 1, 0);
    app->input->mouseButtonCallback(0, 0, 0);
    frames(1);
    EXPECT_EQ(dynamic_cast<Game*>(app->activeScene) != nullptr, click.starts);
    EXPECT_EQ(output.find("Game starts now!") != std::string::npos, click.starts);
  }
  ASSERT_NE(dynamic_cast<Game*>(app->activeScene), nullptr);
}

// What a game spawns: its first two drones and two turrets at their heights above the ground
// with their bodies, their kind (0 drone, 1 turret: it picks the death sound and the
// controller a hit goes to) and level-1 strength, the 525 structures of the seeded layout standing
// on the ground with their kinds' colliders, and the rocket, which the player controller
// is given.
TEST_F(GameUpdateTest, EnemiesStructuresAndTheRocketStandWhereTheyBelongWithTheirBodies) {
  Game* game = newGame();
  ASSERT_NE(game, nullptr);
  auto* physics = app->getSystem<PhysicsSystem>("physics");

  struct EnemyKind {
    const char* prefix;
    int32_t type;
    float above;
    float mass;
    const char* collider;
    float health, speedFactor, damage;
  };
  const EnemyKind enemies[] = {
      {"Drone#", 0, 20.0f, 10.0f, "sphere 1", 32.0f, 0.7f, 31.0f},
      {"Turret#", 1, 0.1f, 20.0f, "multi[cylinder 1/1 @0,0,0; sphere 1 @0,2.25,0]", 82.0f, 0.67f, 17.0f},
  };
  for (const EnemyKind& kind : enemies) {
    SCOPED_TRACE(kind.prefix);
    std::vector<Obj> found =
        named([&](const std::string& n) { return n.rfind(kind.prefix, 0) == 0 && n.find('>') == std::string::npos; });
    ASSERT_EQ(found.size(), 2u);
    for (size_t k = 0; k < found.size(); ++k) {
      Obj& enemy = found[k];
      EXPECT_EQ(enemy.name.str(), kind.prefix + std::to_string(k));
      const glm::vec3 at = enemy.get<Transform>()->position;
      EXPECT_NEAR(at.y, groundAt(*game, at.x, at.z) + kind.above, 1e-3f) << enemy.name.str();
      EXPECT_LE(std::fabs(at.x), 100.0f);
      EXPECT_LE(std::fabs(at.z), 100.0f);
      ASSERT_NE(enemy.get<Body>(), nullptr);
      EXPECT_EQ(enemy.get<Body>()->mass, kind.mass);
      EXPECT_EQ(describe(enemy.get<Body>()->collider), kind.collider);
      const Enemy* stats = enemy.get<Enemy>();
      ASSERT_NE(stats, nullptr);
      EXPECT_EQ(stats->type, kind.type) << enemy.name.str();
      EXPECT_FLOAT_EQ(stats->health, kind.health);
      EXPECT_FLOAT_EQ(stats->maxHealth, kind.health);
      EXPECT_FLOAT_EQ(stats->speedFactor, kind.speedFactor);
      EXPECT_FLOAT_EQ(stats->damage, kind.damage);
      ASSERT_NE(enemy.get<StaticMesh>(), nullptr);
      EXPECT_EQ(enemy.get<StaticMesh>()->mesh.name, kind.prefix == std::string("Drone#") ? "Drone" : "Turret");
    }
    EXPECT_EQ(found[0].get<Movement>() != nullptr, kind.mass == 10.0f) << "drones steer, turrets do not";
    EXPECT_EQ(found[0].get<Turret>() != nullptr, kind.mass == 20.0f);
  }
  Obj turret = find("Turret#0");
  EXPECT_FLOAT_EQ(turret.get<Turret>()->cooldown, 1.9f);
  EXPECT_FLOAT_EQ(turret.get<Turret>()->startDelay, 4.0f);
  EXPECT_FLOAT_EQ(turret.get<Turret>()->chargeTime, 1.9f);

  struct Kind {
    const char* name;
    uint32_t count;
    glm::vec3 scale;
    const char* collider;  // empty: no body
  };
  const Kind kinds[] = {
      {"rock", 200, glm::vec3(1.0f), ""},
      {"tree1", 100, glm::vec3(1.5f), "multi[cylinder 3/5 @0,6,0]"},
      {"tree2", 100, glm::vec3(1.5f), "multi[cylinder 1/10 @0,0,0; sphere 3.5 @0,7.5,0]"},
      {"bush", 100, glm::vec3(1.0f), ""},
      {"torii", 25, glm::vec3(1.5f), "multi[cylinder 0.5/4 @-3,2,0; cylinder 0.5/4 @3,2,0; box 8x2.5x1 @0,6.5,0]"},
  };
  const SceneryLayout layout = sceneryLayout(42);
  size_t placed = 0;
  for (size_t k = 0; k < std::size(kinds); ++k) {
    const Kind& kind = kinds[k];
    SCOPED_TRACE(kind.name);
    std::vector<Obj> found = named([&](const std::string& n) { return n.rfind(std::string(kind.name) + "#", 0) == 0; });
    ASSERT_EQ(found.size(), kind.count);
    for (uint32_t i = 0; i < kind.count; ++i, ++placed) {
      Obj& structure = found[i];
      ASSERT_EQ(structure.name.str(), kind.name + ("#" + std::to_string(i)));
      const StructurePlacement& where = layout.structures[placed];
      const Transform* place = structure.get<Transform>();
      ASSERT_EQ(glm::vec2(place->position.x, place->position.z), glm::vec2(where.x, where.z)) << i;
      EXPECT_NEAR(place->position.y, groundAt(*game, where.x, where.z), 1e-4f) << i;
      EXPECT_EQ(place->scale, kind.scale);
      const Body* body = structure.get<Body>();
      if (*kind.collider == '\0') {
        EXPECT_EQ(body, nullptr) << i;
        continue;
      }
      ASSERT_NE(body, nullptr) << i;
      EXPECT_EQ(body->mass, 0.0f);
      EXPECT_EQ(describe(body->collider), kind.collider);
    }
  }

  Obj rocket = find("rocket");
  ASSERT_NE(rocket.manager, nullptr);
  const Transform* place = rocket.get<Transform>();
  EXPECT_EQ(glm::vec2(place->position.x, place->position.z), layout.rocket);
  EXPECT_NEAR(place->position.y, groundAt(*game, layout.rocket.x, layout.rocket.y), 1e-4f);
  EXPECT_EQ(place->scale, glm::vec3(3.0f));
  ASSERT_NE(rocket.get<Body>(), nullptr);
  EXPECT_EQ(rocket.get<Body>()->mass, 0.0f);
  EXPECT_EQ(describe(rocket.get<Body>()->collider), "multi[cylinder 5/10 @0,10,0]");
  EXPECT_EQ(app->getSystem<PlayerController>("player-controller")->rocket.id, rocket.id);

  // The bodies in the Bullet world carry those masses: dynamic enemies, static scenery.
  frames(1);
  EXPECT_FLOAT_EQ(physics->getBody(find("Drone#0"))->getInvMass(), 0.1f);
  EXPECT_FLOAT_EQ(physics->getBody(find("Turret#1"))->getInvMass(), 0.05f);
  EXPECT_EQ(physics->getBody(rocket)->getInvMass(), 0.0f);
  EXPECT_EQ(physics->getBody(find("tree1#0"))->getInvMass(), 0.0f);
  EXPECT_EQ(physics->getBody(find("rock#0")), nullptr);
}

// The boss comes at the 40th kill of 50, once, 50 above the ground at the origin; the rocket
// hint and its sound at the 50th, once.
TEST_F(GameUpdateTest, TheBossComesTenKillsBeforeTheTargetAndTheRocketHintAtIt) {
  Game* game = newGame();
  ASSERT_NE(game, nullptr);
  frames(1);
  const float ground = groundAt(*game, 0.0f, 0.0f);
  struct Step {
    uint32_t kills;
    size_t bosses;
    bool hint;
    size_t bossSounds, hintSounds;
  };
  const Step steps[] = {
      {39, 0, false, 0, 0}, {40, 1, false, 1, 0}, {41, 1, false, 0, 0},
      {49, 1, false, 0, 0}, {50, 1, true, 0, 1},  {51, 1, true, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.kills);
    *app->killCount = step.kills;
    const std::vector<std::string> sounds = frames(1);
    const std::vector<Obj> bosses = named([](const std::string& n) { return n == "DerDidozodi"; });
    EXPECT_EQ(bosses.size(), step.bosses);
    EXPECT_EQ(game->rocketHint.get<UIElement>()->hidden, !step.hint);
    EXPECT_EQ(count(sounds, "didozodi_spawned"), step.bossSounds);
    EXPECT_EQ(count(sounds, "reached_objective"), step.hintSounds);
    if (step.kills == 40 && bosses.size() == 1) {
      Obj boss = bosses.front();
      // As spawned: the controllers take it from the next frame on.
      EXPECT_NEAR(glm::distance(boss.get<Transform>()->position, glm::vec3(0.0f, ground + 50.0f, 0.0f)), 0.0f, 1e-4f);
      EXPECT_EQ(boss.get<Transform>()->scale, glm::vec3(10.0f));
      EXPECT_EQ(boss.get<Body>()->mass, 1000.0f);
      EXPECT_EQ(describe(boss.get<Body>()->collider), "sphere 10");
      const Enemy* stats = boss.get<Enemy>();
      EXPECT_EQ(stats->type, 2);
      EXPECT_EQ(stats->health, 2500.0f);
      EXPECT_EQ(stats->maxHealth, 2500.0f);
      EXPECT_EQ(stats->speedFactor, 1000000.0f);
      EXPECT_EQ(stats->damage, 30.0f);
      EXPECT_NE(boss.get<Didozodi>(), nullptr);
      EXPECT_NE(boss.get<Movement>(), nullptr);
      EXPECT_EQ(boss.get<StaticMesh>()->mesh.name, "Sphere");
    }
  }
}

// A player body that falls below -50 is back at (0, 50, 0) after the frame, still falling.
TEST_F(GameUpdateTest, AFallenPlayerIsPutBackAboveTheOriginKeepingItsFall) {
  Game* game = newGame();
  ASSERT_NE(game, nullptr);
  frames(2);
  auto* physics = app->getSystem<PhysicsSystem>("physics");
  btRigidBody* body = physics->getBody(game->player);
  ASSERT_NE(body, nullptr);
  // Above the line nothing happens.
  placePlayer(*game, {30.0f, -45.0f, 20.0f});
  body->setLinearVelocity(btVector3(0.0f, -5.0f, 0.0f));
  frames(1);
  EXPECT_LT(body->getWorldTransform().getOrigin().y(), -45.0f);
  EXPECT_NEAR(body->getWorldTransform().getOrigin().x(), 30.0f, 0.5f);

  placePlayer(*game, {30.0f, -60.0f, 20.0f});
  body->setLinearVelocity(btVector3(0.0f, -20.0f, 0.0f));
  frames(1);
  const btVector3 origin = body->getWorldTransform().getOrigin();
  EXPECT_EQ(glm::vec3(origin.x(), origin.y(), origin.z()), glm::vec3(0.0f, 50.0f, 0.0f));
  EXPECT_LT(body->getLinearVelocity().y(), -19.0f);
  // The next frame moves it on from there.
  frames(1);
  EXPECT_NEAR(game->player.get<Transform>()->position.y, 50.0f, 1.0f);
  EXPECT_NEAR(game->player.get<Transform>()->position.x, 0.0f, 1.0f);
}

// While paused no simulation system runs (none of the eleven is executed, nothing moves, no
// projectile flies or ages, no boss comes); unpaused, all of them run again.
TEST_F(GameUpdateTest, PausingStopsEverySimulationSystem) {
  Game* game = newGame();
  ASSERT_NE(game, nullptr);
  frames(3);
  const char* simulation[] = {"terrain", "intent", "camera", "player-controller", "skinning", "enemy-controller",
                              "turret-controller", "didozodi-controller", "bullet", "physics", "item-system"};
  auto runs = [&] {
    std::vector<int32_t> counts;
    for (const char* name : simulation) counts.push_back(app->systemStatistics[name].executeCount);
    return counts;
  };
  app->getSystem<BulletSystem>("bullet")->shoot(game->player.get<Transform>()->position + glm::vec3(0.0f, 5.0f, 0.0f),
                                                glm::vec3(0.0f, 1.0f, 0.0f),
                                                Bullet{100.0f, 12.0f, 3.0f, BULLET_DEFAULT, game->player});
  frames(1);
  ASSERT_EQ(game->query<Bullet>().size(), 1u);

  app->device->keys[256] = 1;  // Escape: logical button 0
  frames(1);
  app->device->keys[256] = 0;
  ASSERT_TRUE(game->paused);
  const std::vector<int32_t> before = runs();
  Obj drone = find("Drone#0");
  Obj shot = game->query<Bullet>().front();
  const glm::vec3 dronePlace = drone.get<Transform>()->position;
  const glm::vec3 playerPlace = game->player.get<Transform>()->position;
  const glm::vec3 shotPlace = shot.get<Transform>()->position;
  const float shotLife = app->getSystem<BulletSystem>("bullet")->cache.at(shot.id).lifetime;
  *app->killCount = 45;  // the boss is due, but not while paused
  frames(5);
  EXPECT_TRUE(game->paused);
  EXPECT_EQ(runs(), before);
  EXPECT_EQ(drone.get<Transform>()->position, dronePlace);
  EXPECT_EQ(game->player.get<Transform>()->position, playerPlace);
  EXPECT_EQ(shot.get<Transform>()->position, shotPlace);
  EXPECT_EQ(app->getSystem<BulletSystem>("bullet")->cache.at(shot.id).lifetime, shotLife);
  EXPECT_TRUE(named([](const std::string& n) { return n == "DerDidozodi"; }).empty());

  app->input->mouseButtonCallback(0, 1, 0);  // a click resumes
  app->input->mouseButtonCallback(0, 0, 0);
  frames(1);
  EXPECT_FALSE(game->paused);
  const std::vector<int32_t> after = runs();
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i] + 1) << simulation[i];
  EXPECT_NE(shot.get<Transform>()->position, shotPlace);
  EXPECT_EQ(named([](const std::string& n) { return n == "DerDidozodi"; }).size(), 1u);
}

// The win, from the kill that meets the target to the won summary: the hint, the touch of
// the rocket, "player_won" turned by the application into the end of the game with the
// sound "win", and the summary's won message and label with the robot gone.
TEST_F(GameUpdateTest, TouchingTheRocketAfterTheKillTargetWinsTheGame) {
  Game* game = newGame();
  ASSERT_NE(game, nullptr);
  frames(2);
  Obj rocket = find("rocket");
  const glm::vec3 rocketPlace = rocket.get<Transform>()->position;

  // The rocket before the target: nothing. (The boss, due from 40 kills on, is left out of
  // this game's way.)
  game->bossSpawned = true;
  *app->killCount = 49;
  frames(1);
  placePlayer(*game, rocketPlace + glm::vec3(0.0f, 8.0f, 0.0f));
  frames(1);
  ASSERT_EQ(app->activeScene, game);
  placePlayer(*game, {0.0f, groundAt(*game, 0.0f, 0.0f) + 2.0f, 0.0f});
  frames(1);

  // The 50th kill, by a shot.
  Obj turret = find("Turret#0");
  ASSERT_NE(turret.get<Enemy>(), nullptr);
  CaptureStdout();
  shootDown(*game, turret, 1000.0f, 4.0f);  // the head reaches 3.25 up
  GetCapturedStdout();
  EXPECT_EQ(*app->killCount, 50u);
  const std::vector<std::string> hint = frames(1);
  EXPECT_FALSE(game->rocketHint.get<UIElement>()->hidden);
  EXPECT_EQ(count(hint, "reached_objective"), 1u);
  ASSERT_EQ(app->activeScene, game);

  placePlayer(*game, rocketPlace + glm::vec3(0.0f, 8.0f, 0.0f));
  const std::vector<std::string> end = frames(1);
  auto* summary = dynamic_cast<Summary*>(app->activeScene);
  ASSERT_NE(summary, nullptr) << output;
  EXPECT_TRUE(summary->won);
  EXPECT_EQ(summary->kills, 50u);
  EXPECT_EQ(count(end, "win"), 1u);
  EXPECT_EQ(count(end, "zirirav_death"), 0u);
  EXPECT_NE(output.find("Game ends now! "), std::string::npos) << output;
  EXPECT_NE(output.find("Enemies killed: 50\n"), std::string::npos) << output;

  frames(1);
  ASSERT_EQ(app->activeScene, summary);
  std::vector<std::string> texts;
  for (Obj& element : summary->query<UIElement>()) {
    if (auto* text = std::get_if<UIElement::Text>(&element.get<UIElement>()->content)) texts.push_back(text->text);
  }
  std::sort(texts.begin(), texts.end());
  const std::vector<std::string> won = {"Clear another!",
                                        "Successful mission! The planet was freed of approximately 50 lifeforms!"};
  EXPECT_EQ(texts, won);
  Obj player = summary->query<Player>().front();
  EXPECT_FALSE(player.get<StaticMesh>()->visible);
}

// The summary takes the turrets' lasers and the enemies' health bars away and keeps the
// enemies, turret heads, scenery and rocket; it judges the boss near by the distance of its
// body from the player's, strictly below 15, and only while the boss lives.
TEST_F(GameUpdateTest, TheSummaryClearsLasersAndHealthBarsAndJudgesTheBossByItsDistance) {
  constexpr const char* kBossRemark = "No one can resist the Didozodi's charm.";
  const struct {
    float distance;
    bool bossKilled;
    bool near;
  } cases[] = {{14.9f, false, true}, {15.0f, false, false}, {3.0f, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.distance) + (c.bossKilled ? " killed" : ""));
    Game* game = newGame();
    ASSERT_NE(game, nullptr);
    *app->killCount = 40;
    frames(3);  // the controllers have entered the enemies; the boss is there
    auto lasers = [&] { return named([](const std::string& n) { return endsWith(n, ">laser"); }).size(); };
    auto bars = [&] { return named([](const std::string& n) { return endsWith(n, ">healthbar"); }).size(); };
    ASSERT_EQ(lasers(), 2u);
    ASSERT_EQ(bars(), 5u);  // two drones, two turrets, the boss
    Obj boss = find("DerDidozodi");
    ASSERT_NE(boss.manager, nullptr);
    if (c.bossKilled) {
      CaptureStdout();
      shootDown(*game, boss, 10000.0f, 14.0f);  // a sphere of radius 10
      GetCapturedStdout();
    }

    // The player dies with the boss at the distance; the death frame moves nothing.
    game->player.get<Transform>()->position = {0.0f, 10.0f, 0.0f};
    if (Transform* place = boss.get<Transform>()) place->position = {c.distance, 10.0f, 0.0f};
    game->player.get<Player>()->health = 0.0f;
    frames(1);
    auto* summary = dynamic_cast<Summary*>(app->activeScene);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(lasers(), 0u);
    EXPECT_EQ(bars(), 0u);
    for (const char* kept : {"Drone#0", "Drone#1", "Turret#0", "Turret#0>head", "rock#0", "torii#24", "rocket"}) {
      EXPECT_NE(find(kept).manager, nullptr) << kept;
    }
    EXPECT_EQ(find("DerDidozodi").manager != nullptr, !c.bossKilled);
    Obj score = find("txtScore");
    ASSERT_NE(score.manager, nullptr);
    const std::string message = std::get<UIElement::Text>(score.get<UIElement>()->content).text;
    EXPECT_EQ(message.rfind(kBossRemark, 0) == 0, c.near) << message;
    EXPECT_TRUE(endsWith(message, " But at least there are " + std::to_string(*app->killCount) + " less lifeforms!"))
        << message;
  }
}

}  // namespace
