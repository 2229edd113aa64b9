// Entity store and queries: ids, pools, kills, compaction, the query cache and its ids.
#include "engine/core/ECS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned kMarker = 0xFFFFFFFFu;

// A component with a default that is not all zero, like a transform.
struct Pose {
  float x = 0.0f;
  float scale = 1.0f;
};
// A component that owns something, to see when the store lets go of it.
struct Owner {
  std::shared_ptr<int> held;
};
struct Tag {};
struct Never {};

std::vector<unsigned> ids(std::initializer_list<unsigned> list) { return std::vector<unsigned>(list); }

TEST(ECManager, IssuesIdsThatAreNeverReused) {
  ECManager store;
  EXPECT_EQ(store.createEntity(), 0u);
  EXPECT_EQ(store.createEntity(), 1u);
  EXPECT_EQ(store.createEntity(), 2u);
  store.killEntity(1);
  EXPECT_EQ(store.createEntity(), 3u);
  store.flush();
  EXPECT_EQ(store.entities, ids({0, 2, 3}));
}

TEST(ECManager, CreatingAnEntityLeavesTheCacheFlagAlone) {
  ECManager store;
  store.flush();
  ASSERT_FALSE(store.cacheDirty);
  store.createEntity();
  EXPECT_FALSE(store.cacheDirty);
}

TEST(ECManager, OnePoolPerTypeCreatedEmptyOnFirstLookupByAnyRoute) {
  ECManager store;
  Obj obj{&store, store.createEntity(), "a"};
  EXPECT_EQ(obj.get<Pose>(), nullptr);  // a get creates the pool
  ASSERT_EQ(store.pools.size(), 1u);
  ComponentPool<Pose>& pool = store.getPool<Pose>();
  EXPECT_TRUE(pool.ids.empty());
  EXPECT_EQ(&store.getPool<Pose>(), &pool);
  obj.add(Pose{2.0f, 1.0f});
  EXPECT_EQ(&store.getPool<Pose>(), &pool);
  EXPECT_EQ(store.pools.size(), 1u);
  store.query<Tag>();  // a query creates the pool of its first type
  EXPECT_EQ(store.pools.size(), 2u);
}

TEST(ECManager, ChainedAddsReturnTheSameHandle) {
  ECManager store;
  Obj obj{&store, store.createEntity(), "a"};
  Obj& result = obj.add(Pose{1.0f, 2.0f}).add(Tag{});
  EXPECT_EQ(&result, &obj);
  ASSERT_NE(obj.get<Pose>(), nullptr);
  EXPECT_EQ(obj.get<Pose>()->x, 1.0f);
  EXPECT_NE(obj.get<Tag>(), nullptr);
  EXPECT_TRUE(store.getPool<Tag>().has(obj.id));
}

TEST(ECManager, SecondAddOverwritesInPlace) {
  ECManager store;
  Obj obj{&store, store.createEntity(), "a"};
  obj.add(Pose{1.0f, 1.0f});
  Pose* first = obj.get<Pose>();
  store.flush();
  obj.add(Pose{5.0f, 3.0f});
  EXPECT_TRUE(store.cacheDirty);  // an overwrite still marks the cache
  ComponentPool<Pose>& pool = store.getPool<Pose>();
  EXPECT_EQ(pool.ids, ids({0}));
  EXPECT_EQ(pool.components.size(), 1u);
  EXPECT_EQ(obj.get<Pose>(), first);
  EXPECT_EQ(first->x, 5.0f);
  EXPECT_EQ(first->scale, 3.0f);
}

TEST(ECManager, PointersStayValidAcrossLaterAdds) {
  ECManager store;
  Obj a{&store, store.createEntity(), "a"};
  a.add(Pose{7.0f, 1.0f});
  Pose* pointer = a.get<Pose>();
  for (int i = 0; i < 5000; ++i) Obj{&store, store.createEntity(), ""}.add(Pose{float(i), 1.0f});
  EXPECT_EQ(a.get<Pose>(), pointer);
  EXPECT_EQ(pointer->x, 7.0f);
}

