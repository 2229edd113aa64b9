// The game's actors together in one real scene: real Bullet bodies, the real miniaudio
// engine (no device), assets from the repository's files, the real renderer under Xvfb.
//
// Every sound ID is re-bound to a file that does not exist, named after the ID, so that the
// audio system's "Failed to load sound" line on standard output is the log of the sounds
// played, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Mesh.h"
#include "engine/platform/Input.h"
#include "engine/runtime/Scene.h"
#include "engine/render/Context.h"
#include "engine/render/PipelineManager.h"
#include "engine/render/Renderer.h"
#include "engine/systems/Components.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/Components.h"
#include "game/controllers/DidozodiController.h"
#include "game/controllers/EnemyController.h"
#include "game/controllers/EnemyRules.h"
#include "game/controllers/PlayerController.h"
#include "game/controllers/TurretController.h"
#include "game/scenes/GameRules.h"
#include "game/systems/BulletSystem.h"
#include "game/systems/ItemSystem.h"
#include "tests/game/ActorSpawns.h"
#include "tests/render/DrawnFrame.h"
#include "tests/systems/TestEngine.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The audio system's message plus the "played:" prefix that SetUp puts in front of each sound ID.
// Both halves must keep in step with their sources: if either changes, played() returns empty
// lists, and the checks that a sound was not played pass without testing anything.
constexpr const char* kPlayed = "Failed to load sound: played:";

// Holds the objects of a test and nothing else. The hooks are empty because the tests run the
// systems themselves through frame() or Engine::execute.
struct PlayScene : ActiveScene {
  explicit PlayScene(Engine* engine) : ActiveScene(engine) {}
  void init() override {}
  void update(float) override {}
  void draw(Context&, RenderPassStage) override {}
};

// An enemy of the strength the spawner gives kind `type` at a level.
Enemy enemyOf(int32_t type, const EnemyStrength& strength) {
  Enemy enemy;
  enemy.type = type;
  // An enemy starts whole, so its health bar stays hidden until something wounds it. The target is
  // left at its default here.
  enemy.maxHealth = enemy.health = strength.health;
  enemy.speedFactor = strength.speedFactor;
  enemy.damage = strength.damage;
  return enemy;
}

AudioOutput silent() { return AudioOutput{AudioOutput::offline, 1, 48000}; }

