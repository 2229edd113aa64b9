/*
 * Checks the physics system against a real Bullet world: steering, sleep, shapes, read-back of
 * poses, ray casts, ground probes, release of bodies and the frustum query. Tests spawn entities
 * with a transform and a body description, then let a run flush the scene and execute the physics,
 * which is when the bodies come into being. Bodies can therefore be looked up and altered only
 * after a first run. A run with a time step of zero makes bodies and applies steering without
 * moving anything, so many expected values are exact sums rather than results of a simulation.
 */
#include "engine/systems/physics/PhysicsSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/Camera.h"
#include "engine/runtime/Scene.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Filter group and mask given to the ray casts below. Bullet lets a ray meet a body only when each
// side's group passes the other side's mask.
constexpr int kGroup = 32;
constexpr int kMask = 3;

// A physics world of its own and a scene without an engine (nothing here kills through the
// scene, so the scene never needs one).
class PhysicsTest : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with an empty world and
  // scene. Entity ids start over as well, which the test about id zero depends on.
  void SetUp() override { physics.initBullet(glm::vec3(0.0f, -4.905f, 0.0f)); }

  // Only describes the body; Bullet knows nothing of it until run is called. A mass of zero makes
  // the body static. The default rotation is the identity, as glm's constructor takes w first.
  Obj spawn(const std::string& name, glm::vec3 position, float mass, Collider collider,
            glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3 scale = glm::vec3(1.0f)) {
    Obj obj = scene.spawn(name);
    obj.add(Transform{position, rotation, scale});
    obj.add(Body{mass, std::move(collider)});
    return obj;
  }

  // The flush comes first so that entities spawned since the last run are part of the scene when
  // the physics walks over it.
  void run(float dt) {
    scene.flush();
    physics.execute(&scene, dt);
  }

  // Sizes are full edge lengths: a box of size 2 reaches 1 to each side of its centre.
  static Collider box(glm::vec3 size) { return DirectCollider{BoxCollider{size}}; }
  static Collider sphere(float radius) { return DirectCollider{SphereCollider{radius}}; }
  // The height is the middle part between the two round caps, so capsule(1, 1.8) reaches 0.9 + 1 =
  // 1.9 from its centre.
  static Collider capsule(float radius, float height) { return DirectCollider{CapsuleCollider{radius, height}}; }

  Scene scene{nullptr};
  PhysicsSystem physics;
};

glm::vec3 velocityOf(btRigidBody* body) {
  const btVector3 v = body->getLinearVelocity();
  return {v.x(), v.y(), v.z()};
}

// Mass counts twice: the steering impulse is the gap times gain over mass, and Bullet divides an
// impulse by mass again to get a change of velocity. For mass 2 and gain 1 that is 10 * 1 / 4 =
// 2.5. A body of mass 0 is static and stays at rest.
TEST_F(PhysicsTest, SteeringClosesGainOverMassSquaredOfTheGapPerRun) {
  physics.world->setGravity(btVector3(0.0f, 0.0f, 0.0f));
  struct Case {
    float mass;
    float gain;
    float expectedX;
  };
  // wanted velocity (10, 0, 0) from rest: velocity after one run = 10 * gain / mass^2
  const Case cases[] = {{10.0f, 10.0f, 1.0f}, {1.0f, 1.0f, 10.0f}, {2.0f, 1.0f, 2.5f}, {0.0f, 10.0f, 0.0f}};
  int i = 0;
  // Bodies of earlier cases stay in the world and are steered again by later runs, so each is
  // checked right after its own first run. They stand 10 apart and cannot touch.
  for (const Case& c : cases) {
    Obj obj = spawn("steered" + std::to_string(i), glm::vec3(static_cast<float>(i) * 10.0f, 0.0f, 0.0f), c.mass,
                    sphere(0.5f));
    // Second comes the wanted velocity, third the one-off impulse, then the gain.
    obj.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(10.0f, 0.0f, 0.0f), glm::vec3(0.0f), c.gain, false});
    run(0.0f);  // no world step: only the steering impulses act
    EXPECT_NEAR(velocityOf(physics.getBody(obj)).x, c.expectedX, 1e-5f) << "mass " << c.mass << " gain " << c.gain;
    ++i;
  }
}

TEST_F(PhysicsTest, ImpulseIsAppliedOnceAndCleared) {
  physics.world->setGravity(btVector3(0.0f, 0.0f, 0.0f));
  Obj obj = spawn("pushed", glm::vec3(0.0f), 2.0f, sphere(0.5f));
  obj.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f), glm::vec3(0.0f, 6.0f, 0.0f), 1.0f, false});
  run(0.0f);
  // the steering impulse first pulls towards (0,0,0) from rest (nothing), then +impulse / mass
  EXPECT_NEAR(velocityOf(physics.getBody(obj)).y, 3.0f, 1e-5f);
  EXPECT_EQ(obj.get<Movement>()->impulse, glm::vec3(0.0f));
  // The impulse is zero by now, so another 3 would betray a second application. The body is not
  // braked towards its wanted velocity of zero either: one steering run at gain 1 and mass 2 would
  // close a quarter of the gap and leave 2.25.
  run(0.0f);
  EXPECT_NEAR(velocityOf(physics.getBody(obj)).y, 3.0f, 1e-5f) << "the impulse must not be applied again";
}

