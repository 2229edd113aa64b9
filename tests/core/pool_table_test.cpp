// The store's look-up structures at their edges: more component types than the pool table
// has slots (the later ones are found through the pool map and must behave exactly alike),
// the id-to-slot and id-to-address maps across page boundaries, unallocated pages and the ids
// above the paged range, and component storage across its growing chunks. This program makes
// its many types first, before any other type is used.
#include "engine/core/ECS.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

template <int N>
struct Many {
  int value = -N;  // a default that is not all zero
};

constexpr int kTypes = 160;  // more than the store's table holds

// Gives entity `id` a Many<N> of value N * 10 + id for every N of the sequence.
template <int... N>
void addAll(ECManager& store, unsigned id, std::integer_sequence<int, N...>) {
  Obj obj{&store, id, ""};
  (obj.add(Many<N>{N * 10 + static_cast<int>(id)}), ...);
}

// Whether every Many<N> of the sequence reads back as addAll stored it (or is absent, when
// `present` is false), through the handle and through the pool alike.
template <int... N>
bool readsBack(ECManager& store, unsigned id, bool present, std::integer_sequence<int, N...>) {
  Obj obj{&store, id, ""};
  auto one = [&](auto* got, auto* direct, int expected) {
    if (got != direct) return false;
    return present ? got != nullptr && got->value == expected : got == nullptr;
  };
  return (... && one(obj.get<Many<N>>(), store.getPool<Many<N>>().get(id), N * 10 + static_cast<int>(id)));
}

TEST(PoolTable, TypesBeyondTheTableWorkLikeTheOthers) {
  const auto all = std::make_integer_sequence<int, kTypes>{};
  ECManager store;
  for (unsigned i = 0; i < 3; ++i) addAll(store, store.createEntity(), all);
  EXPECT_EQ(store.pools.size(), static_cast<size_t>(kTypes));
  EXPECT_TRUE(readsBack(store, 0, true, all));
  EXPECT_TRUE(readsBack(store, 2, true, all));
  EXPECT_EQ(&store.getPool<Many<kTypes - 1>>(), &store.getPool<Many<kTypes - 1>>());
  EXPECT_EQ(store.pools.size(), static_cast<size_t>(kTypes));  // no second pool for any type

  // Queries over a late type first, a late type after an early one, and the other way round,
  // with entity 1 missing the late type: results keep the first pool's order.
  store.getPool<Many<kTypes - 1>>().remove(1);
  store.flush();
  EXPECT_EQ((store.query<Many<kTypes - 1>>()), (std::vector<unsigned>{0, 2}));
  EXPECT_EQ((store.query<Many<0>, Many<kTypes - 1>>()), (std::vector<unsigned>{0, 2}));
  EXPECT_EQ((store.query<Many<kTypes - 1>, Many<0>>()), (std::vector<unsigned>{0, 2}));
  EXPECT_EQ((store.query<Many<kTypes - 2>, Many<kTypes - 3>>()), (std::vector<unsigned>{0, 1, 2}));

  // A kill reaches the pools of late types as well; a later add appends a new slot.
  store.killEntity(2);
  EXPECT_TRUE(readsBack(store, 2, false, all));
  EXPECT_EQ(store.getPool<Many<kTypes - 2>>().ids, (std::vector<unsigned>{0, 1, kRemovedId}));
  EXPECT_EQ(store.getPool<Many<kTypes - 2>>().components[2].value, -(kTypes - 2));
  Obj{&store, 2, ""}.add(Many<kTypes - 2>{7});
  EXPECT_EQ(store.getPool<Many<kTypes - 2>>().slotOf.at(2), 3);
  EXPECT_EQ(store.getPool<Many<kTypes - 2>>().get(2)->value, 7);

  // A second store finds its own pools of the same types, and a get through a late type
  // that the store never saw creates its empty pool.
  ECManager other;
  EXPECT_EQ((Obj{&other, 0, ""}.get<Many<kTypes - 1>>()), nullptr);
  EXPECT_EQ(other.pools.size(), 1u);
  EXPECT_NE(&other.getPool<Many<kTypes - 1>>(), &store.getPool<Many<kTypes - 1>>());
  EXPECT_EQ((other.query<Many<0>, Many<kTypes - 1>>()), (std::vector<unsigned>{}));
  store.clearEntities();
  EXPECT_TRUE(readsBack(store, 0, false, all));
}

