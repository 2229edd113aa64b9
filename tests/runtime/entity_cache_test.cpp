// A system's values by id: the bit beside each id agrees with the map through every kind of
// change (ids across the bit array's growth and above 2^24, erasing while walking, clearing,
// assigning), values stay where they are, and the count of departures grows exactly when a
// value left.
#include "engine/runtime/System.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct Value {
  std::string text;
  std::shared_ptr<int> life;
};

// Whether contains() and the map agree for every id of interest.
void expectAgrees(const EntityCache<Value>& cache, const std::set<unsigned>& held, const std::vector<unsigned>& probe) {
  EXPECT_EQ(cache.size(), held.size());
  for (unsigned id : probe) {
    const bool in = held.count(id) != 0;
    EXPECT_EQ(cache.contains(id), in) << id;
    EXPECT_EQ(cache.count(id), in ? 1u : 0u) << id;
    EXPECT_EQ(cache.find(id) != cache.end(), in) << id;
  }
}

const std::vector<unsigned> kIds = {0u, 63u, 64u, 4095u, 100000u, (1u << 24) - 1u, 1u << 24, 0xFFFFFFFEu};

TEST(EntityCache, ContainsAgreesWithTheMapAcrossGrowthAndHighIds) {
  EntityCache<Value> cache;
  std::vector<unsigned> probe = kIds;
  for (unsigned id : kIds) {
    probe.push_back(id + 1);
    if (id > 0) probe.push_back(id - 1);
  }
  expectAgrees(cache, {}, probe);
  std::set<unsigned> held;
  for (unsigned id : kIds) {
    EXPECT_TRUE(cache.try_emplace(id, Value{std::to_string(id), nullptr}).second);
    held.insert(id);
    expectAgrees(cache, held, probe);
  }
  // No insertion form replaces a value.
  EXPECT_FALSE(cache.try_emplace(64u, Value{"other", nullptr}).second);
  EXPECT_FALSE(cache.emplace(1u << 24, Value{"other", nullptr}).second);
  EXPECT_FALSE(cache.insert({0u, Value{"other", nullptr}}).second);
  EXPECT_EQ(cache.at(64u).text, "64");
  EXPECT_EQ(cache.at(1u << 24).text, "16777216");
  EXPECT_EQ(cache.at(0u).text, "0");
  // operator[] makes a default value where there was none.
  cache[5].text = "five";
  held.insert(5);
  expectAgrees(cache, held, probe);
  EXPECT_THROW(cache.at(6), std::out_of_range);
}

TEST(EntityCache, ValuesStayInPlaceWhileOthersComeAndGo) {
  EntityCache<Value> cache;
  Value* first = &cache[7];
  first->text = "seven";
  for (unsigned id = 100; id < 5000; ++id) cache[id];
  for (unsigned id = 100; id < 5000; id += 2) cache.erase(id);
  EXPECT_EQ(&cache.at(7), first);
  EXPECT_EQ(first->text, "seven");
}

TEST(EntityCache, ErasingWhileWalkingAndDeparturesCount) {
  EntityCache<Value> cache;
  auto life = std::make_shared<int>(0);
  for (unsigned id : kIds) cache.try_emplace(id, Value{"", life});
  EXPECT_EQ(cache.departures(), 0u);
  EXPECT_EQ(cache.erase(12345u), 0u);  // nothing held: nothing left
  EXPECT_EQ(cache.departures(), 0u);

  // Erase every other value through the walk's iterators.
  std::set<unsigned> held(kIds.begin(), kIds.end());
  bool drop = true;
  for (auto it = cache.begin(); it != cache.end();) {
    if (drop) {
      held.erase(it->first);
      it = cache.erase(it);
    } else {
      ++it;
    }
    drop = !drop;
  }
  expectAgrees(cache, held, kIds);
  EXPECT_EQ(cache.departures(), kIds.size() - held.size());
  EXPECT_EQ(life.use_count(), static_cast<long>(held.size()) + 1);

  const uint64_t before = cache.departures();
  EXPECT_EQ(cache.erase(*held.begin()), 1u);
  held.erase(held.begin());
  EXPECT_EQ(cache.departures(), before + 1);
  expectAgrees(cache, held, kIds);

  cache.clear();
  EXPECT_GT(cache.departures(), before + 1);
  EXPECT_EQ(life.use_count(), 1);
  expectAgrees(cache, {}, kIds);
  const uint64_t cleared = cache.departures();
  cache.clear();  // nothing left to leave
  EXPECT_EQ(cache.departures(), cleared);
  // Ids come back after a clear.
  cache[64u];
  cache[1u << 24];
  expectAgrees(cache, {64u, 1u << 24}, kIds);
}

TEST(EntityCache, AssignmentCountsAsADeparture) {
  EntityCache<Value> cache;
  cache[1];
  cache[200];
  EntityCache<Value> other;
  other[3];
  const uint64_t before = cache.departures();
  cache = other;
  EXPECT_GT(cache.departures(), before);
  expectAgrees(cache, {3}, {1, 3, 200});
  const uint64_t copied = cache.departures();
  cache = EntityCache<Value>();
  EXPECT_GT(cache.departures(), copied);
  expectAgrees(cache, {}, {1, 3, 200});
  // A moved-from cache is empty, and says so to whoever reads its departures.
  EntityCache<Value> source;
  source[9];
  const uint64_t sourceBefore = source.departures();
  EntityCache<Value> taken(std::move(source));
  expectAgrees(taken, {9}, {9});
  expectAgrees(source, {}, {9});  // NOLINT: checking the moved-from state
  EXPECT_GT(source.departures(), sourceBefore);
}

}  // namespace