// The limit is 0.01 and lies outside the sleeping range. With both its wanted velocity and its
// impulse at 0.0099 the first body may sleep and nothing is applied, while exactly 0.01 still
// counts as a wish to move.
TEST_F(PhysicsTest, SleepThresholdAndWakingUp) {
  physics.world->setGravity(btVector3(0.0f, 0.0f, 0.0f));
  Obj slow = spawn("slow", glm::vec3(0.0f), 1.0f, sphere(0.5f));
  slow.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0099f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0099f, 0.0f),
                    1.0f, false});
  Obj exact = spawn("exact", glm::vec3(5.0f, 0.0f, 0.0f), 1.0f, sphere(0.5f));
  exact.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.01f, 0.0f, 0.0f), glm::vec3(0.0f), 1.0f, false});
  Obj sleeper = spawn("sleeper", glm::vec3(10.0f, 0.0f, 0.0f), 1.0f, sphere(0.5f));
  sleeper.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f), glm::vec3(0.0f), 1.0f, false});
  run(0.0f);
  // Forced to sleep by hand, as Bullet would do with a resting island. An impulse alone does not
  // wake a Bullet body, so the new wish must also set the state back to active.
  physics.getBody(sleeper)->setActivationState(ISLAND_SLEEPING);
  sleeper.get<Movement>()->velocity = glm::vec3(0.0f, 0.0f, 0.5f);
  run(0.0f);

  EXPECT_EQ(physics.getBody(slow)->getActivationState(), WANTS_DEACTIVATION);
  EXPECT_EQ(slow.get<Movement>()->impulse, glm::vec3(0.0f, 0.0099f, 0.0f)) << "a sleeping wish keeps the impulse";
  EXPECT_FLOAT_EQ(velocityOf(physics.getBody(slow)).x, 0.0f);
  EXPECT_GT(velocityOf(physics.getBody(exact)).x, 0.0f) << "a velocity of exactly 0.01 is steered";
  EXPECT_EQ(physics.getBody(sleeper)->getActivationState(), ACTIVE_TAG);
  EXPECT_NEAR(velocityOf(physics.getBody(sleeper)).z, 0.5f, 1e-5f);
}

// The slab's centre is at -0.5 and its half height is 0.5, so its top is at y 0 and a ball of
// radius 0.5 rests with its centre at 0.5. The 600 runs cover 10 seconds; the fall of 2.5 takes
// about one of them, leaving time for bounces to settle.
TEST_F(PhysicsTest, SphereComesToRestOnABox) {
  spawn("ground", glm::vec3(0.0f, -0.5f, 0.0f), 0.0f, box(glm::vec3(20.0f, 1.0f, 20.0f)));
  Obj ball = spawn("ball", glm::vec3(0.0f, 3.0f, 0.0f), 1.0f, sphere(0.5f));
  for (int i = 0; i < 600; ++i) run(1.0f / 60.0f);
  const Transform* t = ball.get<Transform>();
  EXPECT_NEAR(t->position.y, 0.5f, 0.02f);
  EXPECT_NEAR(t->position.x, 0.0f, 1e-3f);
  EXPECT_NEAR(t->position.z, 0.0f, 1e-3f);
}

TEST_F(PhysicsTest, StaticBoxIsPlacedAtItsTransformWithHalfExtents) {
  const glm::quat turned = glm::angleAxis(0.5f, glm::vec3(0.0f, 1.0f, 0.0f));
  Obj crate = spawn("crate", glm::vec3(1.0f, 2.0f, 3.0f), 0.0f, box(glm::vec3(2.0f, 4.0f, 6.0f)), turned);
  run(1.0f / 60.0f);
  btRigidBody* body = physics.getBody(crate);
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->isStaticObject());
  // Bullet keeps half sizes, so edges of 2, 4 and 6 must come back as 1, 2 and 3. The margin is
  // included because the plain half extents of a box shape are stored without it.
  const btVector3 half = static_cast<btBoxShape*>(body->getCollisionShape())->getHalfExtentsWithMargin();
  EXPECT_NEAR(half.x(), 1.0f, 1e-5f);
  EXPECT_NEAR(half.y(), 2.0f, 1e-5f);
  EXPECT_NEAR(half.z(), 3.0f, 1e-5f);
  const btTransform& pose = body->getWorldTransform();
  EXPECT_NEAR(pose.getOrigin().z(), 3.0f, 1e-5f);
  const btQuaternion q = pose.getRotation();
  // A quaternion and its negative are the same rotation, hence the absolute value of the dot
  // product: 1 means equal either way. Bullet's constructor takes w last, unlike glm's.
  EXPECT_NEAR(std::fabs(q.dot(btQuaternion(turned.x, turned.y, turned.z, turned.w))), 1.0f, 1e-5f);

  // A static body's wireframe is made once: lines drawn later go to no static body.
  const size_t made = physics.cache.at(crate.id).vertices.size();
  // Two vertices for each edge.
  EXPECT_EQ(made, 24u) << "12 box edges";
  physics.debugDrawer.drawLine(btVector3(0, 0, 0), btVector3(1, 1, 1), btVector3(1, 0, 0));
  run(1.0f / 60.0f);
  EXPECT_EQ(physics.cache.at(crate.id).vertices.size(), made);
  // With no moving body in the scene to collect it, the extra line is still waiting in the drawer.
  EXPECT_EQ(physics.debugDrawer.lines.size(), 1u);
}

