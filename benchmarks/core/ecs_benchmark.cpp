// Entity store and system machinery: creating entities with their components, queries that
// walk the pools, queries answered from the cache, a system run over its list, reading the
// components of a query result, and clearing a store; 10^4 and 10^6 entities with two and
// three component types. Every figure is also given per entity ("per_entity").
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "engine/core/ECS.h"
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
ORBEL_ECS_BENCHMARK(BM_IterateComponents);
ORBEL_ECS_BENCHMARK(BM_ClearEntities);

}  // namespace

BENCHMARK_MAIN();