TEST(SlotMap, EntriesAcrossPagesAndAboveThePagedIds) {
  SlotMap map;
  // Ids at page boundaries, in a page far beyond the first, and above the paged range up to
  // the highest id a store can carry.
  const std::vector<unsigned> ids = {0u,       4095u,     4096u,       5u * 4096u + 17u, (1u << 24) - 1u,
                                     1u << 24, 123456789u, 0xFFFFFFFEu};
  for (unsigned id : ids) EXPECT_EQ(map.find(id), SlotMap::kAbsent) << id;
  int32_t slot = 0;
  for (unsigned id : ids) map.set(id, slot++);
  EXPECT_EQ(map.size(), ids.size());
  slot = 0;
  for (unsigned id : ids) {
    EXPECT_EQ(map.find(id), slot) << id;
    EXPECT_EQ(map.at(id), slot++) << id;
  }
  // Neighbours in allocated pages, ids in pages between allocated ones, and ids past the last
  // page, below and above the paged range, stay absent.
  for (unsigned id : {1u, 4094u, 4097u, 2u * 4096u, (1u << 24) - 2u, (1u << 24) + 1u, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
    EXPECT_EQ(map.find(id), SlotMap::kAbsent) << id;
    EXPECT_THROW(map.at(id), std::out_of_range) << id;
  }
  // A removed entry reads -1 and still counts; rewriting an entry adds none.
  map.set(4096u, -1);
  map.set(1u << 24, -1);
  EXPECT_EQ(map.find(4096u), -1);
  EXPECT_EQ(map.find(1u << 24), -1);
  EXPECT_EQ(map.size(), ids.size());

  SlotMap same;
  slot = 0;
  for (unsigned id : ids) same.set(id, slot++);
  EXPECT_FALSE(same == map);
  same.set(4096u, -1);
  same.set(1u << 24, -1);
  EXPECT_TRUE(same == map);
}

TEST(AddressMap, EntriesAcrossPagesAndAboveThePagedIds) {
  AddressMap map;
  int targets[8] = {};
  const std::vector<unsigned> ids = {0u,       4095u,     4096u,       5u * 4096u + 17u, (1u << 24) - 1u,
                                     1u << 24, 123456789u, 0xFFFFFFFEu};
  for (unsigned id : ids) EXPECT_EQ(map.find(id), nullptr) << id;
  for (size_t i = 0; i < ids.size(); ++i) map.set(ids[i], &targets[i]);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(map.find(ids[i]), &targets[i]) << ids[i];
  for (unsigned id : {1u, 4094u, 4097u, 2u * 4096u, (1u << 24) - 2u, (1u << 24) + 1u, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
    EXPECT_EQ(map.find(id), nullptr) << id;
  }
  map.set(4096u, nullptr);
  map.set(1u << 24, nullptr);
  EXPECT_EQ(map.find(4096u), nullptr);
  EXPECT_EQ(map.find(1u << 24), nullptr);
  EXPECT_EQ(map.find(4095u), &targets[1]);
}

// Elements across many chunks of growing size: every index reads its own element, and the
// addresses taken before later appends stay the elements' addresses.
TEST(StableArray, IndexesAndKeepsAddressesAcrossChunks) {
  struct Wide {
    int value = 0;
    char fill[60] = {};
  };
  StableArray<Wide> wide;
  StableArray<char> narrow;
  std::vector<const Wide*> wideAt;
  std::vector<const char*> narrowAt;
  constexpr int kCount = 200000;
  for (int i = 0; i < kCount; ++i) {
    wide.push_back(Wide{i, {}});
    narrow.push_back(static_cast<char>(i % 127));
    wideAt.push_back(&wide[static_cast<size_t>(i)]);
    narrowAt.push_back(&narrow[static_cast<size_t>(i)]);
  }
  ASSERT_EQ(wide.size(), static_cast<size_t>(kCount));
  for (size_t i = 0; i < static_cast<size_t>(kCount); ++i) {
    ASSERT_EQ(&wide[i], wideAt[i]) << i;
    ASSERT_EQ(wide[i].value, static_cast<int>(i)) << i;
    ASSERT_EQ(&narrow[i], narrowAt[i]) << i;
    ASSERT_EQ(narrow[i], static_cast<char>(i % 127)) << i;
  }
}

}  // namespace