// The drawer is a shared queue: whatever is in it when a moving body's wireframe is collected ends
// up in that body's vertices.
TEST_F(PhysicsTest, DebugLinesOfRaysGoToTheNextCollectedBody) {
  Obj ball = spawn("ball", glm::vec3(0.0f, 10.0f, 0.0f), 1.0f, sphere(0.5f));
  run(1.0f / 60.0f);
  const size_t own = physics.cache.at(ball.id).vertices.size();
  ASSERT_GT(own, 0u);
  physics.rayCast(glm::vec3(5.0f, 0.0f, 0.0f), glm::vec3(6.0f, 0.0f, 0.0f), Obj{}, kGroup, kMask);
  ASSERT_EQ(physics.debugDrawer.lines.size(), 1u);
  EXPECT_EQ(physics.debugDrawer.lines[0].colour, glm::vec3(0.0f, 1.0f, 1.0f)) << "a miss is cyan";
  run(1.0f / 60.0f);
  const std::vector<DebugVertex>& vertices = physics.cache.at(ball.id).vertices;
  // One line adds two vertices. The ray was drawn before the run, so its two ends stand ahead of
  // the ball's own lines.
  ASSERT_EQ(vertices.size(), own + 2);
  EXPECT_EQ(vertices.front().position, glm::vec3(5.0f, 0.0f, 0.0f));
  EXPECT_EQ(vertices[1].position, glm::vec3(6.0f, 0.0f, 0.0f));
  EXPECT_TRUE(physics.debugDrawer.lines.empty());
}

// The first child sits on the body's origin and the second two units above it. Both the stored
// child transform and a ray from above are checked, so an offset that is kept but not used for
// collision would show.
TEST_F(PhysicsTest, CompoundChildrenSitAtTheirOffsetsUnrotated) {
  MultiCollider multi;
  multi.children.push_back({CapsuleCollider{1.0f, 1.8f}, glm::vec3(0.0f)});
  multi.children.push_back({BoxCollider{glm::vec3(1.0f)}, glm::vec3(0.0f, 2.0f, 0.0f)});
  Obj robot = spawn("robot", glm::vec3(4.0f, 1.0f, 0.0f), 0.0f, multi);
  run(1.0f / 60.0f);
  auto* compound = static_cast<btCompoundShape*>(physics.getBody(robot)->getCollisionShape());
  ASSERT_EQ(compound->getShapeType(), COMPOUND_SHAPE_PROXYTYPE);
  ASSERT_EQ(compound->getNumChildShapes(), 2);
  EXPECT_EQ(compound->getChildShape(0)->getShapeType(), CAPSULE_SHAPE_PROXYTYPE);
  EXPECT_EQ(compound->getChildShape(1)->getShapeType(), BOX_SHAPE_PROXYTYPE);
  const btTransform& child = compound->getChildTransform(1);
  EXPECT_EQ(child.getOrigin(), btVector3(0.0f, 2.0f, 0.0f));
  EXPECT_EQ(child.getBasis(), btMatrix3x3::getIdentity());
  // The box's top face: body origin 1 + offset 2 + half size 0.5.
  auto hit = physics.rayCast(glm::vec3(4.0f, 10.0f, 0.0f), glm::vec3(4.0f, -10.0f, 0.0f), Obj{}, kGroup, kMask);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->point.y, 3.5f, 1e-4f);
  EXPECT_EQ(hit->obj.id, robot.id);
}