// One engine (and so one renderer) for the whole suite: the material records are shared by
// the program and outlive no renderer. Each test has its own scene and systems.
class ActorsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { shared = std::make_unique<TestEngine>(); }
  static void TearDownTestSuite() { shared.reset(); }

  void TearDown() override {
    engine.input->buttonStates.clear();
    // The systems and the scene are members of the fixture and die right after TearDown, while the
    // engine lives on. The GPU must be done with their buffers first, and the engine must let go
    // of its pointers to them. The buttons are cleared for the same reason: a held one would carry
    // over into the next test.
    engine.renderer->waitIdle();
    engine.systems.clear();
    engine.scene = nullptr;
  }

  void SetUp() override {
    engine.scene = &scene;
    // The engine is shared, so its clock is put back for each test; frame() then counts on from
    // here.
    engine.currentTime = 100.0;
    // Gravity is half of 9.81.
    physics.initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
    for (auto& [id, file] : audio.soundFiles) file = "played:" + id;
    // Both controllers hold the same two counters: a kill that the enemy controller counts is the
    // one the player controller checks at the rocket, and a test can write *kills to reach both.
    enemies.kills = kills;
    enemies.killTarget = killTarget;
    player.kills = kills;
    player.killTarget = killTarget;
    // The names are the keys that execute() and render() look systems up by. The order in which
    // they run comes from the list in frame(). Adding a system under a name already in use
    // replaces the one before, which some tests do for a while.
    engine.addSystem("bullet", &bullets);
    engine.addSystem("physics", &physics);
    engine.addSystem("player-controller", &player);
    engine.addSystem("enemy-controller", &enemies);
    engine.addSystem("turret-controller", &turrets);
    engine.addSystem("didozodi-controller", &boss);
    engine.addSystem("mesh", &mesh);
    engine.addSystem("audio", &audio);
    engine.addSystem("item-system", &items);

    AssetManager& assets = *engine.assetManager;
    AssetHandle<Library> library = assets.load<Library>("assets", "assets/meshes/assets.glb");
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without its
    // meshes; TearDown still runs.
    ASSERT_NE(library.manager, nullptr);
    ASSERT_NE(assets.load<Mesh>("HealthbarMesh", library, "Plane").manager, nullptr);

    Obj ground = scene.spawn("ground");
    ground.add(Transform{glm::vec3(0.0f, -0.5f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    // Mass 0 makes this a static body in Bullet, so the floor neither falls nor yields to what
    // lands on it.
    ground.add(Body{0.0f, DirectCollider{BoxCollider{glm::vec3(400.0f, 1.0f, 400.0f)}}});

    zirirav = spawnTestRobot(scene, 1.9f);
    camera = spawnTestCamera(scene, 4.9f);

    score = scene.spawn("Score");
    score.add(Transform{});
    score.add(UIElement{UIElement::TOP_LEFT, UIElement::Text{"Start", glm::vec4(1.0f)}, false});
    enemies.score = score;
    settle();
  }

  // One frame in the game's order (without terrain, input, camera and skinning).
  void frame(float dt = 1.0f / 60.0f) {
    // The clock moves first, so that every system of the frame sees the new time. Then flush()
    // takes in what was spawned since the last frame and sync() brings the bodies up to date,
    // before any controller asks for them.
    engine.currentTime += dt;
    engine.deltaTime = dt;
    scene.flush();
    physics.sync();
    // The controllers come before physics, so that the velocities and impulses they write are used
    // in the same frame's step. Projectiles fired by a controller are likewise moved by the bullet
    // system in the frame that fired them.
    for (const char* name : {"player-controller", "enemy-controller", "turret-controller", "didozodi-controller",
                             "bullet", "physics", "item-system"}) {
      engine.execute(name);
    }
  }

  void settle() {
    // 30 frames of 1/60 s, half a second, let the player come to rest on the ground. They also
    // give the controllers their cache entries for it, which the tests read with at().
    for (int i = 0; i < 30; ++i) frame();
  }

  // The frames run while capturing standard output, and the sounds they played.
  std::vector<std::string> frames(int count, float dt = 1.0f / 60.0f) {
    // gtest allows one capture of standard output at a time, so frames() must not be called
    // between a test's own CaptureStdout and GetCapturedStdout; such tests call frame() or
    // execute() instead.
    CaptureStdout();
    for (int i = 0; i < count; ++i) frame(dt);
    return played(GetCapturedStdout());
  }

  static std::vector<std::string> played(const std::string& output) {
    std::vector<std::string> ids;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      // Searching backwards from position 0 can match only at the start of the line. "Failed to
      // load sound: played:drone_death" gives "drone_death"; lines that begin otherwise are passed
      // over. The rest of the line is taken as it is, so text after the ID would become part of
      // it.
      if (line.rfind(kPlayed, 0) == 0) ids.push_back(line.substr(std::string(kPlayed).size()));
    }
    return ids;
  }

  static bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  // A drone of level 1; with speed factor 0 it holds its place.
  Obj drone(const std::string& name, glm::vec3 at, float health = 30.0f, float speedFactor = 0.0f) {
    Obj obj = scene.spawn(name);
    obj.add(Transform{at, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    // Level 1 supplies the damage; health and speed come from the arguments. Health and its
    // maximum are set together, so a drone made with little health still counts as whole.
    Enemy stats = enemyOf(0, droneStrength(1.0f));
    stats.health = stats.maxHealth = health;
    stats.speedFactor = speedFactor;
    obj.add(stats);
    obj.add(Body{10.0f, DirectCollider{SphereCollider{1.0f}}});
    obj.add(Movement{});
    return obj;
  }

  Obj turret(const std::string& name, glm::vec3 at, Turret timers) {
    Obj obj = scene.spawn(name);
    obj.add(Transform{at, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    obj.add(enemyOf(1, turretStrength(1.0f)));
    obj.add(timers);
    // A body in two parts, both in one rigid body: the base around the object's position and the
    // head 2.25 above it. For a turret at height 1.1 the head's centre is at 3.35, so a shot
    // flying at height 3 meets the head.
    MultiCollider shape;
    shape.children.push_back({CylinderCollider{1.0f, 1.0f}, glm::vec3(0.0f)});
    shape.children.push_back({SphereCollider{1.0f}, glm::vec3(0.0f, 2.25f, 0.0f)});
    obj.add(Body{20.0f, shape});
    return obj;
  }

  // The order matters to callers: several tests index this list or compare names, and expect the
  // projectiles in the order they were fired.
  std::vector<Obj> projectiles() { return scene.query<Bullet>(); }

  std::shared_ptr<uint32_t> kills = std::make_shared<uint32_t>(0);
  std::shared_ptr<uint32_t> killTarget = std::make_shared<uint32_t>(50);
  static inline std::unique_ptr<TestEngine> shared;
  // Bound when the fixture is constructed, which gtest does after SetUpTestSuite, so the shared
  // engine exists by then.
  TestEngine& engine = *shared;
  // Declared before the systems and so destroyed after them; the object handles below go before
  // both.
  PlayScene scene{&engine};
  BulletSystem bullets;
  PhysicsSystem physics;
  PlayerController player;
  EnemyController enemies;
  TurretController turrets;
  DidozodiController boss{{"aufpassen", "auwau", "banane", "brecht", "genpool", "orange"}};
  MeshRenderSystem mesh;
  AudioSystem audio{100, 100, silent()};
  ItemSystem items;
  Obj zirirav;
  Obj camera;
  Obj score;
};

TEST_F(ActorsTest, StandingPlayerIsGrounded) {
  EXPECT_TRUE(physics.isGrounded(zirirav));
  // 1.9 is also the height the player was spawned at, so settling may move it by no more than the
  // tolerance.
  EXPECT_NEAR(zirirav.get<Transform>()->position.y, 1.9f, 0.1f);
}

TEST_F(ActorsTest, ShotsWoundAndKillADroneThatCountsAndScores) {
  Obj target = drone("Drone#0", glm::vec3(0.0f, 2.0f, -30.0f), 30.0f);
  // The enemy controller makes the drone's health bar the first time it runs over it, so the cache
  // entry exists after this frame.
  frame();
  Obj bar = enemies.cache.at(target.id).healthbar;
  EXPECT_EQ(bar.name, "Drone#0>healthbar");
  EXPECT_FALSE(bar.get<StaticMesh>()->visible);

  // The fields are speed, damage, lifetime, kind and owner: 12 damage takes the drone from 30 to
  // 18.
  const Bullet shot{100.0f, 12.0f, 3.0f, BULLET_DEFAULT, zirirav};
  bullets.shoot(glm::vec3(0.0f, 2.0f, -25.0f), glm::vec3(0.0f, 0.0f, -1.0f), shot);
  // At 100 units/s a frame of 1/60 s carries the shot about 1.7 units. Ten frames make nearly 17,
  // well over the 4 or so between z = -25 and the near side of the drone.
  frames(10);
  EXPECT_FLOAT_EQ(target.get<Enemy>()->health, 18.0f);
  EXPECT_TRUE(bar.get<StaticMesh>()->visible);
  EXPECT_TRUE(projectiles().empty());
  EXPECT_EQ(*kills, 0u);
  // The bar floats above the drone at width health / maxHealth.
  EXPECT_NEAR(bar.get<Transform>()->scale.x, 0.6f, 1e-5f);
  EXPECT_NEAR(bar.get<Transform>()->position.y - target.get<Transform>()->position.y, 2.0f, 1e-4f);

  bullets.shoot(glm::vec3(0.0f, 2.0f, -25.0f), glm::vec3(0.0f, 0.0f, -1.0f), shot);
  // One unit behind the first, so that the hits come one after the other: 18 to 6, then 6 to -6,
  // which kills. A kill counted twice would show in *kills.
  bullets.shoot(glm::vec3(0.0f, 2.0f, -24.0f), glm::vec3(0.0f, 0.0f, -1.0f), shot);
  const std::vector<std::string> sounds = frames(10);
  // A handle outlives its object: after the kill, get() on it returns null, here for the drone and
  // below for the bar that went with it.
  EXPECT_EQ(target.get<Enemy>(), nullptr);  // killed
  EXPECT_EQ(bar.get<StaticMesh>(), nullptr);
  EXPECT_EQ(*kills, 1u);
  EXPECT_TRUE(contains(sounds, "drone_death"));
  EXPECT_EQ(std::get<UIElement::Text>(score.get<UIElement>()->content).text, "Enemies \"freed\" : 1 / 50");
}

TEST_F(ActorsTest, ALongFrameStillHitsANearDrone) {
  // One 0.2 s frame carries the shot 20 units, from before the drone to beyond it.
  Obj target = drone("Drone#0", glm::vec3(0.0f, 2.0f, -30.0f), 30.0f);
  frame();
  bullets.shoot(glm::vec3(0.0f, 2.0f, -20.0f), glm::vec3(0.0f, 0.0f, -1.0f),
                Bullet{100.0f, 12.0f, 3.0f, BULLET_DEFAULT, zirirav});
  // The shot goes from z = -20 to z = -40 in one move while the drone sits around z = -30. A check
  // at the end point alone would find nothing there, so the hit proves that the whole path is
  // tested.
  frames(1, 0.2f);
  EXPECT_FLOAT_EQ(target.get<Enemy>()->health, 18.0f);
  EXPECT_TRUE(projectiles().empty());
}

TEST_F(ActorsTest, ADroneTouchingThePlayerHurtsItAndBlowsUp) {
  Obj target = drone("Drone#0", glm::vec3(0.0f, 2.0f, -1.9f), 30.0f, 0.7f);
  // Read now, because the drone and its Enemy component are gone after the touch.
  const float damage = target.get<Enemy>()->damage;
  // The steps of frame() are spelled out here so that physics can be left out: the drone stays
  // where it was placed, and the impulse it writes is still in Movement for the checks below.
  scene.flush();
  physics.sync();
  CaptureStdout();
  engine.execute("player-controller");
  engine.execute("enemy-controller");
  const std::vector<std::string> sounds = played(GetCapturedStdout());
  EXPECT_FLOAT_EQ(zirirav.get<Player>()->health, 100.0f - damage);
  // Knock-back 2 x 250 along the horizontal direction from the drone to the player.
  EXPECT_NEAR(zirirav.get<Movement>()->impulse.z, 500.0f, 1e-3f);
  EXPECT_NEAR(zirirav.get<Movement>()->impulse.x, 0.0f, 1e-3f);
  EXPECT_EQ(target.get<Enemy>(), nullptr);
  // Blowing up on the player is not a kill by the player and must not count towards the target.
  EXPECT_EQ(*kills, 0u);
  EXPECT_EQ(sounds, (std::vector<std::string>{"drone_explosion", "zirirav_hit"}));
}

TEST_F(ActorsTest, ADroneOutOfRangeStops) {
  Obj far = drone("Drone#0", glm::vec3(60.0f, 2.0f, 0.0f), 30.0f);
  frame();
  // The push is given to the body after the controller has run once, so the later frames have
  // something to stop. At 5 units/s one frame drifts about 0.08 units, so the 0.2 allowed on the
  // position below leaves room for two frames at most.
  physics.getBody(far)->setLinearVelocity(btVector3(5.0f, 0.0f, 3.0f));
  frames(10);
  const btVector3 v = physics.getBody(far)->getLinearVelocity();
  EXPECT_NEAR(v.length(), 0.0f, 1e-3f);
  EXPECT_NEAR(far.get<Transform>()->position.x, 60.0f, 0.2f);
}

TEST_F(ActorsTest, EveryPickUpHasItsEffect) {
  // Leaves room for the healing to show: 50 plus 20 gives the 70 expected below.
  zirirav.get<Player>()->health = 50.0f;
  frame();  // the item system loads its meshes
  // All three appear on the player itself, so they are picked up without having to fall or be
  // walked to.
  items.createItem(WEAPON_UPGRADE, zirirav.get<Transform>()->position);
  items.createItem(HEALING, zirirav.get<Transform>()->position);
  items.createItem(MOVEMENT_UPGRADE, zirirav.get<Transform>()->position);
  EXPECT_EQ(scene.query<Item>().size(), 3u);
  const std::vector<std::string> sounds = frames(2);
  EXPECT_TRUE(scene.query<Item>().empty());
  EXPECT_FLOAT_EQ(zirirav.get<Player>()->damageFactor, 1.5f);
  EXPECT_FLOAT_EQ(zirirav.get<Player>()->health, 70.0f);
  EXPECT_FLOAT_EQ(zirirav.get<Player>()->speed, 20.0f);
  EXPECT_TRUE(contains(sounds, "damage_up"));
  EXPECT_TRUE(contains(sounds, "healing"));
  EXPECT_TRUE(contains(sounds, "speed_up"));

  // The weapon buff runs out after 10 s, the speed buff after 15 s.
  const std::vector<std::string> later = frames(11 * 20, 0.05f);
  // 220 frames of 0.05 s make 11 s, past the end of the weapon buff but before the end of the
  // speed buff. The speed must therefore still be 20 here.
  EXPECT_EQ(zirirav.get<Player>()->damageFactor, 1.0f);
  EXPECT_FLOAT_EQ(zirirav.get<Player>()->speed, 20.0f);
  EXPECT_TRUE(contains(later, "damage_down"));
  // 5 s more, 16 s in all, which passes the 15 s of the speed buff.
  frames(5 * 20, 0.05f);
  EXPECT_EQ(zirirav.get<Player>()->speed, 10.0f);
}

TEST_F(ActorsTest, PickUpsAreNamedPerKind) {
  frame();
  // Far from the player, so that nothing is picked up. Each kind counts its own numbers: the
  // weapon upgrade comes third and is still #0.
  items.createItem(HEALING, glm::vec3(50.0f, 0.0f, 50.0f));
  items.createItem(HEALING, glm::vec3(60.0f, 0.0f, 50.0f));
  items.createItem(WEAPON_UPGRADE, glm::vec3(70.0f, 0.0f, 50.0f));
  std::vector<std::string> names;
  for (Obj& item : scene.query<Item>()) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Healing#0", "Healing#1", "WeaponUpgrade#0"}));
  // Two seconds to fall to the ground and settle.
  frames(120);
  // Fallen and at rest, upright, spun.
  for (Obj& item : scene.query<Item>()) {
    EXPECT_NEAR(item.get<Transform>()->position.y, 0.6f, 0.45f) << item.name;
  }
}

TEST_F(ActorsTest, ATurretInRangeWithClearSightFiresAtThePlayer) {
  Obj gun = turret("Turret#0", glm::vec3(0.0f, 1.1f, -20.0f), Turret{1.0f, 0.0f, 0.5f});
  // 150 frames of 1/60 s are 2.5 s, which leaves about 1.1 s of flight after the longest wait and
  // the charge.
  const std::vector<std::string> sounds = frames(150);  // up to 0.9 s wait, 0.5 s charge, the flight
  EXPECT_TRUE(contains(sounds, "turret_fire"));
  EXPECT_TRUE(contains(sounds, "zirirav_hit")) << "the shot reaches the player";
  EXPECT_LT(zirirav.get<Player>()->health, 100.0f);
  const TurretControllerCache& entry = turrets.cache.at(gun.id);
  EXPECT_EQ(entry.head.name, "Turret#0>head");
  EXPECT_EQ(entry.laser.name, "Turret#0>laser");
}

TEST_F(ActorsTest, ATurretBehindAWallHoldsFire) {
  turret("Turret#0", glm::vec3(0.0f, 1.1f, -20.0f), Turret{1.0f, 0.0f, 0.5f});
  Obj wall = scene.spawn("wall");
  // Half way between the turret at z = -20 and the player near z = 0, standing across the line of
  // sight.
  wall.add(Transform{glm::vec3(0.0f, 5.0f, -10.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
  wall.add(Body{0.0f, DirectCollider{BoxCollider{glm::vec3(20.0f, 10.0f, 1.0f)}}});
  const std::vector<std::string> sounds = frames(120);
  EXPECT_FALSE(contains(sounds, "turret_fire"));
  // The second check does not depend on the sound log: it looks for a shot still under way.
  EXPECT_TRUE(projectiles().empty());
}

TEST_F(ActorsTest, AHitOnATurretPushesItAndTheKillingHitTakesHeadAndLaser) {
  // Timers far longer than the test, so that no projectile of the turret's own gets in among those
  // counted below.
  Obj gun = turret("Turret#0", glm::vec3(0.0f, 1.1f, -40.0f), Turret{100.0f, 100.0f, 100.0f});
  frame();
  // A copy, not a reference: the controller drops its entry when the turret dies, and the head and
  // laser handles are still needed then to see that both are gone.
  TurretControllerCache entry = turrets.cache.at(gun.id);
  const float health = gun.get<Enemy>()->health;  // 82
  const Bullet shot{100.0f, 40.0f, 3.0f, BULLET_DEFAULT, zirirav};
  bullets.shoot(glm::vec3(0.0f, 3.0f, -33.0f), glm::vec3(0.0f, 0.0f, -1.0f), shot);
  // The shot was spawned after the last frame and has to be flushed in before the bullet system
  // can find it.
  scene.flush();
  // The bullet system runs alone, so no physics step brings gravity or friction to bear on the
  // pushed body before its velocity is read. The loop ends once the shot has hit.
  for (int i = 0; i < 10 && !projectiles().empty(); ++i) engine.execute("bullet");
  EXPECT_FLOAT_EQ(gun.get<Enemy>()->health, health - 40.0f);
  // Pushed along the flight: J = velocity x speed x 0.1 = 10, over a mass of 20.
  EXPECT_NEAR(physics.getBody(gun)->getLinearVelocity().z(), -0.5f, 1e-3f);
  EXPECT_NE(entry.head.get<Transform>(), nullptr);

  bullets.shoot(glm::vec3(0.0f, 3.0f, -33.0f), glm::vec3(0.0f, 0.0f, -1.0f), shot);
  bullets.shoot(glm::vec3(0.0f, 3.0f, -32.0f), glm::vec3(0.0f, 0.0f, -1.0f), shot);
  // 82 - 40 leaves 42, and two more hits give 2 and then -38. Six frames carry the second shot 10
  // units, enough for the 7 or so from z = -32 to the head.
  const std::vector<std::string> sounds = frames(6);
  EXPECT_EQ(gun.get<Enemy>(), nullptr);
  EXPECT_EQ(entry.head.get<Transform>(), nullptr);
  EXPECT_EQ(entry.laser.get<StaticMesh>(), nullptr);
  EXPECT_FALSE(turrets.hasObj(gun));
  EXPECT_TRUE(contains(sounds, "turret_death"));
  EXPECT_EQ(*kills, 1u);
}

TEST_F(ActorsTest, AProjectileLivesItsLifetimeAndMovesBySpeed) {
  // High above the ground and away from every actor, so that the lifetime alone can end the
  // flight.
  bullets.shoot(glm::vec3(0.0f, 50.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f),
                Bullet{100.0f, 1.0f, 3.0f, BULLET_DEFAULT, zirirav});
  ASSERT_EQ(projectiles().size(), 1u);
  Obj shot = projectiles().front();
  EXPECT_EQ(shot.name.rfind("bullet:", 0), 0u);
  frames(1, 0.5f);  // the first frame enters it and moves it
  // 100 units/s over 0.5 s. The same sum gives 250 after the five frames below.
  EXPECT_NEAR(shot.get<Transform>()->position.x, 50.0f, 1e-3f);
  frames(4, 0.5f);  // 2.5 s
  EXPECT_NEAR(shot.get<Transform>()->position.x, 250.0f, 1e-2f);
  frames(1, 0.5f);  // 3.0 s: gone before it moves
  EXPECT_TRUE(projectiles().empty());
}

TEST_F(ActorsTest, ProjectilesAreNumberedOnAndKeepTheirGpuSlices) {
  // The counter runs on through the whole program, so the names depend on the tests run before and
  // are checked relative to its present value.
  const unsigned first = bulletID;
  bullets.shoot(glm::vec3(0.0f, 50.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f),
                Bullet{100.0f, 1.0f, 3.0f, BULLET_DEFAULT, zirirav});
  bullets.shoot(glm::vec3(0.0f, 50.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f),
                Bullet{100.0f, 1.0f, 3.0f, BULLET_MISSILE, zirirav});
  std::vector<std::string> names;
  for (Obj& shot : projectiles()) names.push_back(shot.name);
  EXPECT_EQ(names, (std::vector<std::string>{"bullet:" + std::to_string(first), "bullet:" + std::to_string(first + 1)}));
  frame();
  ASSERT_NE(bullets.storageBuffer.manager, nullptr);
  // One region holds 500 + 100 + 200 matrices of 64 bytes each, 51200 bytes, and there is one
  // region for each of the two frames in flight.
  EXPECT_EQ(engine.renderer->bufferManager->getBuffer(bullets.storageBuffer.id).size, 2u * 51200u);
  // Each frame in flight has its own region.
  EXPECT_EQ(bullets.views.at(BULLET_DEFAULT)[0]->offset, 19200u);
  // The default kind's slice comes last in its region, behind the 300 matrices of the other two
  // kinds: 300 x 64 = 19200. The second slot adds one whole region to that.
  EXPECT_EQ(bullets.views.at(BULLET_DEFAULT)[1]->offset, 51200u + 19200u);
  EXPECT_EQ(bullets.views.at(BULLET_MISSILE)[0]->offset, 0u);
  EXPECT_EQ(bullets.views.at(BULLET_MISSILE)[1]->offset, 51200u);
  EXPECT_EQ(bullets.views.at(BULLET_DEFAULT)[0]->count, 500u);
  // A kind gets its views when projectiles of that kind turn up. No laser was fired in this test,
  // so its entry is missing and at() on it would throw.
  EXPECT_FALSE(bullets.views.count(BULLET_LASER));
  EXPECT_TRUE(engine.renderer->pipelineManager->has("pipeline:bullet:0"));
  EXPECT_TRUE(engine.renderer->pipelineManager->has("pipeline:bullet:2"));
  EXPECT_FALSE(engine.renderer->pipelineManager->has("pipeline:bullet:1"));
}

TEST_F(ActorsTest, AShotAtThePlayerHurtsItAlongItsFlight) {
  frame();
  // Gives the shot an owner other than the player, far behind the place it is fired from.
  Obj shooter = drone("Drone#0", glm::vec3(0.0f, 2.0f, -60.0f));
  frame();
  bullets.shoot(glm::vec3(0.0f, 2.0f, -10.0f), glm::vec3(0.0f, 0.0f, 1.0f),
                Bullet{100.0f, 15.0f, 3.0f, BULLET_DEFAULT, shooter});
  scene.flush();
  physics.sync();
  engine.execute("bullet");  // enters
  // The impulse may already hold something from the frames before, so the test looks at the
  // difference. From here on the bullet system runs alone, so any change comes from the shot.
  const glm::vec3 before = zirirav.get<Movement>()->impulse;
  for (int i = 0; i < 10 && !projectiles().empty(); ++i) engine.execute("bullet");
  EXPECT_FLOAT_EQ(zirirav.get<Player>()->health, 85.0f);
  EXPECT_NEAR(zirirav.get<Movement>()->impulse.z - before.z, 250.0f, 1e-3f);
}

TEST_F(ActorsTest, HealthDisplayFollowsAndIsForgottenWithThePlayer) {
  Obj bar = scene.spawn("player healthbar");
  bar.add(Transform{glm::vec3(100.0f, 80.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(300.0f, 35.0f, 1.0f)});
  Obj text = scene.spawn("player health");
  text.add(Transform{});
  text.add(UIElement{UIElement::BOTTOM_LEFT, UIElement::Text{"100/100", glm::vec4(1.0f)}, false});
  player.healthbars[zirirav.id] = PlayerController::Healthbar{bar, text};

  CaptureStdout();
  // The damage adds up as 100 to 87.5, then 17.5, then 16.5. The warning comes with the step that
  // brings health down low, ahead of that step's hit sound, and is not repeated by the third hit
  // while health stays low.
  player.damage(zirirav, glm::vec3(0.0f), 12.5f);
  player.damage(zirirav, glm::vec3(0.0f), 70.0f);  // 17.5: the warning
  player.damage(zirirav, glm::vec3(0.0f), 1.0f);
  player.heal(zirirav, 20.0f);                     // 36.5: the relief
  const std::vector<std::string> sounds = played(GetCapturedStdout());
  EXPECT_EQ(sounds, (std::vector<std::string>{"zirirav_hit", "zirirav_hurt", "zirirav_hit", "zirirav_hit",
                                              "zirirav_life_up", "healing"}));
  // The width follows the exact health, 36.5% of 300 = 109.5, while the text drops the fraction
  // and shows 36.
  EXPECT_FLOAT_EQ(bar.get<Transform>()->scale.x, 36.5f / 100.0f * 300.0f);
  EXPECT_EQ(bar.get<Transform>()->scale.y, 35.0f);
  EXPECT_EQ(std::get<UIElement::Text>(text.get<UIElement>()->content).text, "36/100");

  // The game ends: the record goes with the player, and a new game's record replaces it.
  player.rocket = bar;
  // No frame follows: the controller has to clear its records during the kill itself. The bar was
  // put in as the rocket just to have a live object there that must be forgotten too.
  scene.kill(zirirav);
  EXPECT_TRUE(player.healthbars.empty());
  EXPECT_EQ(player.rocket.manager, nullptr);
}

TEST_F(ActorsTest, FreeCameraFreezesThePlayerAgainstHarm) {
  camera.get<CameraComp>()->free = true;
  CaptureStdout();
  // The controller notices the free camera in its own update, so a frame has to pass before the
  // calls below meet a frozen player.
  frame();
  player.damage(zirirav, glm::vec3(1.0f, 0.0f, 0.0f), 50.0f);
  player.heal(zirirav, 20.0f);
  player.buffDamage(zirirav, 1.5f, 10.0f);
  const std::string output = GetCapturedStdout();
  EXPECT_NE(output.find("Player is now frozen"), std::string::npos);
  EXPECT_EQ(zirirav.get<Player>()->health, 100.0f);
  EXPECT_EQ(zirirav.get<Player>()->damageFactor, 1.0f);
  camera.get<CameraComp>()->free = false;
  CaptureStdout();
  frame();
  EXPECT_NE(GetCapturedStdout().find("Player was unfrozen"), std::string::npos);
  // Both the mass the controller remembers and the one the body really has must be right after
  // unfreezing: an inverse mass of 0.1 is a mass of 10, a body that moves again.
  EXPECT_FLOAT_EQ(player.cache.at(zirirav.id).mass, 10.0f);
  EXPECT_FLOAT_EQ(physics.getBody(zirirav)->getInvMass(), 0.1f);
}

TEST_F(ActorsTest, ThePlayerWinsAtTheRocketOnlyWithEnoughKills) {
  Obj rocket = scene.spawn("Rocket");
  // Close enough beside the player that the two bodies touch, so the kills alone decide the first
  // two checks.
  rocket.add(Transform{glm::vec3(1.6f, 2.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
  rocket.add(Body{0.0f, DirectCollider{BoxCollider{glm::vec3(2.0f, 4.0f, 2.0f)}}});
  player.rocket = rocket;
  *kills = 49;
  frames(1);
  // 49 of 50 is one short; the next frame, at exactly 50, wins.
  EXPECT_EQ(scene.trigger, "");
  *kills = 50;
  frames(1);
  EXPECT_EQ(scene.trigger, "player_won");

  // Enough kills away from the rocket does not win.
  scene.trigger.clear();
  rocket.get<Transform>()->position.x = 30.0f;
  // The body is moved along with the Transform, so that the rocket is out of reach by either
  // measure and no contact stays behind at the player.
  physics.syncTransformToPhysics(rocket.get<Transform>(), physics.getBody(rocket));
  frames(2);
  EXPECT_EQ(scene.trigger, "");
}

TEST_F(ActorsTest, TheBossFallingOffTheWorldComesBackAbove) {
  Obj didozodi = scene.spawn("DerDidozodi");
  didozodi.add(Transform{glm::vec3(80.0f, 30.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(10.0f)});
  didozodi.add(Body{1000.0f, DirectCollider{SphereCollider{10.0f}}});
  didozodi.add(Enemy{2, Obj{}, 2500.0f, 2500.0f, 1000000.0f, 30.0f});
  didozodi.add(Movement{});
  didozodi.add(Didozodi{});
  frame();
  // Fallen below the world (as the last step wrote it back).
  btTransform low = physics.getBody(didozodi)->getWorldTransform();
  // The position is held in the body, in its motion state and in the Transform. All three are set
  // to the fallen place, so that none of them brings the old one back.
  low.setOrigin(btVector3(80.0f, -20.0f, 5.0f));
  physics.getBody(didozodi)->setWorldTransform(low);
  physics.getBody(didozodi)->getMotionState()->setWorldTransform(low);
  physics.getBody(didozodi)->setLinearVelocity(btVector3(0.0f, -30.0f, 0.0f));
  didozodi.get<Transform>()->position = glm::vec3(80.0f, -20.0f, 5.0f);
  frames(1);
  EXPECT_NEAR(didozodi.get<Transform>()->position.y, 69.0f, 1.0f);
  EXPECT_NEAR(didozodi.get<Transform>()->position.x, 80.0f, 1.0f);
  EXPECT_NEAR(didozodi.get<Transform>()->position.z, 5.0f, 1.0f);
  frames(1);
  // A second frame shows that the body itself was lifted. If the Transform alone had been raised,
  // the next sync would take it down to the body again.
  EXPECT_GT(didozodi.get<Transform>()->position.y, 60.0f);
}

TEST_F(ActorsTest, TheBossTouchHurtsOnceThenRecovers) {
  Obj didozodi = scene.spawn("DerDidozodi");
  didozodi.add(Transform{glm::vec3(0.0f, 10.0f, -8.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(10.0f)});
  didozodi.add(Body{1000.0f, DirectCollider{SphereCollider{10.0f}}});
  didozodi.add(Enemy{2, Obj{}, 2500.0f, 2500.0f, 1000000.0f, 30.0f});
  didozodi.add(Movement{});
  didozodi.add(Didozodi{});
  // The steps by hand again, without physics, so that the touch and its impulse are seen before
  // anything else happens to them.
  scene.flush();
  physics.sync();
  CaptureStdout();
  engine.execute("enemy-controller");
  engine.execute("didozodi-controller");
  const std::vector<std::string> sounds = played(GetCapturedStdout());
  EXPECT_FLOAT_EQ(zirirav.get<Player>()->health, 70.0f);
  EXPECT_NEAR(zirirav.get<Movement>()->impulse.z, 2500.0f, 1e-2f);
  EXPECT_EQ(sounds, (std::vector<std::string>{"drone_explosion", "zirirav_hit"}));
  const DidozodiControllerCache& entry = boss.cache.at(didozodi.id);
  // The touch sets 5 s, and the same update already takes off one frame, the 1/60 s left in
  // deltaTime by settle().
  EXPECT_NEAR(entry.touchCooldown, 5.0f - 1.0f / 60.0f, 1e-5f);  // counted down in the same update
  // Five seconds of recovery: no second touch even though the boss stays close.
  const std::vector<std::string> later = frames(60, 0.05f);
  // 60 frames of 0.05 s are 3 s, which is inside the 5 s of recovery.
  EXPECT_FALSE(contains(later, "drone_explosion"));
}

// The chase turns the boss towards its target every frame. Turning must not move it: the
// boss covers the ground at the speed its body has, whatever the frame time. The physics
// system's steering gain is the square of the mass here, so that the body runs at its wish
// from every frame's start, and the wish is d x speed factor x dt with a factor chosen per
// frame time to ask for the same 0.25 x d in each run. The frame times put the physics
// step's remainder at 0 (1/60 s), at half a step every other frame (1/120 s, 1/24 s).
TEST_F(ActorsTest, TheChasingBossCoversTheGroundAtTheSpeedOfItsBodyAtAnyFrameTime) {
  struct Run {
    float dt;
    float groundSpeed = 0.0f;
    float bodySpeed = 0.0f;
  };
  Run runs[] = {{1.0f / 120.0f}, {1.0f / 60.0f}, {1.0f / 24.0f}};
  for (Run& run : runs) {
    // Each run gets its own scene and its own physics world, so that no contact, velocity or step
    // remainder from one frame time reaches the next.
    PlayScene world{&engine};
    engine.scene = &world;
    PhysicsSystem ownPhysics;
    ownPhysics.initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
    engine.addSystem("physics", &ownPhysics);
    Obj ground = world.spawn("ground");
    ground.add(Transform{glm::vec3(0.0f, -0.5f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    ground.add(Body{0.0f, DirectCollider{BoxCollider{glm::vec3(400.0f, 1.0f, 400.0f)}}});
    Obj target = world.spawn("Zirirav");
    // The target has no body and no controller runs on it, so it holds still and the chase is a
    // straight line along +x.
    target.add(Transform{glm::vec3(0.0f, 1.9f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    target.add(Player{});
    Obj didozodi = world.spawn("DerDidozodi");
    didozodi.add(Transform{glm::vec3(-45.0f, 10.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(10.0f)});
    didozodi.add(Body{1000.0f, DirectCollider{SphereCollider{10.0f}}});
    // The factor undoes the frame time: 30 at 1/120 s, 15 at 1/60 s and 6 at 1/24 s each give 0.25
    // when multiplied by their own dt.
    didozodi.add(Enemy{2, target, 2500.0f, 2500.0f, 0.25f / run.dt, 30.0f});
    Movement steering;
    steering.gain = 1000.0f * 1000.0f;
    didozodi.add(steering);
    didozodi.add(Didozodi{});
    // Only the boss's controller and physics run, in the order of frame(), so nothing else can
    // move or steer it.
    const auto step = [&] {
      engine.deltaTime = run.dt;
      world.flush();
      ownPhysics.sync();
      engine.execute("didozodi-controller");
      engine.execute("physics");
    };
    // A quarter of a second to get going, then half a second measured: both whole numbers
    // of frames and of physics steps.
    const int warmUp = static_cast<int>(std::lround(0.25f / run.dt));
    // 60, 30 and 12 frames for the three runs, after 30, 15 and 6 of warm-up. Rounding is needed
    // because a float quotient may land just below the whole number, and cutting it off would lose
    // a frame.
    const int count = static_cast<int>(std::lround(0.5f / run.dt));
    for (int i = 0; i < warmUp; ++i) step();
    btRigidBody* body = ownPhysics.getBody(didozodi);
    ASSERT_NE(body, nullptr);
    // Taken from the body itself, since Bullet hands its motion state a pose interpolated between
    // steps.
    const btVector3 start = body->getWorldTransform().getOrigin();
    float path = 0.0f;
    for (int i = 0; i < count; ++i) {
      step();
      const btVector3 v = body->getLinearVelocity();
      // Adds up how far the body's own velocity should have carried it. If turning also shifted
      // the boss, the straight distance measured below would differ from this sum.
      path += std::hypot(v.x(), v.z()) * run.dt;
    }
    const btVector3 end = body->getWorldTransform().getOrigin();
    const float seconds = static_cast<float>(count) * run.dt;
    run.groundSpeed = std::hypot(end.x() - start.x(), end.z() - start.z()) / seconds;
    run.bodySpeed = path / seconds;
    std::printf("frame time %.4f s: ground speed %.3f, body speed %.3f units/s\n", run.dt, run.groundSpeed,
                run.bodySpeed);
    // The objects leave while their own physics system is still the registered one. After that the
    // fixture's system and scene go back in, before the local ones are destroyed at the end of
    // this pass.
    world.killAll();
    engine.addSystem("physics", &physics);
    engine.scene = &scene;
  }
  for (const Run& run : runs) {
    EXPECT_NEAR(run.groundSpeed, run.bodySpeed, 0.03f * run.bodySpeed) << "frame time " << run.dt;
    // The middle run, one physics step per frame, serves as the measure for the others. This
    // catches an error that changes both speeds of a run together, which the check above would let
    // through.
    EXPECT_NEAR(run.groundSpeed, runs[1].groundSpeed, 0.03f * runs[1].groundSpeed) << "frame time " << run.dt;
  }
}

TEST_F(ActorsTest, TheBossSpeaksWhenNearAfterItsPause) {
  Obj didozodi = scene.spawn("DerDidozodi");
  didozodi.add(Transform{glm::vec3(0.0f, 12.0f, -20.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(10.0f)});
  didozodi.add(Body{1000.0f, DirectCollider{SphereCollider{10.0f}}});
  didozodi.add(Enemy{2, Obj{}, 2500.0f, 2500.0f, 0.0f, 30.0f});  // no chase
  didozodi.add(Movement{});
  didozodi.add(Didozodi{});
  // Silent for the first 5 s: the sound ID keeps its test binding.
  frames(4 * 20, 0.05f);
  // 80 frames of 0.05 s are 4 s, still inside the pause. The 30 frames that follow bring it to 5.5
  // s, just past it.
  EXPECT_EQ(audio.soundFiles.at("didozodi_attack"), "played:didozodi_attack");
  // Then re-bound to one of the voice files (which exist, so they play).
  frames(30, 0.05f);
  const std::string& file = audio.soundFiles.at("didozodi_attack");
  // The file is picked from several, so only what their names have in common is checked.
  EXPECT_EQ(file.rfind("Riravuv_", 0), 0u) << file;
  EXPECT_EQ(file.substr(file.size() - 4), ".mp3");
}

TEST_F(ActorsTest, HeldFireShootsEveryThirdFrameFromAlternateSides) {
  Input& input = *engine.input;
  input.buttonStates[BTN::B4] = PRESS;
  // The buff turns the player's base damage of 12 into the 18 checked on each shot.
  player.buffDamage(zirirav, 1.5f, 10.0f);
  const std::vector<std::string> sounds = frames(6, 0.05f);
  input.buttonStates[BTN::B4] = RELEASE;
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "zirirav_fire"), 2);
  std::vector<Obj> shots = projectiles();
  // Must stop the test on failure, since the next lines index both shots.
  ASSERT_EQ(shots.size(), 2u);
  // Right (the camera's right is +x) first, then left; both fly on towards the aim point.
  EXPECT_GT(shots[0].get<Transform>()->position.x, 0.5f);
  EXPECT_LT(shots[1].get<Transform>()->position.x, -0.5f);
  for (Obj& shot : shots) {
    EXPECT_FLOAT_EQ(shot.get<Bullet>()->damage, 18.0f);
    EXPECT_EQ(shot.get<Bullet>()->owner.id, zirirav.id);
    EXPECT_EQ(shot.get<Bullet>()->speed, 100.0f);
  }
}

TEST_F(ActorsTest, AimingTakesTheSpreadAwayAndTurnsTheCameraTheShortWay) {
  Input& input = *engine.input;
  frame();  // an aim point without aim
  // A copy, because the firing frame below writes a new aim point into the cache.
  const glm::vec3 aimPoint = player.cache.at(zirirav.id).aimPoint;
  CameraComp& comp = *camera.get<CameraComp>();
  const glm::vec3 eye = camera.get<Transform>()->position;
  const float angle = std::atan2(aimPoint.z - eye.z, aimPoint.x - eye.x);
  // A yaw turned three times round and a little past the aim: the turn is half of that bit.
  comp.yaw = angle + 6.0f * 3.14159265f + 0.2f;
  // The yaw is 6 pi + 0.2 past the aim. With the full turns taken out, 0.2 remains, and half of it
  // is 0.1, so the yaw drops by 0.1 and keeps its three turns. Halving the raw difference would
  // spin the camera by more than 9 radians.
  const float before = comp.yaw;
  input.buttonStates[BTN::B5] = PRESS;
  input.buttonStates[BTN::B4] = PRESS;
  frames(1);
  input.buttonStates.clear();
  EXPECT_NEAR(comp.yaw, before - 0.1f, 1e-3f);
  EXPECT_EQ(comp.followOffset.z, 4.0f);
  EXPECT_EQ(comp.followSmoothing, 100.0f);
  ASSERT_EQ(projectiles().size(), 1u);
  const Movement& flight = *projectiles().front().get<Movement>();
  // The first shot leaves on the camera's right, 2 units from the player. The direction is
  // compared loosely, because the aim point was taken one frame earlier.
  const glm::vec3 muzzle = zirirav.get<Transform>()->position + comp.right * 2.0f;
  EXPECT_NEAR(glm::length(flight.velocity - glm::normalize(aimPoint - muzzle)), 0.0f, 1e-2f);
  EXPECT_NEAR(glm::length(flight.velocity), 1.0f, 1e-5f);  // exact: no spread added
}

TEST_F(ActorsTest, JumpingLiftsThePlayerOnceUntilItLands) {
  Input& input = *engine.input;
  const float ground = zirirav.get<Transform>()->position.y;
  input.buttonStates[BTN::B1] = PRESS;
  frames(1);
  EXPECT_TRUE(player.cache.at(zirirav.id).jumped);
  // The button stays down through these frames as well, so holding it must not stop the jump or
  // spoil it.
  frames(10);
  EXPECT_GT(zirirav.get<Transform>()->position.y, ground + 1.0f);
  input.buttonStates.clear();
  // Four seconds, ample time to come down and settle at the height measured at the start.
  frames(240);
  EXPECT_NEAR(zirirav.get<Transform>()->position.y, ground, 0.1f);
  EXPECT_TRUE(physics.isGrounded(zirirav));
}

TEST_F(ActorsTest, FieldOfViewMovesAHundredthOfTheWayPerFrame) {
  CameraComp& comp = *camera.get<CameraComp>();
  comp.fov = 90.0f;
  // Cleared first, so that finding it set afterwards shows that this frame changed the projection.
  comp.projectionDirty = false;
  frame();
  // The way from 90 to the resting 80 is 10, and a hundredth of that is 0.1.
  EXPECT_NEAR(comp.fov, 89.9f, 1e-4f);
  EXPECT_TRUE(comp.projectionDirty);
}

// Each kind is one instanced draw per primitive of its mesh, with as many instances as it has
// projectiles (up to its slice's 500, 100 or 200), and the model matrices of the frame go into
// that kind's slice of the frame's own region of the storage buffer: the region of the frame
// before still holds that frame's matrices.
TEST_F(ActorsTest, ProjectilesOfEveryKindAreDrawnWithinTheirSlices) {
  // One more kind-0 projectile than its slice holds: the draw takes the first 500.
  const std::map<BulletType, uint32_t> shot = {{BULLET_DEFAULT, 501}, {BULLET_LASER, 3}, {BULLET_MISSILE, 2}};
  for (const auto& [kind, count] : shot) {
    for (uint32_t i = 0; i < count; ++i) {
      // Rows of 20, one height for each kind, all climbing slowly with 30 s to live: none of them
      // hits anything or runs out during the few frames of the test.
      bullets.shoot(glm::vec3(static_cast<float>(i % 20), 60.0f + static_cast<float>(kind), static_cast<float>(i / 20)),
                    glm::vec3(0.0f, 1.0f, 0.0f), Bullet{1.0f, 1.0f, 30.0f, kind, zirirav});
    }
  }
  frame();
  GlobalUniform globals;
  globals.view = glm::lookAt(glm::vec3(0.0f, 60.0f, 40.0f), glm::vec3(0.0f, 60.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  globals.projection = glm::perspective(1.2f, 640.0f / 480.0f, 0.1f, 500.0f);
  mesh.setGlobals(globals);
  Renderer& renderer = *engine.renderer;
  uint32_t draws = 0, instances = 0;
  for (const auto& [kind, count] : shot) {
    const Mesh* model = engine.assetManager->get<Mesh>(bullets.meshes.at(kind).name);
    ASSERT_NE(model, nullptr) << kind;
    const auto primitives = static_cast<uint32_t>(model->primitives.size());
    draws += primitives;
    // The count is cut to what the slice holds. If every mesh had one primitive, this would come
    // to 3 draws and 500 + 3 + 2 = 505 instances.
    instances += primitives * std::min(count, bullets.capacities.at(kind));
  }
  // The matrices each frame drew, by kind in the order of the projectiles, and its slot.
  struct Drawn {
    uint32_t slot;
    std::map<BulletType, std::vector<glm::mat4>> matrices;
  };
  std::vector<Drawn> drawn;
  // With two slots, the third frame writes over the region of the first. So three frames are drawn
  // and the last two compared, whose matrices are both still in the buffer.
  for (int i = 0; i < 3; ++i) {
    frame();
    Context context = beginDrawnFrame(renderer, *engine.window);
    // render() works through the engine's context, which points at a local of this loop and
    // therefore has to be reset before the pass ends.
    engine.context = &context;
    renderer.beginShadowPass();
    renderer.endShadowPass();
    renderer.beginGeometryPass();
    // The counters are compared as a difference, so that only the draws of the render() call below
    // are counted.
    const DrawStats before = renderer.drawStats;
    Drawn now{renderer.frameIndex, {}};
    // Builds the expected lists with the same cut at the slice's capacity, so the 501st default
    // projectile is left out here too.
    for (Obj& projectile : scene.query<Transform, Movement, Bullet>()) {
      std::vector<glm::mat4>& list = now.matrices[projectile.get<Bullet>()->type];
      if (list.size() < bullets.capacities.at(projectile.get<Bullet>()->type)) {
        list.push_back(projectile.get<Transform>()->getMatrix());
      }
    }
    engine.render("bullet", GEOMETRY_PASS);
    EXPECT_EQ(renderer.drawStats.drawCalls - before.drawCalls, draws);
    EXPECT_EQ(renderer.drawStats.instances - before.instances, instances);
    renderer.endGeometryPass();
    renderer.endFrame();
    engine.context = nullptr;
    drawn.push_back(now);
  }
  // The projectiles move between frames, so the two sets of matrices differ. Were both frames to
  // share a region, the older one's comparison would fail.
  ASSERT_NE(drawn[1].slot, drawn[2].slot);
  renderer.waitIdle();
  for (const Drawn& frameDrawn : {drawn[1], drawn[2]}) {
    for (const auto& [kind, matrices] : frameDrawn.matrices) {
      const BufferAccess& view = *bullets.views.at(kind)[frameDrawn.slot];
      EXPECT_EQ(view.offset, frameDrawn.slot * 51200u + bullets::sliceOffset(bullets.capacities, kind));
      const char* mapping = static_cast<const char*>(renderer.bufferManager->getBuffer(view.bufferId).mapping);
      ASSERT_NE(mapping, nullptr);  // the buffer stays mapped
      std::vector<glm::mat4> stored(matrices.size());
      // Read back through the mapping after waitIdle(), when neither frame is still in use by the
      // GPU. The values are copies of the same floats, so exact equality is the right test.
      std::memcpy(stored.data(), mapping + view.offset, matrices.size() * sizeof(glm::mat4));
      for (size_t m = 0; m < matrices.size(); ++m) {
        ASSERT_EQ(stored[m], matrices[m]) << "kind " << kind << ", projectile " << m << ", frame slot " << frameDrawn.slot;
      }
    }
  }
  for (BulletType kind : {BULLET_DEFAULT, BULLET_LASER, BULLET_MISSILE}) {
    EXPECT_TRUE(renderer.pipelineManager->has("pipeline:bullet:" + std::to_string(static_cast<int>(kind))));
  }
}

// A projectile system that goes gives its descriptor sets back to their pool once no frame in
// flight reads them, so that the next one (each test makes one) does not drain it.
TEST_F(ActorsTest, AProjectileSystemThatGoesGivesItsSetsBack) {
  Renderer& renderer = *engine.renderer;
  const DescriptorPool& storage = renderer.descriptorManager->pools.at("pool:single:storage");
  auto emptyFrames = [&] {
    // Three frames are one more than can be in flight, so every slot comes round again and sets
    // waiting for their frame to finish are returned.
    for (int i = 0; i < 3; ++i) {
      Context context = beginDrawnFrame(renderer, *engine.window);
      renderer.beginShadowPass();
      renderer.endShadowPass();
      renderer.beginGeometryPass();
      renderer.endGeometryPass();
      renderer.endFrame();
    }
  };
  emptyFrames();  // what earlier tests' systems gave back is back
  const uint32_t before = storage.sets;
  {
    BulletSystem other;
    engine.addSystem("bullet", &other);
    other.shoot(glm::vec3(0.0f, 60.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f),
                Bullet{1.0f, 1.0f, 30.0f, BULLET_LASER, zirirav});
    frame();
    EXPECT_EQ(storage.sets, before + kFramesInFlight) << "a set per frame in flight for the kind";
    // The fixture's system has to be back under the name before the inner one is destroyed, or the
    // engine would keep a pointer to a dead object.
    engine.addSystem("bullet", &bullets);
  }
  emptyFrames();
  EXPECT_EQ(storage.sets, before);
}

TEST_F(ActorsTest, ARecoveringBossOutOfReachStops) {
  Obj didozodi = scene.spawn("DerDidozodi");
  didozodi.add(Transform{glm::vec3(70.0f, 10.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(10.0f)});
  didozodi.add(Body{1000.0f, DirectCollider{SphereCollider{10.0f}}});
  didozodi.add(Enemy{2, Obj{}, 2500.0f, 2500.0f, 1000000.0f, 30.0f});
  didozodi.add(Movement{});
  didozodi.add(Didozodi{});
  frame();
  // The entry is made by the controller's first run, so a frame must come before this at().
  // Setting the recovery by hand saves staging a touch.
  boss.cache.at(didozodi.id).touchCooldown = 5.0f;
  physics.getBody(didozodi)->setLinearVelocity(btVector3(20.0f, 0.0f, 0.0f));
  frames(10);
  const btVector3 v = physics.getBody(didozodi)->getLinearVelocity();
  // The vertical speed is left out: stopping concerns movement over the ground, and gravity still
  // acts.
  EXPECT_NEAR(v.x(), 0.0f, 1e-3f);
  EXPECT_NEAR(v.z(), 0.0f, 1e-3f);
  // Chasing again, it is steered from where it is, also from afar.
  boss.cache.at(didozodi.id).touchCooldown = 0.0f;
  frames(30);
  // The boss stands at x = 70 with the player near 0, so a chase shows as a negative x velocity.
  EXPECT_LT(physics.getBody(didozodi)->getLinearVelocity().x(), -5.0f);
}

TEST_F(ActorsTest, TheBossDiesWithItsFarewellAndFiveBatchesOfPickUps) {
  Obj didozodi = scene.spawn("DerDidozodi");
  didozodi.add(Transform{glm::vec3(0.0f, 10.0f, -40.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(10.0f)});
  didozodi.add(Body{1000.0f, DirectCollider{SphereCollider{10.0f}}});
  // Health 10 of 2500, so that a single hit of 12 kills; speed factor 0 keeps the boss from
  // chasing.
  didozodi.add(Enemy{2, Obj{}, 2500.0f, 10.0f, 0.0f, 30.0f});
  didozodi.add(Movement{});
  didozodi.add(Didozodi{});
  frame();
  EXPECT_EQ(enemies.cache.at(didozodi.id).healthbar.name, "DerDidozodi>healthbar");
  // Read before the shot, because the Transform goes with the boss and the drops are measured from
  // here.
  const glm::vec3 at = didozodi.get<Transform>()->position;
  bullets.shoot(glm::vec3(0.0f, 10.0f, -20.0f), glm::vec3(0.0f, 0.0f, -1.0f),
                Bullet{100.0f, 12.0f, 3.0f, BULLET_DEFAULT, zirirav});
  CaptureStdout();
  scene.flush();
  // With the bullet system alone, neither physics nor the item system touches the drops, so they
  // are still exactly where they were spawned.
  for (int i = 0; i < 10 && !projectiles().empty(); ++i) engine.execute("bullet");
  const std::vector<std::string> sounds = played(GetCapturedStdout());
  scene.flush();
  EXPECT_EQ(didozodi.get<Enemy>(), nullptr);
  EXPECT_TRUE(contains(sounds, "didozodi_left"));
  EXPECT_EQ(*kills, 1u);
  std::vector<Obj> drops = scene.query<Item>();
  // Five batches of three, and one more if the chance drop of an ordinary kill came up as well.
  ASSERT_TRUE(drops.size() == 15u || drops.size() == 16u) << drops.size();
  // Skips that extra drop, so that index i - first lines up with the batches, whose kinds repeat
  // every three.
  const size_t first = drops.size() - 15;  // a chance drop comes before the batches
  for (size_t i = first; i < drops.size(); ++i) {
    const glm::vec3 p = drops[i].get<Transform>()->position;
    EXPECT_LE(std::abs(p.x - at.x), 5.0f + 1e-4f);
    EXPECT_LE(std::abs(p.z - at.z), 5.0f + 1e-4f);
    EXPECT_NEAR(p.y, at.y + 1.0f, 1e-4f);
    EXPECT_EQ(drops[i].get<Item>()->type, enemies::kBossBatch[(i - first) % 3]);
  }
}

TEST_F(ActorsTest, APickUpTouchedWhileFrozenGoesWithoutEffect) {
  camera.get<CameraComp>()->free = true;
  zirirav.get<Player>()->health = 50.0f;
  // The frame freezes the player before the pick-up is made; without it the healing could still
  // take effect.
  frame();
  items.createItem(HEALING, zirirav.get<Transform>()->position);
  const std::vector<std::string> sounds = frames(2);
  EXPECT_TRUE(scene.query<Item>().empty());
  EXPECT_EQ(zirirav.get<Player>()->health, 50.0f);
  EXPECT_FALSE(contains(sounds, "healing"));
}

}  // namespace