TEST(ECManager, KillResetsSlotsToDefaultsAndMarksIds) {
  ECManager store;
  Obj a{&store, store.createEntity(), "a"};
  Obj b{&store, store.createEntity(), "b"};
  auto resource = std::make_shared<int>(42);
  a.add(Pose{3.0f, 4.0f}).add(Owner{resource}).add(Tag{});
  b.add(Pose{5.0f, 6.0f});
  Pose* stale = a.get<Pose>();
  EXPECT_EQ(resource.use_count(), 2);  // ours and the pool slot's

  store.killEntity(a.id);

  EXPECT_EQ(a.get<Pose>(), nullptr);
  EXPECT_EQ(a.get<Owner>(), nullptr);
  EXPECT_EQ(a.get<Tag>(), nullptr);
  EXPECT_FALSE(store.getPool<Pose>().has(a.id));
  EXPECT_EQ(resource.use_count(), 1);  // the store released what the component owned
  EXPECT_EQ(stale->x, 0.0f);           // the old slot holds the default and belongs to nobody
  EXPECT_EQ(stale->scale, 1.0f);
  EXPECT_EQ(store.getPool<Pose>().ids, ids({kMarker, 1}));
  EXPECT_EQ(store.getPool<Pose>().components.size(), 2u);
  EXPECT_EQ(store.getPool<Pose>().slotOf.at(a.id), -1);
  EXPECT_EQ(store.getPool<Owner>().ids, ids({kMarker}));
  EXPECT_EQ(b.get<Pose>()->x, 5.0f);
}

TEST(ECManager, AddThroughAHandleAfterRemovalAppendsANewSlot) {
  ECManager store;
  Obj a{&store, store.createEntity(), "a"};
  a.add(Pose{3.0f, 3.0f});
  store.killEntity(a.id);
  a.add(Pose{9.0f, 2.0f});  // a dead id may carry components again through an old handle
  ComponentPool<Pose>& pool = store.getPool<Pose>();
  EXPECT_EQ(pool.ids, ids({kMarker, 0}));
  EXPECT_EQ(pool.slotOf.at(0), 1);
  EXPECT_EQ(pool.components[0].x, 0.0f);
  EXPECT_EQ(a.get<Pose>()->x, 9.0f);
  EXPECT_EQ(store.query<Pose>(), ids({0}));
}

TEST(ECManager, CompactionIsDeferredToTheNextFlush) {
  ECManager store;
  for (int i = 0; i < 7; ++i) store.createEntity();
  store.killEntity(3);
  EXPECT_EQ(store.entities, ids({0, 1, 2, kMarker, 4, 5, 6}));
  EXPECT_TRUE(store.needsCompaction);
  store.flush();
  EXPECT_EQ(store.entities, ids({0, 1, 2, 4, 5, 6}));
  EXPECT_FALSE(store.needsCompaction);

  ECManager twice;
  for (int i = 0; i < 7; ++i) twice.createEntity();
  twice.killEntity(3);
  twice.killEntity(5);  // the second kill's own flush erases both markers
  EXPECT_EQ(twice.entities, ids({0, 1, 2, 4, 6}));
  EXPECT_TRUE(twice.needsCompaction);
}

// A kill finds its entry by halving the ordered ids, stepping over the marker that the
// frame's first kill left (every later kill's flush erases the markers before it). Pairs of
// kills, the second searching beside the first's marker, at both ends and in the middle:
// each takes out exactly its own entry.
TEST(ECManager, KillsFindTheirEntryBesideTheMarkerOfTheFrame) {
  ECManager store;
  for (int i = 0; i < 40; ++i) store.createEntity();
  std::vector<unsigned> alive = store.entities;
  auto listed = [&store] {
    std::vector<unsigned> result;
    for (unsigned e : store.entities) {
      if (e != kMarker) result.push_back(e);
    }
    return result;
  };
  const std::vector<std::pair<unsigned, unsigned>> pairs = {{20, 21}, {22, 19}, {0, 39}, {38, 1}, {30, 29}, {2, 37}, {3, 4}};
  for (const auto& [first, second] : pairs) {
    store.flush();
    store.killEntity(first);
    EXPECT_EQ(std::count(store.entities.begin(), store.entities.end(), kMarker), 1) << first;
    store.killEntity(second);
    for (unsigned id : {first, second}) alive.erase(std::find(alive.begin(), alive.end(), id));
    EXPECT_EQ(store.entities, alive) << first << ", " << second;
  }
  // Killing again, or an id never issued, or the marker itself, finds nothing to mark, also
  // beside the marker of a kill before it.
  for (unsigned id : {20u, 0u, 2u, 40u, 1000u, kMarker}) {
    store.flush();
    store.killEntity(id);
    EXPECT_EQ(store.entities, alive) << id;
  }
  store.flush();
  store.killEntity(10);
  store.killEntity(39);  // killed before: its search passes the marker of 10
  alive.erase(std::find(alive.begin(), alive.end(), 10u));
  EXPECT_EQ(store.entities, alive);
  EXPECT_EQ(listed(), alive);
}