// Bullet centres a height field on the middle of its height range, so the body is raised by half
// the vertical scale, 20 / 2 = 10, to bring height 0 back to y 0. A sample of 0.25 then lies at
// 0.25 * 20 = 5.
TEST_F(PhysicsTest, HeightFieldIsScaledAndLiftedByHalfItsScale) {
  auto heights = std::make_shared<std::vector<float>>(65 * 65, 0.25f);
  Obj field = spawn("field", glm::vec3(0.0f), 0.0f, DirectCollider{TerrainCollider{heights, 64.0f, 64.0f, 65.0f, 65.0f}},
                    glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f, 20.0f, 1.0f));
  run(1.0f / 60.0f);
  btRigidBody* body = physics.getBody(field);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->getWorldTransform().getOrigin(), btVector3(0.0f, 10.0f, 0.0f));
  EXPECT_EQ(body->getCollisionShape()->getLocalScaling(), btVector3(1.0f, 20.0f, 1.0f));
  // The read-back leaves the raised position in the transform. Pushing that through the same lift
  // again would put the field at 20, so its transform is not synced into the body.
  EXPECT_FALSE(physics.cache.at(field.id).syncTransform);
  EXPECT_EQ(field.get<Transform>()->position, glm::vec3(0.0f, 10.0f, 0.0f)) << "the read-back pose is the body's";
  auto hit = physics.rayCast(glm::vec3(3.3f, 30.0f, -7.1f), glm::vec3(3.3f, -30.0f, -7.1f), Obj{}, kGroup, kMask);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->point.y, 5.0f, 1e-4f) << "height 0.25 of a field scaled 20 high";
  EXPECT_NEAR(hit->normal.y, 1.0f, 1e-5f);
}

// A body that may not turn leaves the rotation to the game, which sets it in the transform; a body
// that may turn overwrites it. The tumbler spins at 3 radians a second for 10 / 60 seconds, about
// half a radian, so its quaternion's z is near sin(0.25) = 0.25, well over 0.1.
TEST_F(PhysicsTest, ZeroAngularFactorKeepsTheTransformRotation) {
  const glm::quat facing = glm::angleAxis(1.0f, glm::vec3(0.0f, 1.0f, 0.0f));
  Obj upright = spawn("upright", glm::vec3(0.0f, 5.0f, 0.0f), 1.0f, capsule(0.5f, 1.0f));
  Obj tumbler = spawn("tumbler", glm::vec3(5.0f, 5.0f, 0.0f), 1.0f, box(glm::vec3(1.0f)));
  // Makes the bodies, so that the factor and the spin below have something to act on.
  run(0.0f);
  physics.getBody(upright)->setAngularFactor(btVector3(0.0f, 0.0f, 0.0f));
  physics.getBody(tumbler)->setAngularVelocity(btVector3(0.0f, 0.0f, 3.0f));
  upright.get<Transform>()->rotation = facing;
  for (int i = 0; i < 10; ++i) run(1.0f / 60.0f);
  EXPECT_EQ(upright.get<Transform>()->rotation, facing);
  EXPECT_LT(upright.get<Transform>()->position.y, 5.0f) << "the position still follows the falling body";
  EXPECT_GT(std::fabs(tumbler.get<Transform>()->rotation.z), 0.1f);
}

TEST_F(PhysicsTest, RayCastsHitIgnoreAndMiss) {
  Obj ground = spawn("ground", glm::vec3(0.0f, -0.5f, 0.0f), 0.0f, box(glm::vec3(20.0f, 1.0f, 20.0f)));
  Obj wall = spawn("wall", glm::vec3(0.0f, 5.0f, 0.0f), 0.0f, box(glm::vec3(2.0f, 2.0f, 2.0f)));
  Obj ghost = scene.spawn("ghost");  // an entity without a body
  run(1.0f / 60.0f);

  // The wall's top is at 5 + 1 = 6 and the ground's at 0, both under the ray; the nearer one must
  // win.
  auto hit = physics.rayCast(glm::vec3(0.0f, 10.0f, 0.0f), glm::vec3(0.0f, -10.0f, 0.0f), Obj{}, kGroup, kMask);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->obj.id, wall.id);
  EXPECT_EQ(hit->obj.name, "wall");
  EXPECT_EQ(hit->body, physics.getBody(wall));
  EXPECT_NEAR(hit->point.y, 6.0f, 1e-4f);
  ASSERT_FALSE(physics.debugDrawer.lines.empty());
  EXPECT_EQ(physics.debugDrawer.lines.back().colour, glm::vec3(1.0f, 0.0f, 1.0f)) << "a hit is magenta";

  // With the wall ignored, the same ray goes on to the ground instead of ending as a miss.
  auto through = physics.rayCast(glm::vec3(0.0f, 10.0f, 0.0f), glm::vec3(0.0f, -10.0f, 0.0f), wall, kGroup, kMask);
  ASSERT_TRUE(through);
  EXPECT_EQ(through->obj.id, ground.id);
  EXPECT_NEAR(through->point.y, 0.0f, 1e-4f);
  EXPECT_NEAR(through->normal.y, 1.0f, 1e-5f);

  auto bodiless = physics.rayCast(glm::vec3(0.0f, 10.0f, 0.0f), glm::vec3(0.0f, -10.0f, 0.0f), ghost, kGroup, kMask);
  ASSERT_TRUE(bodiless);
  EXPECT_EQ(bodiless->obj.id, wall.id) << "an entity without a body ignores nothing";

  auto miss = physics.rayCast(glm::vec3(50.0f, 10.0f, 0.0f), glm::vec3(50.0f, -10.0f, 0.0f), Obj{}, kGroup, kMask);
  EXPECT_FALSE(miss);
  EXPECT_EQ(physics.debugDrawer.lines.back().colour, glm::vec3(0.0f, 1.0f, 1.0f));
}

