/*
 * Drives a physics system inside a test engine and checks what crosses between scene and bodies in
 * each direction. A first sync makes bodies for the flushed entities, runs of execute steer and
 * step them, and later syncs push changed transforms in and read velocities out. The stages share
 * one scene and build on each other, so their order matters.
 */
#include "engine/systems/physics/PhysicsSystem.h"

#include <gtest/gtest.h>

#include "engine/runtime/Scene.h"
#include "tests/systems/TestEngine.h"

namespace {

Obj spawn(Scene& scene, const std::string& name, glm::vec3 position, float mass, Collider collider) {
  Obj obj = scene.spawn(name);
  obj.add(Transform{position, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
  obj.add(Body{mass, std::move(collider)});
  return obj;
}

TEST(PhysicsSync, EntersPushesPosesAndReadsVelocities) {
  TestEngine engine;
  PhysicsSystem physics;
  engine.addSystem("physics", &physics);
  physics.initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
  Scene& scene = *engine.scene;

  Obj faller = spawn(scene, "faller", glm::vec3(0.0f, 50.0f, 0.0f), 1.0f, DirectCollider{SphereCollider{0.5f}});
  faller.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 0.0f), 1.0f, false});
  Obj crate = spawn(scene, "crate", glm::vec3(10.0f, 0.0f, 0.0f), 0.0f, DirectCollider{BoxCollider{glm::vec3(1.0f)}});
  // Four samples, two by two, all zero: a flat field.
  auto heights = std::make_shared<std::vector<float>>(4, 0.0f);
  Obj field = spawn(scene, "field", glm::vec3(-20.0f, 0.0f, 0.0f), 0.0f,
                    DirectCollider{TerrainCollider{heights, 4.0f, 4.0f, 2.0f, 2.0f}});
  scene.flush();

  physics.sync();  // first sight: bodies are made without a step
  ASSERT_NE(physics.getBody(faller), nullptr);
  ASSERT_NE(physics.getBody(field), nullptr);
  EXPECT_EQ(physics.getBody(faller)->getWorldTransform().getOrigin(), btVector3(0.0f, 50.0f, 0.0f));

  faller.get<Movement>()->velocity = glm::vec3(3.0f, 0.0f, 0.0f);
  for (int i = 0; i < 30; ++i) physics.execute(&scene, 1.0f / 60.0f);
  const btVector3 actual = physics.getBody(faller)->getLinearVelocity();
  physics.sync();
  EXPECT_EQ(faller.get<Movement>()->velocity, glm::vec3(actual.x(), actual.y(), actual.z()))
      << "the next update steers from the body's own velocity";
  // gain 1 at mass 1 closes the whole gap each run, so only the last step's gravity shows
  EXPECT_NEAR(actual.y(), -4.905f / 60.0f, 1e-4f);
  EXPECT_NEAR(actual.x(), 3.0f, 1e-4f);

  crate.get<Transform>()->position = glm::vec3(12.0f, 3.0f, 0.0f);
  field.get<Transform>()->position = glm::vec3(99.0f, 99.0f, 99.0f);
  physics.sync();
  EXPECT_EQ(physics.getBody(crate)->getWorldTransform().getOrigin(), btVector3(12.0f, 3.0f, 0.0f));
  // The field entered at y 0 and was lifted by half its scale of 1, giving 0.5; the move to 99
  // leaves no trace.
  EXPECT_EQ(physics.getBody(field)->getWorldTransform().getOrigin(), btVector3(-20.0f, 0.5f, 0.0f))
      << "height fields are never pushed";
  // The crate's centre is now at y 3 and its edge is 1 long, so its top lies at 3 + 0.5 = 3.5. No
  // step runs before the cast, so sync alone must refresh what rays see.
  auto hit = physics.rayCast(glm::vec3(12.0f, 10.0f, 0.0f), glm::vec3(12.0f, -10.0f, 0.0f), Obj{}, 32, 3);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->point.y, 3.5f, 1e-4f) << "rays meet the pushed pose at once";
}

}  // namespace
