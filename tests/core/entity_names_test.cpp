// A scene's table of names by id: entries across its pages and above the paged ids, the
// difference between an empty entry and none, the stamp that tells readers whether names may
// have changed, copies and moves, and the walk over the entries.
#include "engine/core/ECS.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<unsigned, std::string>>;

Entries walk(const EntityNames& names) {
  Entries result;
  for (const auto& [id, name] : names) result.emplace_back(id, name.str());
  return result;
}

// Ids at the page boundaries, one far beyond the first page, the last paged id, and ids
// above the paged range up to the highest an entity can carry.
const std::vector<unsigned> kIds = {0u,         4095u,       4096u,      7u * 4096u + 3u, (1u << 24) - 1u,
                                    1u << 24, 123456789u, 0xFFFFFFFEu};

TEST(EntityNames, EntriesAcrossPagesAndAboveThePagedIds) {
  EntityNames names;
  for (unsigned id : kIds) {
    EXPECT_EQ(names.count(id), 0u) << id;
    EXPECT_EQ(names.find(id), nullptr) << id;
    EXPECT_THROW(names.at(id), std::out_of_range) << id;
  }
  for (unsigned id : kIds) names[id] = "name" + std::to_string(id);
  EXPECT_EQ(names.size(), kIds.size());
  for (unsigned id : kIds) {
    EXPECT_EQ(names.at(id), "name" + std::to_string(id)) << id;
    EXPECT_EQ(names.count(id), 1u) << id;
  }
  // Neighbours in made pages, pages between made ones and ids past the last page stay absent.
  for (unsigned id : {1u, 4097u, 2u * 4096u, (1u << 24) - 2u, (1u << 24) + 1u, 0xFFFFFFFFu}) {
    EXPECT_EQ(names.count(id), 0u) << id;
  }
  // Renaming keeps one entry.
  names[4096u] = "renamed";
  names[1u << 24] = "renamed too";
  EXPECT_EQ(names.size(), kIds.size());
  EXPECT_EQ(names.at(4096u), "renamed");
  EXPECT_EQ(names.at(1u << 24), "renamed too");
}

TEST(EntityNames, AnEmptyEntryIsAnEntry) {
  EntityNames names;
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(names.named(9), "");  // entered empty, as a query does for an unnamed id
  EXPECT_EQ(names.named(1u << 25), "");
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.count(9), 1u);
  EXPECT_EQ(names.at(9), "");
  EXPECT_EQ(names.count(10), 0u);  // its neighbour in the same page was not entered
  names[9] = "nine";
  EXPECT_EQ(names.named(9), "nine");  // an entry, once made, is read back as it stands
  EXPECT_EQ(names.size(), 2u);
}

TEST(EntityNames, TheStampChangesWithEveryAccessThatMayWrite) {
  EntityNames names;
  const uint64_t fresh = names.stamp();
  names.named(3);  // entering an empty name changes no name read before
  names.find(3);
  names.at(3);
  EXPECT_EQ(names.stamp(), fresh);
  names[3] = "three";
  const uint64_t written = names.stamp();
  EXPECT_NE(written, fresh);
  (void)names[3];  // a write may go through the returned reference
  EXPECT_NE(names.stamp(), written);

  // Copies and moves are other tables with other stamps, the source's included.
  EntityNames copy = names;
  EXPECT_NE(copy.stamp(), names.stamp());
  EXPECT_EQ(copy.at(3), "three");
  const uint64_t before = names.stamp();
  EntityNames moved = std::move(names);
  EXPECT_NE(moved.stamp(), before);
  EXPECT_NE(names.stamp(), before);
  EXPECT_EQ(moved.at(3), "three");
  EXPECT_TRUE(names.empty());  // NOLINT: a moved-from table is empty and usable
  names[1] = "one";
  EXPECT_EQ(names.at(1), "one");
  const uint64_t assignedFrom = copy.stamp();
  copy = moved;
  EXPECT_NE(copy.stamp(), assignedFrom);
}

TEST(EntityNames, CopiesAreDeepAndShareNoEntries) {
  EntityNames names;
  names[5] = "five";
  names[70000] = "a name too long to live inside the handle";
  names[1u << 24] = "high";
  EntityNames copy(names);
  copy[5] = "changed";
  copy[6] = "six";
  EXPECT_EQ(names.at(5), "five");
  EXPECT_EQ(names.count(6), 0u);
  EXPECT_EQ(copy.at(70000), names.at(70000));
  EXPECT_EQ(copy.at(1u << 24), "high");
  EXPECT_EQ(copy.size(), 4u);
  EXPECT_EQ(names.size(), 3u);
}

TEST(EntityNames, WalksPagedIdsInOrderThenTheHighOnes) {
  EntityNames names;
  EXPECT_TRUE(walk(names).empty());
  names[1u << 24] = "high";
  EXPECT_EQ(walk(names), (Entries{{1u << 24, "high"}}));  // no page at all
  names[5u * 4096u + 1u] = "far";
  names[4095u] = "b";
  names.named(2);
  names[0] = "a";
  EXPECT_EQ(walk(names), (Entries{{0, "a"}, {2, ""}, {4095u, "b"}, {5u * 4096u + 1u, "far"}, {1u << 24, "high"}}));
  EntityNames single;
  single[4096u] = "only";
  EXPECT_EQ(walk(single), (Entries{{4096u, "only"}}));
}

// Entries made while another table's walk goes on, and many entries across pages: the walk
// sees each one once.
TEST(EntityNames, GrowsAcrossManyPages) {
  EntityNames names;
  constexpr unsigned kCount = 3 * 4096 + 100;
  for (unsigned id = 0; id < kCount; id += 3) names[id] = std::to_string(id);
  EntityNames copy = names;
  size_t seen = 0;
  unsigned last = 0;
  for (const auto& [id, name] : copy) {
    EXPECT_EQ(name, std::to_string(id));
    EXPECT_EQ(id % 3, 0u);
    if (seen > 0) {
      EXPECT_GT(id, last);
    }
    last = id;
    ++seen;
    names[id + 1] = "between";  // writes to the other table do not disturb this walk
  }
  EXPECT_EQ(seen, (kCount + 2) / 3);
  EXPECT_EQ(names.size(), 2 * seen);
}

}  // namespace