TEST(ECManager, KillOfAnUnknownOrBareIdStillEmptiesTheCache) {
  for (unsigned victim : {0u, 1u, 99u}) {
    ECManager store;
    Obj a{&store, store.createEntity(), "a"};
    store.createEntity();  // id 1, no components
    a.add(Pose{});
    store.flush();
    EXPECT_EQ(store.query<Pose>(), ids({0}));
    ASSERT_EQ(store.queryCache.size(), 1u);
    store.killEntity(victim);
    EXPECT_TRUE(store.queryCache.empty()) << "victim " << victim;
    EXPECT_FALSE(store.cacheDirty);
    EXPECT_TRUE(store.needsCompaction);
  }
}

// clearEntities must leave the store exactly as a kill of every issued id would.
TEST(ECManager, ClearEntitiesEqualsKillingEveryIssuedId) {
  auto build = [](ECManager& store) {
    for (int i = 0; i < 6; ++i) store.createEntity();
    Obj{&store, 0, ""}.add(Pose{1.0f, 1.0f}).add(Tag{});
    Obj{&store, 2, ""}.add(Pose{2.0f, 2.0f});
    Obj{&store, 3, ""}.add(Owner{std::make_shared<int>(3)});
    Obj{&store, 5, ""}.add(Tag{});
    store.killEntity(2);
    Obj{&store, 2, ""}.add(Tag{});          // a dead id with a component again
    Obj{&store, 40, ""}.add(Pose{4.0f, 4.0f});  // ids this store never issued
    Obj{&store, 1u << 24, ""}.add(Pose{5.0f, 5.0f});
    Obj{&store, 0xFFFFFFFEu, ""}.add(Tag{});
    store.query<Pose, Tag>();
    store.createEntity();  // id 6, left without components
  };
  for (bool flushFirst : {false, true}) {
    ECManager cleared;
    ECManager killed;
    build(cleared);
    build(killed);
    if (flushFirst) {
      cleared.flush();
      killed.flush();
    }
    cleared.clearEntities();
    for (unsigned id = 0; id < killed.nextId; ++id) killed.killEntity(id);
    killed.entities.clear();

    EXPECT_EQ(cleared.nextId, killed.nextId);
    EXPECT_EQ(cleared.entities, killed.entities);
    EXPECT_EQ(cleared.cacheDirty, killed.cacheDirty);
    EXPECT_EQ(cleared.needsCompaction, killed.needsCompaction);
    EXPECT_EQ(cleared.queryCache, killed.queryCache);
    EXPECT_EQ(cleared.getPool<Pose>().ids, killed.getPool<Pose>().ids);
    EXPECT_EQ(cleared.getPool<Pose>().slotOf, killed.getPool<Pose>().slotOf);
    EXPECT_EQ(cleared.getPool<Tag>().ids, killed.getPool<Tag>().ids);
    EXPECT_EQ(cleared.getPool<Tag>().slotOf, killed.getPool<Tag>().slotOf);
    EXPECT_EQ(cleared.getPool<Owner>().ids, killed.getPool<Owner>().ids);
    EXPECT_EQ(cleared.getPool<Owner>().components[0].held, nullptr);
    for (size_t i = 0; i < cleared.getPool<Pose>().components.size(); ++i) {
      EXPECT_EQ(cleared.getPool<Pose>().components[i].x, killed.getPool<Pose>().components[i].x);
    }
    EXPECT_EQ(cleared.getPool<Pose>().get(40)->x, 4.0f);
    EXPECT_EQ(cleared.getPool<Pose>().get(1u << 24)->x, 5.0f);
    EXPECT_NE(cleared.getPool<Tag>().get(0xFFFFFFFEu), nullptr);
    EXPECT_EQ(cleared.createEntity(), 7u);  // the count goes on
  }
}

TEST(ECManager, ClearEntitiesOnAFreshStoreChangesNoFlag) {
  ECManager store;
  store.clearEntities();
  EXPECT_TRUE(store.cacheDirty);
  EXPECT_FALSE(store.needsCompaction);
  EXPECT_TRUE(store.entities.empty());
  EXPECT_EQ(store.nextId, 0u);
}

// --- queries ---

