// How the player and the drones are steered, one controller update at a time: the velocity
// the player controller writes for the physics system, the body's turn and lean, the friction
// switch, the turn of the camera towards the rocket, the drones' chase and facing and the
// enemies' health bars turning to the camera. Real Bullet bodies, the real player model from
// the repository's files and the real miniaudio engine (no device), under the test's Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Mesh.h"
#include "engine/platform/Input.h"
#include "engine/runtime/Scene.h"
#include "engine/systems/Components.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "game/Components.h"
#include "game/controllers/EnemyController.h"
#include "game/controllers/PlayerController.h"
#include "game/systems/BulletSystem.h"
#include "tests/game/ActorSpawns.h"
#include "tests/systems/TestEngine.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr glm::vec3 kUp(0.0f, 1.0f, 0.0f);

struct PlayScene : ActiveScene {
  explicit PlayScene(Engine* engine) : ActiveScene(engine) {}
  void init() override {}
  void update(float) override {}
  void draw(Context&, RenderPassStage) override {}
};

AudioOutput silent() { return AudioOutput{AudioOutput::offline, 1, 48000}; }

std::string text(glm::vec3 v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Angle in radians between two directions.
float angleBetween(glm::vec3 a, glm::vec3 b) {
  return std::acos(std::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0f, 1.0f));
}

class ActorMotionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { shared = std::make_unique<TestEngine>(); }
  static void TearDownTestSuite() { shared.reset(); }

  void SetUp() override {
    engine.scene = &scene;
    engine.currentTime = 100.0;
    engine.deltaTime = 1.0 / 60.0;
    physics.initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
    engine.addSystem("bullet", &bullets);
    engine.addSystem("physics", &physics);
    engine.addSystem("player-controller", &player);
    engine.addSystem("enemy-controller", &enemies);
    engine.addSystem("audio", &audio);
    AssetManager& assets = *engine.assetManager;
    AssetHandle<Library> library = assets.load<Library>("assets", "assets/meshes/assets.glb");
    ASSERT_NE(library.manager, nullptr);
    ASSERT_NE(assets.load<Mesh>("HealthbarMesh", library, "Plane").manager, nullptr);

    zirirav = spawnTestRobot(scene, 2.0f);
    camera = spawnTestCamera(scene, 5.0f);
  }

  void TearDown() override {
    engine.input->buttonStates.clear();
    engine.renderer->waitIdle();
    engine.systems.clear();
    engine.scene = nullptr;
  }

  // One run of a controller over what the scene holds now, as a frame runs it.
  void run(const char* system) {
    scene.flush();
    physics.sync();
    engine.execute(system);
  }

  // The player's controls for the next update; what the intent system copies.
  void steer(float horizontal, float vertical) {
    zirirav.get<Control>()->horizontal = horizontal;
    zirirav.get<Control>()->vertical = vertical;
  }

  Obj enemy(const std::string& name, int32_t type, glm::vec3 at, float health, float speedFactor = 0.0f) {
    Obj obj = scene.spawn(name);
    obj.add(Transform{at, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    obj.add(Enemy{type, zirirav, 40.0f, health, speedFactor, 30.0f});
    return obj;
  }

  static inline std::unique_ptr<TestEngine> shared;
  TestEngine& engine = *shared;
  PlayScene scene{&engine};
  BulletSystem bullets;
  PhysicsSystem physics;
  PlayerController player;
  EnemyController enemies;
  AudioSystem audio{100, 100, silent()};
  Obj zirirav;
  Obj camera;
};

// The player runs along its wish direction at its speed; the vertical speed that physics
// gave the body last step stays, so that running never stops a fall or a jump. Forward is
// Movement::direction (here -z), right is +x. Standing still the body grips the ground with
// friction 2; running it slides without.
TEST_F(ActorMotionTest, ThePlayerRunsAtItsSpeedKeepingItsVerticalSpeedAndGripsOnlyStanding) {
  struct Case {
    const char* what;
    float horizontal, vertical;
    bool aiming;
    glm::vec3 velocity;  // x and z; y is the vertical speed given before
    float friction;
  };
  const float diagonal = 10.0f / std::sqrt(2.0f);
  const Case cases[] = {
      {"forward", 0.0f, 1.0f, false, {0.0f, 0.0f, -10.0f}, 0.0f},
      {"backward", 0.0f, -1.0f, false, {0.0f, 0.0f, 10.0f}, 0.0f},
      {"right", 1.0f, 0.0f, false, {10.0f, 0.0f, 0.0f}, 0.0f},
      {"left, half the stick", -0.5f, 0.0f, false, {-5.0f, 0.0f, 0.0f}, 0.0f},
      {"forward and right, no faster", 1.0f, 1.0f, false, {diagonal, 0.0f, -diagonal}, 0.0f},
      {"forward while aiming", 0.0f, 1.0f, true, {0.0f, 0.0f, -7.5f}, 0.0f},
      {"standing", 0.0f, 0.0f, false, {0.0f, 0.0f, 0.0f}, 2.0f},
  };
  run("player-controller");  // enters the player
  btRigidBody* body = physics.getBody(zirirav);
  ASSERT_NE(body, nullptr);
  for (const Case& c : cases) {
    for (float fall : {-7.25f, 0.0f, 3.5f}) {
      engine.input->buttonStates[BTN::B5] = c.aiming ? PRESS : RELEASE;
      steer(c.horizontal, c.vertical);
      // The body's velocity reaches Movement::velocity as physics syncs it.
      body->setLinearVelocity(btVector3(4.0f, fall, -6.0f));
      run("player-controller");
      const Movement& movement = *zirirav.get<Movement>();
      const glm::vec3 expected(c.velocity.x, fall, c.velocity.z);
      EXPECT_NEAR(glm::length(movement.velocity - expected), 0.0f, 1e-4f)
          << c.what << ", vertical speed " << fall << ": " << text(movement.velocity);
      EXPECT_EQ(body->getFriction(), c.friction) << c.what;
    }
  }
  // A stick pushed past the rim is read back at length 1.
  steer(0.8f, 0.9f);
  run("player-controller");
  const Control& control = *zirirav.get<Control>();
  EXPECT_NEAR(std::hypot(control.horizontal, control.vertical), 1.0f, 1e-5f);
  EXPECT_NEAR(control.horizontal / control.vertical, 0.8f / 0.9f, 1e-5f);
}

// The model stands with its +z axis up and looks along its +y axis: the body turns to look
// where the player runs, a tenth of a second's frame time taking it all the way (longer
// frames no further), shorter frames that share of the way. While a dash is under way the
// body leans 65 degrees about its own side axis, which stays level. Standing, it keeps the
// last way it looked.
TEST_F(ActorMotionTest, TheBodyTurnsTowardsTheWayItRunsAndLeansWhileDashing) {
  run("player-controller");
  Transform& transform = *zirirav.get<Transform>();
  const auto looks = [&] { return transform.rotation * glm::vec3(0.0f, 1.0f, 0.0f); };
  const auto upright = [&] { return transform.rotation * glm::vec3(0.0f, 0.0f, 1.0f); };
  const auto side = [&] { return transform.rotation * glm::vec3(1.0f, 0.0f, 0.0f); };

  struct Turn {
    const char* what;
    float horizontal, vertical;
    glm::vec3 way;
  };
  const Turn turns[] = {
      {"right", 1.0f, 0.0f, {1.0f, 0.0f, 0.0f}},
      {"backward", 0.0f, -1.0f, {0.0f, 0.0f, 1.0f}},
      {"forward and left", -1.0f, 1.0f, {-1.0f, 0.0f, -1.0f}},
  };
  for (const Turn& t : turns) {
    engine.deltaTime = 0.1;
    steer(t.horizontal, t.vertical);
    run("player-controller");
    EXPECT_NEAR(angleBetween(looks(), t.way), 0.0f, 1e-3f) << t.what << ": " << text(looks());
    EXPECT_NEAR(angleBetween(upright(), kUp), 0.0f, 1e-3f) << t.what << ": " << text(upright());
  }
  // Standing still, the last way is kept.
  steer(0.0f, 0.0f);
  run("player-controller");
  EXPECT_NEAR(angleBetween(looks(), glm::vec3(-1.0f, 0.0f, -1.0f)), 0.0f, 1e-3f) << text(looks());

  // From looking forward (-z) to the right (+x), a quarter turn: the frame time x 10 of it,
  // at most all of it.
  struct Share {
    double frameTime;
    float share;
  };
  for (const Share& s : {Share{1.0 / 60.0, 1.0f / 6.0f}, Share{0.05, 0.5f}, Share{0.5, 1.0f}}) {
    engine.deltaTime = 1.0;
    steer(0.0f, 1.0f);
    run("player-controller");
    ASSERT_NEAR(angleBetween(looks(), glm::vec3(0.0f, 0.0f, -1.0f)), 0.0f, 1e-3f);
    engine.deltaTime = s.frameTime;
    steer(1.0f, 0.0f);
    run("player-controller");
    const glm::vec3 expected(std::sin(s.share * kPi / 2.0f), 0.0f, -std::cos(s.share * kPi / 2.0f));
    EXPECT_NEAR(angleBetween(looks(), expected), 0.0f, 1e-3f) << "frame time " << s.frameTime << ": " << text(looks());
  }

  // A dash to the right: the body leans, its side axis level and across the way it runs.
  engine.deltaTime = 0.1;
  engine.currentTime += 10.0;
  steer(1.0f, 0.0f);
  engine.input->buttonStates[BTN::B2] = PRESS;
  run("player-controller");
  ASSERT_TRUE(player.cache.at(zirirav.id).dashHeld);
  EXPECT_NEAR(angleBetween(upright(), kUp), glm::radians(65.0f), 1e-3f) << text(upright());
  EXPECT_NEAR(side().y, 0.0f, 1e-4f) << text(side());
  EXPECT_NEAR(glm::dot(side(), glm::vec3(1.0f, 0.0f, 0.0f)), 0.0f, 1e-4f) << text(side());
  // The lean is about the side axis alone: the axes stay in the vertical plane of the run.
  EXPECT_NEAR(upright().z, 0.0f, 1e-4f) << text(upright());
  EXPECT_NEAR(looks().z, 0.0f, 1e-4f) << text(looks());
  // Released: upright again.
  engine.input->buttonStates[BTN::B2] = RELEASE;
  engine.currentTime += 1.0;
  run("player-controller");
  EXPECT_FALSE(player.cache.at(zirirav.id).dashHeld);
  EXPECT_NEAR(angleBetween(upright(), kUp), 0.0f, 1e-3f) << text(upright());
  EXPECT_NEAR(angleBetween(looks(), glm::vec3(1.0f, 0.0f, 0.0f)), 0.0f, 1e-3f) << text(looks());
}

// While H is held, every frame turns the camera's yaw half the way to the rocket's bearing
// from the player (measured in the xz plane, atan2(z, x)), the short way round; without H
// the yaw stays where it is.
TEST_F(ActorMotionTest, HoldingHTurnsTheCameraHalfwayToTheRocketEachFrame) {
  Obj rocket = scene.spawn("Rocket");
  rocket.add(Transform{glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
  player.rocket = rocket;
  CameraComp& comp = *camera.get<CameraComp>();
  struct Case {
    const char* what;
    glm::vec3 rocket;  // relative to the player
    float yaw;
    float expected;
  };
  const float bearing = std::atan2(30.0f, 10.0f);
  const Case cases[] = {
      {"ahead to the side", {10.0f, 5.0f, 30.0f}, 0.2f, 0.2f + (bearing - 0.2f) * 0.5f},
      {"along -z", {0.0f, -3.0f, -80.0f}, 0.0f, -kPi / 4.0f},
      {"across the seam at pi", {-50.0f, 0.0f, -1.0f}, 3.0f, 3.0f + (std::atan2(-1.0f, -50.0f) + 2.0f * kPi - 3.0f) * 0.5f},
      {"a yaw wound up by two turns", {0.0f, 0.0f, 40.0f}, 4.0f * kPi + 1.0f, 4.0f * kPi + 1.0f + (kPi / 2.0f - 1.0f) * 0.5f},
  };
  run("player-controller");
  const glm::vec3 at = zirirav.get<Transform>()->position;
  for (const Case& c : cases) {
    rocket.get<Transform>()->position = at + c.rocket;
    comp.yaw = c.yaw;
    engine.input->buttonStates[BTN::B7] = RELEASE;
    run("player-controller");
    EXPECT_EQ(comp.yaw, c.yaw) << c.what << ": without H";
    engine.input->buttonStates[BTN::B7] = PRESS;
    run("player-controller");
    EXPECT_NEAR(comp.yaw, c.expected, 1e-4f) << c.what;
  }
  // Held on, the yaw closes in on the bearing.
  rocket.get<Transform>()->position = at + glm::vec3(10.0f, 0.0f, 30.0f);
  comp.yaw = 0.0f;
  for (int i = 0; i < 20; ++i) run("player-controller");
  EXPECT_NEAR(comp.yaw, bearing, 1e-4f);
}

// A drone within 50 units of its target flies at (d + (0, 2, 0)) x its speed factor, d the
// way from the drone to the target, and faces along d (its -z axis on d); farther off it
// stops and keeps the way it faced.
TEST_F(ActorMotionTest, ADroneChasesTowardsAPointAboveItsTargetFacingIt) {
  struct Case {
    const char* what;
    glm::vec3 offset;  // of the drone from the player
    float speedFactor;
    bool chases;
  };
  const Case cases[] = {
      {"ahead and above", {3.0f, 8.0f, -12.0f}, 0.7f, true},
      {"behind and below", {-20.0f, -4.0f, 25.0f}, 1.4f, true},
      {"right above", {0.5f, 10.0f, 0.0f}, 0.9f, true},
      {"exactly 50 away", {30.0f, 0.0f, 40.0f}, 0.7f, true},
      {"just beyond 50", {30.0f, 0.0f, 40.01f}, 0.7f, false},
  };
  const glm::vec3 target = zirirav.get<Transform>()->position;
  int n = 0;
  for (const Case& c : cases) {
    Obj drone = enemy("Drone#" + std::to_string(n++), 0, target + c.offset, 40.0f, c.speedFactor);
    const glm::quat facing = glm::angleAxis(0.3f, glm::vec3(0.0f, 1.0f, 0.0f));
    drone.get<Transform>()->rotation = facing;
    drone.add(Body{10.0f, DirectCollider{SphereCollider{1.0f}}});
    drone.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(9.0f)});
    run("enemy-controller");
    const glm::vec3 d = target - drone.get<Transform>()->position;
    const glm::vec3 velocity = drone.get<Movement>()->velocity;
    if (c.chases) {
      EXPECT_NEAR(glm::length(velocity - (d + glm::vec3(0.0f, 2.0f, 0.0f)) * c.speedFactor), 0.0f, 1e-4f)
          << c.what << ": " << text(velocity);
      const glm::vec3 front = drone.get<Transform>()->rotation * glm::vec3(0.0f, 0.0f, -1.0f);
      EXPECT_NEAR(angleBetween(front, d), 0.0f, 1e-3f) << c.what << ": " << text(front);
      const glm::vec3 side = drone.get<Transform>()->rotation * glm::vec3(1.0f, 0.0f, 0.0f);
      EXPECT_NEAR(side.y, 0.0f, 1e-4f) << c.what << ": level, " << text(side);
    } else {
      EXPECT_EQ(velocity, glm::vec3(0.0f)) << c.what;
      EXPECT_EQ(drone.get<Transform>()->rotation, facing) << c.what;
    }
    scene.kill(enemies.cache.at(drone.id).healthbar);
    scene.kill(drone);
  }
}

// A damaged enemy's bar floats above it (2 units for a drone, 4 for a turret, 15 for the
// boss), as wide as the health left (the boss's ten times larger) and turned so that its -z
// axis points at the camera, wherever the camera is; a bar at full health is left alone.
TEST_F(ActorMotionTest, AHealthBarFloatsAboveItsEnemyTurnedToTheCamera) {
  struct Case {
    const char* what;
    int32_t type;
    glm::vec3 at;
    glm::vec3 eye;
    float height;
    glm::vec3 scale;
  };
  const Case cases[] = {
      {"drone, camera behind the player", 0, {5.0f, 4.0f, -30.0f}, {0.0f, 6.0f, 12.0f}, 2.0f, {0.25f, 1.0f, 1.0f}},
      {"drone, camera off to the side and low", 0, {-20.0f, 9.0f, 3.0f}, {30.0f, 1.0f, -2.0f}, 2.0f, {0.25f, 1.0f, 1.0f}},
      {"turret, camera beyond it", 1, {10.0f, 0.0f, -40.0f}, {12.0f, 3.0f, -70.0f}, 4.0f, {0.25f, 1.0f, 1.0f}},
      {"boss, camera high above", 2, {0.0f, 10.0f, -60.0f}, {5.0f, 80.0f, -50.0f}, 15.0f, {2.5f, 10.0f, 10.0f}},
  };
  int n = 0;
  for (const Case& c : cases) {
    camera.get<Transform>()->position = c.eye;
    Obj foe = enemy("Enemy#" + std::to_string(n++), c.type, c.at, 10.0f);
    run("enemy-controller");
    const Transform& bar = *enemies.cache.at(foe.id).healthbar.get<Transform>();
    EXPECT_NEAR(glm::length(bar.position - (c.at + glm::vec3(0.0f, c.height, 0.0f))), 0.0f, 1e-4f)
        << c.what << ": " << text(bar.position);
    EXPECT_NEAR(glm::length(bar.scale - c.scale), 0.0f, 1e-5f) << c.what << ": " << text(bar.scale);
    const glm::vec3 front = bar.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    EXPECT_NEAR(angleBetween(front, c.eye - bar.position), 0.0f, 1e-3f) << c.what << ": " << text(front);
    const glm::vec3 side = bar.rotation * glm::vec3(1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(side.y, 0.0f, 1e-4f) << c.what << ": the bar stays level, " << text(side);
    // The camera moves on: the bar follows it.
    camera.get<Transform>()->position = c.eye + glm::vec3(7.0f, 2.0f, -5.0f);
    run("enemy-controller");
    EXPECT_NEAR(angleBetween(bar.rotation * glm::vec3(0.0f, 0.0f, -1.0f),
                             camera.get<Transform>()->position - bar.position),
                0.0f, 1e-3f)
        << c.what << ": after the camera moved";
  }
  // At full health the bar stays where enter put it.
  Obj whole = enemy("Enemy#whole", 0, glm::vec3(8.0f, 3.0f, -8.0f), 40.0f);
  run("enemy-controller");
  const Transform& bar = *enemies.cache.at(whole.id).healthbar.get<Transform>();
  EXPECT_EQ(bar.position, glm::vec3(0.0f));
  EXPECT_EQ(bar.rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
}

}  // namespace
