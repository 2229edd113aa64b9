// The same work as ecs_benchmark.cpp done with EnTT, the open-source entity-component library,
// as a yardstick: creating entities with their components, a view walk doing a system's
// update (in a quiet frame and after an add or a kill) and clearing the registry. Built into
// core_ecs_benchmark only when ORBEL_ENTT_DIR names a folder holding entt/entt.hpp; the
// project ships no EnTT code.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <entt/entt.hpp>

namespace {

// The unnamed namespace lets this component set share its names with the one in ecs_benchmark.cpp,
// though both are built into one program. Keep the fields and defaults equal there and here, or
// the two sides no longer do the same work.
struct Position {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
struct Velocity {
  float x = 1.0f, y = 0.0f, z = 0.0f;
};
struct Health {
  int value = 100;
};

// Only Types == 3 adds Health; every other value gives the two-component entity.
template <int Types>
entt::entity make(entt::registry& registry) {
  const entt::entity entity = registry.create();
  registry.emplace<Position>(entity);
  registry.emplace<Velocity>(entity);
  if constexpr (Types == 3) registry.emplace<Health>(entity);
  return entity;
}

// The handles come back in creation order, so that the add and kill benchmarks can pick their
// entities one after another.
template <int Types>
std::vector<entt::entity> fill(entt::registry& registry, int count) {
  std::vector<entt::entity> made;
  made.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) made.push_back(make<Types>(registry));
  return made;
}

// What MoveSystem::update does, over the view of the same components.
template <int Types>
void move(entt::registry& registry, float dt) {
  if constexpr (Types == 3) {
    registry.view<Position, Velocity, Health>().each([dt](Position& p, const Velocity& v, Health& h) {
      p.x += v.x * dt;
      h.value -= 1;
    });
  } else {
    registry.view<Position, Velocity>().each([dt](Position& p, const Velocity& v) { p.x += v.x * dt; });
  }
}

// The counter is count times iterations over the elapsed time, inverted, so it reads as time per
// entity: 10000 entities in 50 us an iteration give 5 ns.
void perEntity(benchmark::State& state, int count) {
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["per_entity"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <int Types>
void BM_EnttCreate(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto registry = std::make_unique<entt::registry>();
    // Calls make directly instead of fill, which keeps the growing list of handles out of the
    // timed work.
    for (int i = 0; i < count; ++i) make<Types>(*registry);
    benchmark::DoNotOptimize(registry.get());
    // Destroying the registry is not creation, so it runs with the clock stopped.
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
  perEntity(state, count);
}

template <int Types>
void BM_EnttView(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  entt::registry registry;
  fill<Types>(registry, count);
  for (auto _ : state) {
    move<Types>(registry, 0.016f);
    // Makes the compiler treat the written components as read, so the walk cannot be dropped.
    benchmark::ClobberMemory();
  }
  perEntity(state, count);
}

template <int Types>
void BM_EnttViewAfterAdd(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  entt::registry registry;
  const std::vector<entt::entity> made = fill<Types>(registry, count);
  size_t next = 0;
  for (auto _ : state) {
    // Every entity already has a Velocity, so this replaces it, with the default value; the entity
    // count and the distance moved stay the same.
    registry.emplace_or_replace<Velocity>(made[next], Velocity{1.0f, 0.0f, 0.0f});
    // Wraps to the first entity after the last: with 10000 entities, iteration 10001 takes made[0]
    // again.
    next = (next + 1) % made.size();
    move<Types>(registry, 0.016f);
    benchmark::ClobberMemory();
  }
  perEntity(state, count);
}

template <int Types>
void BM_EnttViewAfterKill(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  entt::registry registry;
  std::vector<entt::entity> made = fill<Types>(registry, count);
  size_t next = 0;
  for (auto _ : state) {
    registry.destroy(made[next]);
    // The new handle takes the dead one's place, so the count stays constant and made holds only
    // live entities when next wraps round; destroying a stale handle would break EnTT's
    // precondition.
    made[next] = make<Types>(registry);
    next = (next + 1) % made.size();
    move<Types>(registry, 0.016f);
    benchmark::ClobberMemory();
  }
  perEntity(state, count);
}

template <int Types>
void BM_EnttClear(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto registry = std::make_unique<entt::registry>();
    fill<Types>(*registry, count);
    state.ResumeTiming();
    // Only this call is timed; filling and destroying the registry are not.
    registry->clear();
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
  perEntity(state, count);
}

// Runs each benchmark with two and three component types, at 10^4 and 10^6 entities. The last
// semicolon is left to the line that uses the macro.
#define ORBEL_ENTT_BENCHMARK(name)                                                       \
  BENCHMARK_TEMPLATE(name, 2)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_TEMPLATE(name, 3)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond)

ORBEL_ENTT_BENCHMARK(BM_EnttCreate);
ORBEL_ENTT_BENCHMARK(BM_EnttView);
ORBEL_ENTT_BENCHMARK(BM_EnttViewAfterAdd);
ORBEL_ENTT_BENCHMARK(BM_EnttViewAfterKill);
ORBEL_ENTT_BENCHMARK(BM_EnttClear);

}  // namespace
