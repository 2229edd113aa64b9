// Model-based random test of the entity store: random sequences of creates, adds, gets,
// kills, flushes, clears and queries run against the store and against a plain reference
// written straight from the store's rules (linear searches, no shortcuts). After every step
// the whole visible state must agree: ids, entity list, both flags, every pool's slots and
// id maps and values, the query cache, and the stability of component addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <typeindex>
#include <vector>

#include "engine/core/ECS.h"

namespace {

constexpr unsigned kMarker = 0xFFFFFFFFu;

// Three component types; A owns heap memory so that the sanitizers see its releases.
struct A {
  int value = 0;
  std::string text;
};
struct B {
  int value = 0;
};
struct C {};

enum Type { kA, kB, kC, kTypeCount };

int valueOf(const A& a) {
  EXPECT_EQ(a.text, a.value == 0 ? std::string() : std::string(static_cast<size_t>(a.value % 40 + 20), 'x'));
  return a.value;
}
int valueOf(const B& b) { return b.value; }
int valueOf(const C&) { return 0; }

A makeA(int value) { return A{value, value == 0 ? std::string() : std::string(static_cast<size_t>(value % 40 + 20), 'x')}; }

struct RefPool {
  std::vector<int> values;
  std::vector<unsigned> ids;
  std::map<unsigned, int32_t> slotOf;

  bool has(unsigned id) const {
    auto it = slotOf.find(id);
    return it != slotOf.end() && it->second != -1;
  }
  bool remove(unsigned id) {
    if (!has(id)) return false;
    *std::find(ids.begin(), ids.end(), id) = kMarker;
    values[static_cast<size_t>(slotOf[id])] = 0;
    slotOf[id] = -1;
    return true;
  }
};

// The query lists under test, as sequences of types.
const std::vector<std::vector<Type>> kLists = {{kA}, {kA, kB}, {kB, kA}, {kA, kB, kC}, {kC, kA}};

struct Reference {
  unsigned nextId = 0;
  std::vector<unsigned> entities;
  std::map<Type, RefPool> pools;  // an entry exists once the pool was looked up
  bool needsCompaction = false;
  bool cacheDirty = true;
  std::map<size_t, std::vector<unsigned>> queryCache;
  int emptied = 0;  // how many times the cache was emptied

  RefPool& pool(Type type) { return pools[type]; }