TEST_F(PhysicsTest, DefaultHandleIgnoresNoBodyEvenWhenIdZeroHasOne) {
  Obj first = spawn("first", glm::vec3(0.0f, 5.0f, 0.0f), 0.0f, box(glm::vec3(2.0f)));
  // Guards the premise: the body must really belong to id zero, or the checks below would prove
  // nothing about a default handle.
  ASSERT_EQ(first.id, 0u);
  run(1.0f / 60.0f);
  EXPECT_EQ(physics.getBody(Obj{}), nullptr);
  auto hit = physics.rayCast(glm::vec3(0.0f, 10.0f, 0.0f), glm::vec3(0.0f, -10.0f, 0.0f), Obj{}, kGroup, kMask);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->obj.id, first.id);
}

// Boxes 2 wide touch when their centres are less than 2 apart: 1.99 overlaps by 0.01, while 5
// leaves a gap of 3. The zero time step keeps the solver from pushing the overlapping pair apart
// first.
TEST_F(PhysicsTest, ContactTests) {
  Obj a = spawn("a", glm::vec3(0.0f, 0.0f, 0.0f), 1.0f, box(glm::vec3(2.0f)));
  Obj touching = spawn("touching", glm::vec3(1.99f, 0.0f, 0.0f), 1.0f, box(glm::vec3(2.0f)));
  Obj apart = spawn("apart", glm::vec3(5.0f, 0.0f, 0.0f), 1.0f, box(glm::vec3(2.0f)));
  run(0.0f);
  EXPECT_TRUE(physics.checkCollision(physics.getBody(a), physics.getBody(touching)));
  EXPECT_FALSE(physics.checkCollision(physics.getBody(a), physics.getBody(apart)));
}

// A capsule of radius 1 and middle 1.8 probes 2.2 below its origin.
class GroundProbeTest : public PhysicsTest {
 protected:
  // A slab whose top face passes through the origin, tilted about z by `degrees`.
  void ground(float degrees) {
    const glm::quat tilt = glm::angleAxis(glm::radians(degrees), glm::vec3(0.0f, 0.0f, 1.0f));
    // Half the slab's thickness is taken along the tilted axis, so the top face passes through the
    // origin at any angle.
    const glm::vec3 centre = tilt * glm::vec3(0.0f, -0.5f, 0.0f);
    spawn("ground", centre, 0.0f, box(glm::vec3(40.0f, 1.0f, 40.0f)), tilt);
  }
};

