// Cost of one physics run under the game's load: a 10 x 10 grid of 16 x 16 height-field
// chunks (scale 10, 20, 10), the 225 static structure bodies (100 single-cylinder trees, 100
// cylinder-and-sphere trees, 25 three-part gates), 100 flying drones steered with gain 1 and
// one player capsule steered with gain 10, all in one Bullet world, stepped at 1/60 s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "engine/runtime/Scene.h"
#include "engine/core/Utils.h"
#include "engine/systems/physics/PhysicsSystem.h"

namespace {

// The measured runs and Bullet's fixed substep both use this step, so one call of execute() or
// stepSimulation() stands for one frame.
constexpr float kStep = 1.0f / 60.0f;

// glm::quat takes w first, so this is the identity rotation. Bullet treats a body of mass 0 as
// static, which keeps the chunks and structures in place.
Obj spawn(Scene& scene, const std::string& name, glm::vec3 position, glm::vec3 scale, float mass, Collider collider) {
  Obj obj = scene.spawn(name);
  obj.add(Transform{position, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), scale});
  obj.add(Body{mass, std::move(collider)});
  return obj;
}

struct GameWorld {
  GameWorld() {
    physics.initBullet(glm::vec3(0.0f, -4.905f, 0.0f));
    for (int cx = -5; cx < 5; ++cx) {
      for (int cz = -5; cz < 5; ++cz) {
        auto heights = std::make_shared<std::vector<float>>(
            generatePerlin2D(16, 16, glm::vec2(static_cast<float>(cx), static_cast<float>(cz)), 1.0f));
        spawn(scene, "Chunk", glm::vec3(cx * 10.0f, -10.0f, cz * 10.0f), glm::vec3(10.0f, 20.0f, 10.0f), 0.0f,
              DirectCollider{TerrainCollider{heights, 10.0f, 10.0f, 16.0f, 16.0f}});
      }
    }
    // The fixed seed gives one build the same layout on each run, so timings can be compared. The
    // loops below share this generator: an extra draw in one shifts the positions in all later
    // ones.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> place(-250.0f, 250.0f);
    auto at = [&] { return glm::vec3(place(rng), 5.0f, place(rng)); };
    const glm::vec3 structureScale(1.5f);
    for (int i = 0; i < 100; ++i) {
      spawn(scene, "tree1", at(), structureScale, 0.0f,
            MultiCollider{{{CylinderCollider{3.0f, 5.0f}, glm::vec3(0.0f, 6.0f, 0.0f)}}});
    }
    for (int i = 0; i < 100; ++i) {
      spawn(scene, "tree2", at(), structureScale, 0.0f,
            MultiCollider{{{CylinderCollider{1.0f, 10.0f}, glm::vec3(0.0f)},
                           {SphereCollider{3.5f}, glm::vec3(0.0f, 7.5f, 0.0f)}}});
    }
    for (int i = 0; i < 25; ++i) {
      spawn(scene, "torii", at(), structureScale, 0.0f,
            MultiCollider{{{CylinderCollider{0.5f, 4.0f}, glm::vec3(-3.0f, 2.0f, 0.0f)},
                           {CylinderCollider{0.5f, 4.0f}, glm::vec3(3.0f, 2.0f, 0.0f)},
                           {BoxCollider{glm::vec3(8.0f, 2.5f, 1.0f)}, glm::vec3(0.0f, 6.5f, 0.0f)}}});
    }
    for (int i = 0; i < 100; ++i) {
      Obj drone = spawn(scene, "drone", at() + glm::vec3(0.0f, 20.0f, 0.0f), glm::vec3(1.0f), 10.0f,
                        DirectCollider{SphereCollider{1.0f}});
      drone.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f), glm::vec3(0.0f), 1.0f, false});
      drones.push_back(drone);
    }
    player = spawn(scene, "Zirirav", glm::vec3(0.0f, 30.0f, 0.0f), glm::vec3(1.0f), 1.0f,
                   MultiCollider{{{CapsuleCollider{1.0f, 1.8f}, glm::vec3(0.0f)}}});
    player.add(Movement{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f), glm::vec3(0.0f), 10.0f, false});
    scene.flush();
    // This run must leave each drone and the player with a Bullet body, because the next lines use
    // the result of getBody() at once.
    physics.execute(&scene, kStep);
    // Bullet sets a body's gravity from the world when the body is added, so this override has to
    // come after that; earlier it would be lost.
    for (Obj& drone : drones) physics.getBody(drone)->setGravity(btVector3(0.0f, 0.0f, 0.0f));
    // A zero angular factor keeps contacts from tipping the capsule over.
    physics.getBody(player)->setAngularFactor(btVector3(0.0f, 0.0f, 0.0f));
  }

  // The drones circle the player; the player runs in a circle too.
  void steer(int frame) {
    const glm::vec3 centre = player.get<Transform>()->position;
    for (Obj& drone : drones) {
      const glm::vec3 p = drone.get<Transform>()->position;
      // The aim point is 10 above the player. With the player at (0, 30, 0) and a drone at (30,
      // 40, 40), towards is (-30, 0, -40), its length 50 and the velocity (-4.8, 0, -6.4), a speed
      // of 8.
      glm::vec3 towards = centre + glm::vec3(0.0f, 10.0f, 0.0f) - p;
      const float length = glm::length(towards);
      // At the aim point the division would be 0 / 0 and give NaN, so a drone that close gets zero
      // velocity.
      drone.get<Movement>()->velocity = length > 1e-3f ? towards / length * 8.0f : glm::vec3(0.0f);
    }
    // At 0.01 radians a frame the direction comes full circle after about 628 frames, roughly 10.5
    // s of simulated time.
    const float angle = static_cast<float>(frame) * 0.01f;
    player.get<Movement>()->velocity = glm::vec3(std::cos(angle) * 6.0f, 0.0f, std::sin(angle) * 6.0f);
  }

  Scene scene{nullptr};
  PhysicsSystem physics;
  std::vector<Obj> drones;
  Obj player;
};

