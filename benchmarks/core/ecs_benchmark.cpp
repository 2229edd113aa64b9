// Entity store and system machinery: creating entities with their components, queries that
// walk the pools, queries answered from the cache, a system run over its list (in a quiet
// frame and in a frame after an add or a kill), reading the components of a query result,
// and clearing a store; 10^4 and 10^6 entities with two and three component types. Every
// figure is also given per entity ("per_entity"). Configured with ORBEL_ENTT_DIR, the program
// also runs the same work on EnTT (ecs_entt_benchmark.cpp). The heap keeps freed memory, as
// in the game.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "engine/core/ECS.h"
#include "engine/core/ProcessMemory.h"
#include "engine/runtime/Scene.h"
#include "engine/runtime/System.h"

namespace {

struct Position {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
struct Velocity {
  float x = 1.0f, y = 0.0f, z = 0.0f;
};
struct Health {
  int value = 100;
};

template <int Types>
void fill(Scene& scene, int count) {
  for (int i = 0; i < count; ++i) {
    Obj obj = scene.spawn("e");
    obj.add(Position{}).add(Velocity{});
    if constexpr (Types == 3) obj.add(Health{});
  }
  scene.flush();
}

template <int Types>
std::vector<unsigned> query(ECManager& store) {
  if constexpr (Types == 3) {
    return store.query<Position, Velocity, Health>();
  } else {
    return store.query<Position, Velocity>();
  }
}

void perEntity(benchmark::State& state, int count) {
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["per_entity"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <int Types>
void BM_Create(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto scene = std::make_unique<Scene>(nullptr);
    fill<Types>(*scene, count);
    benchmark::DoNotOptimize(scene->manager->nextId);
    state.PauseTiming();  // the store's destruction is not creation
    scene.reset();
    state.ResumeTiming();
  }
  perEntity(state, count);
}

template <int Types>
void BM_QueryWalk(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Scene scene(nullptr);
  fill<Types>(scene, count);
  for (auto _ : state) {
    scene.manager->cacheDirty = true;
    scene.manager->flush();
    benchmark::DoNotOptimize(query<Types>(*scene.manager));
  }
  perEntity(state, count);
}

template <int Types>
void BM_QueryCached(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Scene scene(nullptr);
  fill<Types>(scene, count);
  query<Types>(*scene.manager);
  for (auto _ : state) benchmark::DoNotOptimize(query<Types>(*scene.manager));
  perEntity(state, count);
}

// Moves every listed entity by its velocity, reading the components through its handle.
template <typename... Components>
class MoveSystem : public System<int, Components...> {
 public:
  std::optional<int> enter(Obj) override { return 0; }
  void update(std::vector<Obj> objs, float dt) override {
    for (Obj& obj : objs) {
      Position* p = obj.get<Position>();
      const Velocity* v = obj.get<Velocity>();
      p->x += v->x * dt;
      if constexpr (sizeof...(Components) == 3) obj.get<Health>()->value -= 1;
    }
  }
};

template <int Types>
void BM_SystemExecute(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Scene scene(nullptr);
  fill<Types>(scene, count);
  std::conditional_t<Types == 3, MoveSystem<Position, Velocity, Health>, MoveSystem<Position, Velocity>> system;
  system.execute(&scene, 0.016f);  // every entity entered once
  for (auto _ : state) {
    scene.flush();  // what the engine does each frame (a clean cache stays)
    system.execute(&scene, 0.016f);
  }
  benchmark::DoNotOptimize(scene.manager->getPool<Position>().components[0].x);
  perEntity(state, count);
}

// A frame in which something changed before the system runs: the flush empties the query
// cache, so the system's run starts from a fresh query. "Add" overwrites one entity's
// velocity (the entity count stays); "kill" kills one entity and spawns one in its place (the
// pools keep the dead slots, as the store does: the scene is refilled, untimed, before they
// make up a tenth of the pool).
template <int Types, bool Kill>
void systemExecuteAfterChange(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int refillEvery = std::max(1, std::min(1000, count / 10));
  auto scene = std::make_unique<Scene>(nullptr);
  fill<Types>(*scene, count);
  std::conditional_t<Types == 3, MoveSystem<Position, Velocity, Health>, MoveSystem<Position, Velocity>> system;
  system.execute(scene.get(), 0.016f);
  unsigned victim = 0;
  int changes = 0;
  for (auto _ : state) {
    if (Kill) {
      if (changes == refillEvery) {
        state.PauseTiming();
        system.cache.clear();
        scene = std::make_unique<Scene>(nullptr);
        fill<Types>(*scene, count);
        system.execute(scene.get(), 0.016f);
        victim = 0;
        changes = 0;
        state.ResumeTiming();
      }
      scene->manager->killEntity(victim++);
      Obj obj = scene->spawn("e");
      obj.add(Position{}).add(Velocity{});
      if constexpr (Types == 3) obj.add(Health{});
      system.cache.erase(victim - 1);  // what the kill's removal from the systems does
      ++changes;
    } else {
      Obj{scene->manager.get(), victim, "e"}.add(Velocity{1.0f, 0.0f, 0.0f});
      victim = (victim + 1) % static_cast<unsigned>(count);
    }
    scene->flush();
    system.execute(scene.get(), 0.016f);
  }
  benchmark::DoNotOptimize(scene->manager->getPool<Position>().components[0].x);
  perEntity(state, count);
}

template <int Types>
void BM_SystemExecuteAfterAdd(benchmark::State& state) {
  systemExecuteAfterChange<Types, false>(state);
}

template <int Types>
void BM_SystemExecuteAfterKill(benchmark::State& state) {
  systemExecuteAfterChange<Types, true>(state);
}

// Reads the components of a system's list through the handles, as a system's update does,
// over a list collected once.
template <int Types>
void BM_SystemWalk(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Scene scene(nullptr);
  fill<Types>(scene, count);
  std::vector<Obj> objs = Types == 3 ? scene.query<Position, Velocity, Health>() : scene.query<Position, Velocity>();
  for (auto _ : state) {
    for (Obj& obj : objs) {
      Position* p = obj.get<Position>();
      const Velocity* v = obj.get<Velocity>();
      p->x += v->x * 0.016f;
      if constexpr (Types == 3) obj.get<Health>()->value -= 1;
    }
    benchmark::ClobberMemory();
  }
  perEntity(state, count);
}

// The same work over plain arrays of the components, one element per entity: the floor that
// the two benchmarks above are measured against.
template <int Types>
void BM_ArrayWalk(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<Position> positions(count);
  std::vector<Velocity> velocities(count);
  std::vector<Health> healths(Types == 3 ? count : 0);
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) {
      positions[i].x += velocities[i].x * 0.016f;
      if constexpr (Types == 3) healths[i].value -= 1;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(positions.data());
  perEntity(state, static_cast<int>(count));
}

template <int Types>
void BM_IterateComponents(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Scene scene(nullptr);
  fill<Types>(scene, count);
  ECManager& store = *scene.manager;
  for (auto _ : state) {
    float sum = 0.0f;
    for (unsigned id : query<Types>(store)) {
      sum += store.getPool<Position>().get(id)->x + store.getPool<Velocity>().get(id)->x;
      if constexpr (Types == 3) sum += static_cast<float>(store.getPool<Health>().get(id)->value);
    }
    benchmark::DoNotOptimize(sum);
  }
  perEntity(state, count);
}

template <int Types>
void BM_ClearEntities(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Scene>(nullptr);
    fill<Types>(*scene, count);
    state.ResumeTiming();
    scene->manager->clearEntities();
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  perEntity(state, count);
}

#define ORBEL_ECS_BENCHMARK(name)                                                        \
  BENCHMARK_TEMPLATE(name, 2)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_TEMPLATE(name, 3)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond)

ORBEL_ECS_BENCHMARK(BM_Create);
ORBEL_ECS_BENCHMARK(BM_QueryWalk);
ORBEL_ECS_BENCHMARK(BM_QueryCached);
ORBEL_ECS_BENCHMARK(BM_SystemExecute);
ORBEL_ECS_BENCHMARK(BM_SystemExecuteAfterAdd);
ORBEL_ECS_BENCHMARK(BM_SystemExecuteAfterKill);
ORBEL_ECS_BENCHMARK(BM_SystemWalk);
ORBEL_ECS_BENCHMARK(BM_ArrayWalk);
ORBEL_ECS_BENCHMARK(BM_IterateComponents);
ORBEL_ECS_BENCHMARK(BM_ClearEntities);

}  // namespace

// The heap set up as the Engine sets it for the game (freed memory kept, not faulted in anew
// at every creation), so that creating and clearing measure the store, not the kernel.
int main(int argc, char** argv) {
  keepFreedMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