  unsigned create() {
    entities.push_back(nextId);
    return nextId++;
  }
  void add(Type type, unsigned id, int value) {
    cacheDirty = true;
    RefPool& p = pool(type);
    if (p.has(id)) {
      p.values[static_cast<size_t>(p.slotOf[id])] = value;
      return;
    }
    p.ids.push_back(id);
    p.values.push_back(value);
    p.slotOf[id] = static_cast<int32_t>(p.values.size() - 1);
  }
  std::optional<int> get(Type type, unsigned id) {
    RefPool& p = pool(type);
    if (!p.has(id)) return std::nullopt;
    return p.values[static_cast<size_t>(p.slotOf[id])];
  }
  void flush() {
    if (cacheDirty) {
      queryCache.clear();
      ++emptied;
      cacheDirty = false;
    }
    if (needsCompaction) {
      entities.erase(std::remove(entities.begin(), entities.end(), kMarker), entities.end());
      needsCompaction = false;
    }
  }
  void kill(unsigned id) {
    for (auto& entry : pools) entry.second.remove(id);
    auto it = std::find(entities.begin(), entities.end(), id);
    if (it != entities.end()) *it = kMarker;
    cacheDirty = true;
    flush();
    needsCompaction = true;
  }
  void clear() {
    for (unsigned id = 0; id < nextId; ++id) kill(id);
    entities.clear();
  }
  std::vector<unsigned> query(size_t list) {
    auto cached = queryCache.find(list);
    if (cached != queryCache.end()) return cached->second;
    const std::vector<Type>& types = kLists[list];
    std::vector<unsigned> result;
    const std::vector<unsigned> walk = pool(types[0]).ids;
    for (unsigned id : walk) {
      if (id == kMarker) continue;
      bool all = true;
      for (Type type : types) {
        if (!pool(type).has(id)) {
          all = false;
          break;
        }
      }
      if (all) result.push_back(id);
    }
    queryCache[list] = result;
    return result;
  }
};

std::type_index typeKey(Type type) {
  switch (type) {
    case kA: return typeid(A);
    case kB: return typeid(B);
    default: return typeid(C);
  }
}

std::vector<unsigned> runQuery(ECManager& store, size_t list) {
  switch (list) {
    case 0: return store.query<A>();
    case 1: return store.query<A, B>();
    case 2: return store.query<B, A>();
    case 3: return store.query<A, B, C>();
    default: return store.query<C, A>();
  }
}

// The store's query id of each list, read from a scratch store's cache.
std::vector<unsigned> listIds() {
  std::vector<unsigned> result;
  for (size_t list = 0; list < kLists.size(); ++list) {
    ECManager scratch;
    runQuery(scratch, list);
    result.push_back(scratch.queryCache.begin()->first);
  }
  return result;
}

template <typename T>
void comparePool(ECManager& store, RefPool& ref, Type type, unsigned idEnd) {
  auto& pool = *static_cast<ComponentPool<T>*>(store.pools.at(typeKey(type)).get());
  ASSERT_EQ(pool.ids, ref.ids) << "type " << type;
  ASSERT_EQ(pool.components.size(), ref.values.size());
  ASSERT_EQ(pool.slotOf.size(), ref.slotOf.size());
  for (const auto& [id, slot] : ref.slotOf) {
    ASSERT_EQ(pool.slotOf.at(id), slot);
    // The direct map from id to component agrees with the slots, for removed ones as well.
    ASSERT_EQ(pool.get(id), slot < 0 ? nullptr : &pool.components[static_cast<size_t>(slot)]) << "id " << id;
  }
  for (unsigned id = 0; id < idEnd; ++id) {
    if (ref.slotOf.count(id) == 0) {
      ASSERT_EQ(pool.get(id), nullptr) << "id " << id;
    }
  }
  for (size_t i = 0; i < ref.values.size(); ++i) ASSERT_EQ(valueOf(pool.components[i]), ref.values[i]) << "slot " << i;
}

void compare(ECManager& store, Reference& ref, const std::vector<unsigned>& queryIds) {
  ASSERT_EQ(store.nextId, ref.nextId);
  ASSERT_EQ(store.entities, ref.entities);
  ASSERT_EQ(store.needsCompaction, ref.needsCompaction);
  ASSERT_EQ(store.cacheDirty, ref.cacheDirty);
  ASSERT_EQ(store.pools.size(), ref.pools.size());
  for (auto& [type, pool] : ref.pools) {
    ASSERT_EQ(store.pools.count(typeKey(type)), 1u);
    if (type == kA) comparePool<A>(store, pool, type, ref.nextId + 3);
    if (type == kB) comparePool<B>(store, pool, type, ref.nextId + 3);
    if (type == kC) comparePool<C>(store, pool, type, ref.nextId + 3);
  }
  ASSERT_EQ(store.queryCache.size(), ref.queryCache.size());
  for (const auto& [list, result] : ref.queryCache) ASSERT_EQ(store.queryCache.at(queryIds[list]), result);
}

void runSequence(uint32_t seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<unsigned> queryIds = listIds();
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  ECManager store;
  Reference ref;
  // Addresses handed out by get, with the slot they must keep pointing at.
  std::vector<std::pair<const A*, size_t>> held;

  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Ids mostly among those issued, sometimes a little beyond (a made-up handle).
    auto anyId = [&]() { return static_cast<unsigned>(pick(static_cast<int>(ref.nextId) + 3)); };
    const uint64_t epochBefore = store.cacheEpoch();
    const int emptiedBefore = ref.emptied;
    const int op = pick(100);
    if (op < 15) {
      ASSERT_EQ(store.createEntity(), ref.create());
    } else if (op < 50) {
      const Type type = static_cast<Type>(pick(kTypeCount));
      const unsigned id = anyId();
      const int value = pick(1000) + 1;
      Obj obj{&store, id, ""};
      if (type == kA) {
        ASSERT_EQ(&obj.add(makeA(value)), &obj);
      }
      if (type == kB) obj.add(B{value});
      if (type == kC) obj.add(C{});
      ref.add(type, id, type == kC ? 0 : value);
    } else if (op < 62) {
      const Type type = static_cast<Type>(pick(kTypeCount));
      const unsigned id = anyId();
      Obj obj{&store, id, ""};
      std::optional<int> expected = ref.get(type, id);
      if (type == kA) {
        A* a = obj.get<A>();
        ASSERT_EQ(a != nullptr, expected.has_value());
        if (a) {
          ASSERT_EQ(valueOf(*a), *expected);
          held.emplace_back(a, static_cast<size_t>(store.getPool<A>().slotOf.at(id)));
        }
      } else if (type == kB) {
        B* b = obj.get<B>();
        ASSERT_EQ(b != nullptr, expected.has_value());
        if (b) {
          ASSERT_EQ(b->value, *expected);
        }
      } else {
        ASSERT_EQ(obj.get<C>() != nullptr, expected.has_value());
      }
    } else if (op < 72) {
      const unsigned id = anyId();
      store.killEntity(id);
      ref.kill(id);
    } else if (op < 80) {
      store.flush();
      ref.flush();
    } else if (op < 81) {
      store.clearEntities();
      ref.clear();
    } else {
      const size_t list = static_cast<size_t>(pick(static_cast<int>(kLists.size())));
      ASSERT_EQ(runQuery(store, list), ref.query(list)) << "list " << list;
    }
    ASSERT_NO_FATAL_FAILURE(compare(store, ref, queryIds));
    // A new epoch exactly when the cache was emptied (once or more).
    ASSERT_EQ(store.cacheEpoch() != epochBefore, ref.emptied != emptiedBefore) << "op " << op;
    for (const auto& [address, slot] : held) ASSERT_EQ(address, &store.getPool<A>().components[slot]);
  }
}

TEST(EntityStoreModel, RandomSequencesMatchTheReference) {
  for (uint32_t seed : {1u, 2u, 3u, 17u, 2024u, 99991u}) {
    runSequence(seed, 3000);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