TEST(Query, ResultFollowsTheFirstTypesPoolOrder) {
  ECManager store;
  Obj a{&store, store.createEntity(), "A"};
  Obj b{&store, store.createEntity(), "B"};
  Obj c{&store, store.createEntity(), "C"};
  a.add(Pose{});
  b.add(Pose{});
  c.add(Pose{});
  c.add(Tag{});
  a.add(Tag{});
  EXPECT_EQ((store.query<Pose, Tag>()), ids({0, 2}));
  EXPECT_EQ((store.query<Tag, Pose>()), ids({2, 0}));
  // Overwriting keeps an entity in its place.
  a.add(Pose{1.0f, 1.0f});
  store.flush();
  EXPECT_EQ((store.query<Pose, Tag>()), ids({0, 2}));
}

TEST(Query, EntityMissingOneTypeIsLeftOut) {
  ECManager store;
  Obj a{&store, store.createEntity(), ""};
  a.add(Pose{}).add(Tag{});
  Obj{&store, store.createEntity(), ""}.add(Pose{}).add(Owner{});
  EXPECT_EQ((store.query<Pose, Tag>()), ids({0}));
  EXPECT_EQ((store.query<Pose, Owner, Tag>()), ids({}));
}

TEST(Query, EmptyFirstPoolGivesAnEmptyCachedResult) {
  ECManager store;
  Obj{&store, store.createEntity(), ""}.add(Pose{});
  store.flush();
  EXPECT_TRUE(store.query<Never>().empty());
  EXPECT_EQ(store.queryCache.size(), 1u);
  EXPECT_TRUE(store.getPool<Never>().ids.empty());
}

TEST(Query, LaterPoolsAreFetchedOnlyWhenAnIdReachesThem) {
  ECManager store;
  (void)store.query<Pose, Never>();  // Pose is empty: Never is never reached
  EXPECT_EQ(store.pools.size(), 1u);
  Obj{&store, store.createEntity(), ""}.add(Owner{});
  store.flush();
  (void)store.query<Owner, Never>();
  EXPECT_EQ(store.pools.size(), 3u);
}

TEST(Query, AddsReachCachedResultsOnlyAfterTheNextFlush) {
  ECManager store;
  Obj a{&store, store.createEntity(), ""};
  Obj b{&store, store.createEntity(), ""};
  a.add(Pose{});
  store.flush();
  EXPECT_EQ(store.query<Pose>(), ids({0}));
  b.add(Pose{});
  EXPECT_EQ(store.query<Pose>(), ids({0}));  // answered from the cache
  store.flush();
  EXPECT_EQ(store.query<Pose>(), ids({0, 1}));
  // A frame without changes keeps the cache across the flush.
  store.flush();
  EXPECT_EQ(store.queryCache.size(), 1u);
}

TEST(Query, AKillRecomputesAtOnce) {
  ECManager store;
  Obj a{&store, store.createEntity(), ""};
  Obj b{&store, store.createEntity(), ""};
  Obj c{&store, store.createEntity(), ""};
  a.add(Pose{});
  b.add(Pose{});
  store.flush();
  EXPECT_EQ(store.query<Pose>(), ids({0, 1}));
  c.add(Pose{});
  store.killEntity(a.id);
  EXPECT_EQ(store.query<Pose>(), ids({1, 2}));
  // Cached after the kill, the result stays valid: the kill's flush cleared the flag.
  EXPECT_FALSE(store.cacheDirty);
}

TEST(Query, SeparateStoresShareTheListIdButNotResults) {
  ECManager one;
  ECManager two;
  Obj{&one, one.createEntity(), ""}.add(Pose{});
  two.createEntity();
  Obj{&two, two.createEntity(), ""}.add(Pose{});
  EXPECT_EQ(one.query<Pose>(), ids({0}));
  EXPECT_EQ(two.query<Pose>(), ids({1}));
  ASSERT_EQ(one.queryCache.size(), 1u);
  ASSERT_EQ(two.queryCache.size(), 1u);
  EXPECT_EQ(one.queryCache.begin()->first, two.queryCache.begin()->first);
}

TEST(Query, TagTypesWorkLikeAnyOther) {
  ECManager store;
  Obj a{&store, store.createEntity(), ""};
  a.add(Pose{}).add(Tag{});
  EXPECT_TRUE(store.getPool<Tag>().has(a.id));
  EXPECT_EQ((store.query<Tag, Pose>()), ids({0}));
}

}  // namespace