// From height 2.1 the probe ends 0.1 below the surface, from 2.3 it stops 0.1 above. On both
// slopes it starts at 1.5 and easily reaches the surface at the origin, so only the angle can
// refuse the 50 degree case; the limit lies somewhere between 40 and 50.
TEST_F(GroundProbeTest, DistancesAndSlopes) {
  struct Case {
    float height;
    float slope;
    bool grounded;
  };
  const Case cases[] = {{2.1f, 0.0f, true}, {2.3f, 0.0f, false}, {1.5f, 40.0f, true}, {1.5f, 50.0f, false}};
  for (const Case& c : cases) {
    // A system and scene of its own for each case, so no slab of an earlier tilt is in the way.
    PhysicsSystem fresh;
    fresh.initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
    Scene world(nullptr);
    const glm::quat tilt = glm::angleAxis(glm::radians(c.slope), glm::vec3(0.0f, 0.0f, 1.0f));
    Obj slab = world.spawn("ground");  // id 0: the probe must not skip it
    slab.add(Transform{tilt * glm::vec3(0.0f, -0.5f, 0.0f), tilt, glm::vec3(1.0f)});
    slab.add(Body{0.0f, DirectCollider{BoxCollider{glm::vec3(40.0f, 1.0f, 40.0f)}}});
    Obj probe = world.spawn("probe");
    probe.add(Transform{glm::vec3(0.0f, c.height, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
    probe.add(Body{0.0f, DirectCollider{CapsuleCollider{1.0f, 1.8f}}});
    world.flush();
    fresh.execute(&world, 0.0f);
    EXPECT_EQ(fresh.isGrounded(probe), c.grounded) << "height " << c.height << " slope " << c.slope;
  }
}

TEST_F(GroundProbeTest, OwnCapsuleIsNotGround) {
  // The probe starts inside the entity's own capsule; with nothing else in the world there is
  // no ground, whatever Bullet reports for a ray that starts inside a convex shape.
  Obj probe = spawn("probe", glm::vec3(0.0f, 3.0f, 0.0f), 0.0f, capsule(1.0f, 1.8f));
  run(0.0f);
  EXPECT_FALSE(physics.isGrounded(probe));
}

TEST_F(GroundProbeTest, CompoundProbesFromItsFirstChildsOffset) {
  ground(0.0f);
  MultiCollider multi;
  multi.children.push_back({CapsuleCollider{1.0f, 1.8f}, glm::vec3(0.0f, 1.0f, 0.0f)});
  multi.children.push_back({BoxCollider{glm::vec3(0.5f)}, glm::vec3(0.0f, 3.0f, 0.0f)});
  // origin 3.1 above ground: the ray starts at 4.1 and reaches 1.9 above ground
  Obj high = spawn("high", glm::vec3(0.0f, 3.1f, 0.0f), 0.0f, multi);
  // origin 1.1 above ground: the ray starts at 2.1 and reaches 0.1 below ground
  Obj low = spawn("low", glm::vec3(10.0f, 1.1f, 0.0f), 0.0f, multi);
  run(0.0f);
  EXPECT_FALSE(physics.isGrounded(high));
  EXPECT_TRUE(physics.isGrounded(low));
}

// Separates three outcomes: a known body whose shape is no capsule throws a runtime error, an
// entity the physics has never met throws out of range, and a known entity without a body is
// simply not grounded.
TEST_F(GroundProbeTest, Failures) {
  ground(0.0f);
  Obj crate = spawn("crate", glm::vec3(0.0f, 1.0f, 0.0f), 0.0f, box(glm::vec3(1.0f)));
  Obj flat = spawn("flat", glm::vec3(0.0f, 1.0f, 0.0f), 0.0f, DirectCollider{PlaneCollider{}});
  Obj empty = spawn("empty", glm::vec3(0.0f, 1.0f, 0.0f), 0.0f, MultiCollider{});
  Obj unknown = spawn("unknown", glm::vec3(0.0f, 1.0f, 0.0f), 0.0f, capsule(1.0f, 1.0f));
  // Swallows the messages about the two colliders that yield no shape.
  CaptureStdout();
  run(0.0f);
  GetCapturedStdout();
  // Spawned after the run and never flushed, so the physics holds no record of it.
  Obj stranger = scene.spawn("stranger");
  stranger.add(Transform{});
  stranger.add(Body{0.0f, capsule(1.0f, 1.0f)});
  (void)unknown;
  EXPECT_THROW(physics.isGrounded(crate), std::runtime_error);
  EXPECT_THROW(physics.isGrounded(stranger), std::out_of_range);
  EXPECT_FALSE(physics.isGrounded(flat)) << "no body: false before the collider is looked at";
  EXPECT_FALSE(physics.isGrounded(empty));
}

TEST_F(PhysicsTest, CollidersThatMakeNoShapeGetNoBody) {
  MultiCollider withPlane;
  // The sphere alone would be fine; one child without a shape costs the whole compound its body.
  withPlane.children.push_back({SphereCollider{1.0f}, glm::vec3(0.0f)});
  withPlane.children.push_back({PlaneCollider{}, glm::vec3(0.0f)});
  // Three heights are too few for 16 by 16 samples, which need 256. For the 1 by 3 grid the count
  // does match, but a single sample along one side spans no cell.
  auto few = std::make_shared<std::vector<float>>(3, 0.0f);
  struct Case {
    Collider collider;
    const char* message;
  };
  const Case cases[] = {
      {DirectCollider{PlaneCollider{}}, "Unknown collider type\n"},
      {DirectCollider{MeshCollider{}}, "Unknown collider type\n"},
      {MultiCollider{}, "Unknown collider type\n"},
      {withPlane, "Unknown collider type\n"},
      {DirectCollider{TerrainCollider{few, 10.0f, 10.0f, 16.0f, 16.0f}}, "Invalid terrain collider\n"},
      {DirectCollider{TerrainCollider{nullptr, 10.0f, 10.0f, 16.0f, 16.0f}}, "Invalid terrain collider\n"},
      {DirectCollider{TerrainCollider{few, 10.0f, 10.0f, 1.0f, 3.0f}}, "Invalid terrain collider\n"},
  };
  int i = 0;
  for (const Case& c : cases) {
    Obj obj = spawn("broken" + std::to_string(i++), glm::vec3(0.0f), 1.0f, c.collider);
    scene.flush();
    CaptureStdout();
    // The vector on the heap gives the call an lvalue that lives until the end of the statement.
    physics.syncObjs(*std::make_unique<std::vector<Obj>>(std::vector<Obj>{obj}));
    EXPECT_EQ(GetCapturedStdout(), c.message);
    // The entity is recorded even though no body came of it, so being known and having a body are
    // two separate questions.
    EXPECT_TRUE(physics.hasObj(obj));
    EXPECT_EQ(physics.getBody(obj), nullptr);
  }
  EXPECT_EQ(physics.world->getNumCollisionObjects(), 0);
  CaptureStdout();
  run(1.0f / 60.0f);
  const std::string out = GetCapturedStdout();
  size_t count = 0;
  for (size_t at = out.find("No body for obj\n"); at != std::string::npos; at = out.find("No body for obj\n", at + 1))
    ++count;
  // Two passes of a run look for the body of each of the 7 entities, which makes 14 messages.
  EXPECT_EQ(count, 2u * 7u) << "once per pass and entity";
}

TEST_F(PhysicsTest, RemovedEntityLeavesTheWorld) {
  Obj wall = spawn("wall", glm::vec3(0.0f, 5.0f, 0.0f), 0.0f, box(glm::vec3(2.0f)));
  Obj ball = spawn("ball", glm::vec3(0.0f, 5.0f, 0.0f), 1.0f, sphere(0.5f));
  run(0.0f);
  EXPECT_EQ(physics.world->getNumCollisionObjects(), 2);
  // Fetched before the removal, since afterwards the lookup returns null.
  btRigidBody* wallBody = physics.getBody(wall);
  EXPECT_TRUE(physics.remove(wall));
  // Goes straight to the manager, as this scene has no engine to kill through.
  scene.manager->killEntity(wall.id);
  EXPECT_EQ(physics.world->getNumCollisionObjects(), 1);
  EXPECT_EQ(physics.getBody(wall), nullptr);
  // The wall reached from x -1 to 1, so this ray would have met it at 1. It stops at 0.6, short of
  // the ball's surface at 0.5, so a hit could only come from the removed wall.
  EXPECT_FALSE(physics.rayCast(glm::vec3(3.0f, 5.0f, 0.0f), glm::vec3(0.6f, 5.0f, 0.0f), Obj{}, kGroup, kMask));
  // Counts the contact points Bullet reports for the ball, which shared its centre with the wall.
  struct Any : btCollisionWorld::ContactResultCallback {
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
      ++count;
      return 0.0f;
    }
    int count = 0;
  } contacts;
  physics.world->contactTest(physics.getBody(ball), contacts);
  EXPECT_EQ(contacts.count, 0) << "the world no longer meets the removed wall";
  EXPECT_NE(wallBody->getCollisionShape(), nullptr) << "a removed body stays valid for holders of its pointer";
  physics.clear(&scene);
  EXPECT_EQ(physics.world->getNumCollisionObjects(), 0);
}

// Worlds made and emptied again and again, as games are: removed bodies go with their
// shapes and heights at the next step, clearing releases everything, and the records held
// are always those of the bodies in the world, however many came before.
TEST_F(PhysicsTest, RemovedBodiesAreReleasedWithTheirShapesAndHeights) {
  std::vector<std::weak_ptr<std::vector<float>>> fields;
  for (int game = 0; game < 6; ++game) {
    SCOPED_TRACE("world " + std::to_string(game));
    std::vector<Obj> objs;
    for (int i = 0; i < 10; ++i) {
      const glm::vec3 at(static_cast<float>(i) * 3.0f, 2.0f, static_cast<float>(game));
      objs.push_back(spawn("ball", at, 1.0f, sphere(0.5f)));
      MultiCollider robot;
      robot.children.push_back({CapsuleCollider{0.5f, 1.0f}, glm::vec3(0.0f)});
      robot.children.push_back({BoxCollider{glm::vec3(1.0f)}, glm::vec3(0.0f, 2.0f, 0.0f)});
      objs.push_back(spawn("robot", at + glm::vec3(0.0f, 5.0f, 0.0f), 2.0f, robot));
    }
    auto heights = std::make_shared<std::vector<float>>(9, 0.25f);
    // A weak pointer watches the heights without keeping them alive.
    fields.push_back(heights);
    objs.push_back(spawn("chunk", glm::vec3(0.0f), 0.0f, DirectCollider{TerrainCollider{heights, 8.0f, 8.0f, 3.0f, 3.0f}}));
    // Drops the test's own reference, leaving the heights to the entity's collider and the
    // physics.
    heights.reset();
    run(1.0f / 60.0f);
    // Ten balls, ten robots and one chunk.
    ASSERT_EQ(physics.world->getNumCollisionObjects(), 21);
    EXPECT_EQ(physics.bodyRecords(), 21u);

    // Half the balls killed, as a fight does: out of the world at once, released at the step.
    for (int i = 0; i < 10; i += 2) {
      btRigidBody* body = physics.getBody(objs[i]);
      ASSERT_NE(body, nullptr);
      EXPECT_TRUE(physics.remove(objs[i]));
      scene.manager->killEntity(objs[i].id);
      EXPECT_NE(body->getCollisionShape(), nullptr) << "valid for the rest of the frame";
    }
    EXPECT_EQ(physics.world->getNumCollisionObjects(), 16);
    // Removed bodies wait in a retired list, so a pointer taken earlier in the frame stays usable.
    // The next run empties that list.
    EXPECT_EQ(physics.retiredBodyRecords(), 5u);
    run(1.0f / 60.0f);
    EXPECT_EQ(physics.retiredBodyRecords(), 0u);
    EXPECT_EQ(physics.bodyRecords(), 16u);

    // The chunk killed: its heights live as long as its body does, not longer.
    Obj chunk = objs.back();
    physics.remove(chunk);
    scene.manager->killEntity(chunk.id);
    // Killing the entity dropped its collider, so the retired body is what keeps the heights.
    // Bullet's height field reads the samples in place and does not copy them.
    EXPECT_FALSE(fields.back().expired()) << "the body still reads them until it is released";
    run(1.0f / 60.0f);
    EXPECT_TRUE(fields.back().expired());

    // The world's end: everything goes with the clear, nothing waits for a next step.
    physics.clear(&scene);
    // The physics is cleared before the entities go, while the scene can still list them.
    scene.manager->clearEntities();
    EXPECT_EQ(physics.world->getNumCollisionObjects(), 0);
    EXPECT_EQ(physics.bodyRecords(), 0u);
  }
  for (const auto& field : fields) EXPECT_TRUE(field.expired());
}

// A clear drops every value, also those of entities the cleared scene does not list (here:
// those of another scene): their bodies leave the world with them rather than stay as
// colliders that nothing can find or remove any more.
TEST_F(PhysicsTest, ClearTakesOutBodiesOfEntitiesTheSceneDoesNotList) {
  spawn("a", glm::vec3(0.0f), 0.0f, box(glm::vec3(1.0f)));
  spawn("b", glm::vec3(5.0f, 0.0f, 0.0f), 0.0f, box(glm::vec3(1.0f)));
  run(0.0f);
  ASSERT_EQ(physics.world->getNumCollisionObjects(), 2);
  // Lists none of the entities whose bodies are in the world, so a clear that only walked this
  // scene would leave both behind.
  Scene other{nullptr};
  physics.clear(&other);
  EXPECT_EQ(physics.world->getNumCollisionObjects(), 0);
  EXPECT_EQ(physics.bodyRecords(), 0u);
  EXPECT_FALSE(physics.rayCast(glm::vec3(5.0f, 5.0f, 0.0f), glm::vec3(5.0f, -5.0f, 0.0f), Obj{}, kGroup, kMask));
  // Met again, the entities get bodies afresh.
  run(0.0f);
  // The entities themselves were never killed; only the physics forgot them, so the next run
  // treats them as new.
  EXPECT_EQ(physics.world->getNumCollisionObjects(), 2);
  EXPECT_EQ(physics.bodyRecords(), 2u);
}

// The query compares boxes, not the exact frustum, so it may list bodies the camera cannot see but
// must not miss one that it can.
TEST_F(PhysicsTest, FrustumQueryListsBodiesInsideTheFrustumsBox) {
  Camera camera;
  camera.setExtent(800, 600);
  camera.updateProjection(90.0f, 0.1f, 50.0f);
  camera.updateView(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
  EXPECT_TRUE(physics.cullFrustum(camera).empty()) << "an empty world";

  Obj ahead = spawn("ahead", glm::vec3(0.0f, 0.0f, -20.0f), 1.0f, sphere(1.0f));
  // Behind the camera but within the box around the frustum (which reaches z = +0.1 ... no:
  // the box spans the far plane's width, 50 to each side, and z from -50 to -0.1); a large
  // body behind the eye reaches into it.
  Obj behind = spawn("behind", glm::vec3(0.0f, 0.0f, 3.0f), 0.0f, box(glm::vec3(8.0f)));
  // At depth 2 the view is only a few units wide, so x 45 is far outside it, yet still within the
  // box, which is as wide as the far plane.
  Obj aside = spawn("aside", glm::vec3(45.0f, 0.0f, -2.0f), 0.0f, box(glm::vec3(2.0f)));
  Obj far = spawn("far", glm::vec3(0.0f, 0.0f, -80.0f), 0.0f, box(glm::vec3(2.0f)));
  run(0.0f);
  std::vector<unsigned> ids;
  for (const Obj& obj : physics.cullFrustum(camera)) ids.push_back(obj.id);
  // Counts instead of merely finding, so an entity listed twice would fail.
  auto listed = [&](const Obj& o) { return std::count(ids.begin(), ids.end(), o.id); };
  EXPECT_EQ(listed(ahead), 1);
  EXPECT_EQ(listed(behind), 1);
  EXPECT_EQ(listed(aside), 1) << "outside the frustum but inside its box";
  // Its near side is at z -79, well past the far plane at -50.
  EXPECT_EQ(listed(far), 0);
  EXPECT_EQ(ids.size(), 3u);
}

}  // namespace