void BM_PhysicsRunGameLoad(benchmark::State& state) {
  // Built and settled again each time the library calls this function, outside the timed loop, so
  // the iterations start from a settled world.
  GameWorld world;
  for (int i = 0; i < 120; ++i) {  // let the bodies settle into their usual contacts
    world.steer(i);
    world.physics.execute(&world.scene, kStep);
  }
  int frame = 120;
  for (auto _ : state) {
    world.steer(frame++);
    world.physics.execute(&world.scene, kStep);
  }
  state.counters["bodies"] = static_cast<double>(world.physics.world->getNumCollisionObjects());
}
BENCHMARK(BM_PhysicsRunGameLoad)->Unit(benchmark::kMicrosecond);

// Bullet's own share of a run: the same world stepped without the system's steering, debug
// line collection and pose read-back.
void BM_BulletStepOnly(benchmark::State& state) {
  GameWorld world;
  for (int i = 0; i < 120; ++i) {
    world.steer(i);
    world.physics.execute(&world.scene, kStep);
  }
  // The time passed equals the fixed substep, so each call advances the world by one substep, well
  // below the limit of 10.
  for (auto _ : state) world.physics.world->stepSimulation(kStep, 10, kStep);
}
BENCHMARK(BM_BulletStepOnly)->Unit(benchmark::kMicrosecond);

void BM_RayCastAcrossTheGameWorld(benchmark::State& state) {
  GameWorld world;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> place(-200.0f, 200.0f);
  for (auto _ : state) {
    const glm::vec3 from(place(rng), 40.0f, place(rng));
    // Each ray falls 60 units, from y 40 to y -20, while moving 30 in x and 10 in z.
    benchmark::DoNotOptimize(world.physics.rayCast(from, from + glm::vec3(30.0f, -60.0f, 10.0f), Obj{}, 32, 3));
    if (world.physics.debugDrawer.lines.size() > 4096) world.physics.debugDrawer.lines.clear();
  }
}
BENCHMARK(BM_RayCastAcrossTheGameWorld)->Unit(benchmark::kMicrosecond);

}  // namespace

// Expands to main(), so it must stand outside the unnamed namespace to be the program's entry
// point.
BENCHMARK_MAIN();
