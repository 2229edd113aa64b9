// A scene's queries: handles with the names the scene gave, and results that callers may
// change without touching the store's cache.
#include "engine/runtime/Scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Pose {
  float x = 0.0f;
  float scale = 1.0f;
};
struct Tag {};

std::vector<unsigned> ids(std::initializer_list<unsigned> list) { return std::vector<unsigned>(list); }

TEST(Query, ChangingAReturnedVectorLeavesTheCacheAlone) {
  // No engine behind the scene: spawning, flushing and querying work without one.
  Scene scene(nullptr);
  Obj a = scene.spawn("alpha");
  a.add(Pose{});
  scene.flush();
  std::vector<Obj> first = scene.query<Pose>();
  ASSERT_EQ(first.size(), 1u);
  // Changes an element and then the length, so a result sharing storage with the cache would show
  // up either way below.
  first[0].name = "changed";
  first.push_back(first[0]);
  std::vector<unsigned> raw = scene.manager->query<Pose>();
  raw.push_back(7);
  std::vector<Obj> second = scene.query<Pose>();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].name, "alpha");
  EXPECT_EQ(scene.manager->query<Pose>(), ids({0}));
}

TEST(Query, SceneQueryGivesHandlesAndNamesUnnamedIds) {
  Scene scene(nullptr);
  // Names need not be unique; only the id tells entities apart.
  Obj a = scene.spawn("same");
  Obj b = scene.spawn("same");
  EXPECT_NE(a.id, b.id);
  a.add(Tag{});
  b.add(Tag{});
  // A handle built by hand for an id that spawn never gave out, so the store knows entity 9 but
  // the scene has no name for it.
  Obj{scene.manager.get(), 9, "unlisted"}.add(Tag{});
  std::vector<Obj> result = scene.query<Tag>();
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].manager, scene.manager.get());
  EXPECT_EQ(result[0].name, "same");
  EXPECT_EQ(result[1].name, "same");
  EXPECT_EQ(result[2].id, 9u);
  EXPECT_EQ(result[2].name, "");
  // The query itself added this entry, with an empty name.
  ASSERT_EQ(scene.names.count(9), 1u);
  EXPECT_EQ(scene.names.at(9), "");
}

}  // namespace
