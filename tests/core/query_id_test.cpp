// Query ids come from one counter for the whole program. Were the counter private to each
// translation unit, the first list queried here and the first list queried in the other unit
// would both get id 0 and share one cache entry, so one of them would be answered with the
// other's entities. This program keeps these two queries the first of their units.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/ECS.h"
#include "tests/core/query_other_unit.h"

namespace {

struct LocalComponent {
  int value = 0;
};

TEST(QueryId, ListsFromDifferentTranslationUnitsGetDistinctIds) {
  ECManager store;
  Obj{&store, store.createEntity(), ""}.add(LocalComponent{});
  Obj{&store, store.createEntity(), ""}.add(OtherUnitComponent{});
  EXPECT_EQ(store.query<LocalComponent>(), std::vector<unsigned>{0});
  EXPECT_EQ(queryOtherUnitComponent(store), std::vector<unsigned>{1});
  EXPECT_EQ(store.query<LocalComponent>(), std::vector<unsigned>{0});
  EXPECT_EQ(store.queryCache.size(), 2u);
}

}  // namespace
