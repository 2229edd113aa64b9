// The System template with spy systems: when enter, exit, update and draw are called, what
// the cache holds afterwards, and what remove and clear report. Runs on scenes without an
// engine (kills through the engine are covered by the engine tests).
#include "engine/runtime/System.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/runtime/Scene.h"

namespace {

struct Pose {
  float x = 0.0f;
};
struct Mark {};
struct Nothing {};

struct Value {
  int tag = 0;
  std::shared_ptr<int> life;  // counts how many values are alive
};

// Records every call; `grant` decides whether enter returns a value.
class Spy : public System<Value, Pose, Mark> {
 public:
  std::optional<Value> enter(Obj obj) override {
    entered.push_back(obj.id);
    if (onEnter) onEnter(obj);
    if (!grant) return std::nullopt;
    return Value{static_cast<int>(obj.id) + 100, alive};
  }
  void exit(Obj obj) override {
    exited.push_back(obj.id);
    // exit still sees the entity's components
    exitSawPose.push_back(obj.manager->getPool<Pose>().has(obj.id));
    if (eraseInExit) cache.erase(obj.id);
  }
  void update(std::vector<Obj> objs, float dt) override {
    updates.push_back(ids(objs));
    lastDt = dt;
  }
  void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) override {
    draws.push_back(ids(objs));
    lastContext = context;
    stages.push_back(stage);
  }
  static std::vector<unsigned> ids(const std::vector<Obj>& objs) {
    std::vector<unsigned> result;
    for (const Obj& obj : objs) result.push_back(obj.id);
    return result;
  }

  bool grant = true;
  bool eraseInExit = false;
  std::function<void(Obj&)> onEnter;
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  std::vector<unsigned> entered;
  std::vector<unsigned> exited;
  std::vector<bool> exitSawPose;
  std::vector<std::vector<unsigned>> updates;
  std::vector<std::vector<unsigned>> draws;
  std::vector<RenderPassStage> stages;
  float lastDt = 0.0f;
  Context* lastContext = nullptr;
};

// A system over a type no entity carries, like the audio system.
class Empty : public System<Value, Nothing> {
 public:
  void exit(Obj obj) override { exited.push_back(obj.id); }
  void update(std::vector<Obj> objs, float) override { updateSizes.push_back(objs.size()); }
  std::vector<unsigned> exited;
  std::vector<size_t> updateSizes;
};

class SystemTest : public testing::Test {
 protected:
  Obj matching(const std::string& name) { return scene.spawn(name).add(Pose{}).add(Mark{}); }
  long valuesAlive() { return spy.alive.use_count() - 1; }

  Scene scene{nullptr};
  Spy spy;
};

TEST_F(SystemTest, ExecuteEntersNewEntitiesOnceAndHandsTheListToUpdate) {
  Obj a = matching("a");
  scene.spawn("pose only").add(Pose{});
  Obj c = matching("c");
  scene.flush();
  spy.execute(&scene, 0.25f);
  EXPECT_EQ(spy.entered, (std::vector<unsigned>{a.id, c.id}));
  ASSERT_EQ(spy.updates.size(), 1u);
  EXPECT_EQ(spy.updates[0], (std::vector<unsigned>{a.id, c.id}));
  EXPECT_EQ(spy.lastDt, 0.25f);
  EXPECT_EQ(spy.cache.at(a.id).tag, static_cast<int>(a.id) + 100);
  // Entered during execute, so a render in the same frame does not offer them again.
  int fakeContext = 0;
  spy.render(reinterpret_cast<Context*>(&fakeContext), &scene, GEOMETRY_PASS);
  EXPECT_EQ(spy.entered.size(), 2u);
  EXPECT_EQ(spy.draws[0], (std::vector<unsigned>{a.id, c.id}));
  EXPECT_EQ(spy.lastContext, reinterpret_cast<Context*>(&fakeContext));
  EXPECT_EQ(spy.stages, (std::vector<RenderPassStage>{GEOMETRY_PASS}));
}

TEST_F(SystemTest, EnterWithoutAValueIsTriedAtEveryRun) {
  spy.grant = false;
  Obj a = matching("a");
  scene.flush();
  spy.execute(&scene, 0.0f);
  spy.render(nullptr, &scene, SHADOW_PASS);
  spy.render(nullptr, &scene, GEOMETRY_PASS);
  EXPECT_EQ(spy.entered, (std::vector<unsigned>{a.id, a.id, a.id}));
  EXPECT_TRUE(spy.cache.empty());
  EXPECT_FALSE(spy.hasObj(a));
}

TEST_F(SystemTest, AValueStoredWhileEnterRanIsKept) {
  Obj a = matching("a");
  scene.flush();
  spy.onEnter = [this](Obj& obj) { spy.cache.emplace(obj.id, Value{-1, nullptr}); };
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.cache.at(a.id).tag, -1);
  EXPECT_EQ(valuesAlive(), 0);  // the returned value was destroyed
}

TEST_F(SystemTest, EnterMayKillOrCreateEntities) {
  Obj a = matching("a");
  Obj b = matching("b");
  scene.flush();
  spy.onEnter = [this, b](Obj& obj) mutable {
    if (obj.id == b.id) return;
    scene.manager->killEntity(b.id);  // the list copy stays valid; b is still offered
    scene.spawn("made in enter").add(Pose{}).add(Mark{});
  };
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered, (std::vector<unsigned>{a.id, b.id}));
  EXPECT_EQ(spy.updates[0], (std::vector<unsigned>{a.id, b.id}));
  spy.onEnter = nullptr;
  spy.execute(&scene, 0.0f);  // the kill flushed, so the new entity is listed now
  EXPECT_EQ(spy.updates[1], (std::vector<unsigned>{a.id, 2u}));
}

TEST_F(SystemTest, RemoveRunsExitOnlyForHeldValues) {
  Obj a = matching("a");
  scene.flush();
  EXPECT_FALSE(spy.remove(a));  // matches, but holds nothing yet
  EXPECT_TRUE(spy.exited.empty());
  spy.execute(&scene, 0.0f);
  EXPECT_TRUE(spy.hasObj(a));
  EXPECT_TRUE(spy.remove(a));
  EXPECT_EQ(spy.exited, (std::vector<unsigned>{a.id}));
  EXPECT_EQ(spy.exitSawPose, (std::vector<bool>{true}));
  EXPECT_FALSE(spy.hasObj(a));
  EXPECT_EQ(valuesAlive(), 0);
  EXPECT_FALSE(spy.remove(a));
  EXPECT_EQ(spy.exited.size(), 1u);
}

TEST_F(SystemTest, RemoveWhenExitAlreadyErasedTheValue) {
  spy.eraseInExit = true;
  Obj a = matching("a");
  scene.flush();
  spy.execute(&scene, 0.0f);
  EXPECT_TRUE(spy.remove(a));
  EXPECT_EQ(spy.exited, (std::vector<unsigned>{a.id}));
  EXPECT_TRUE(spy.cache.empty());
}

TEST_F(SystemTest, ClearExitsEveryListedEntityAndEmptiesTheCache) {
  Obj a = matching("a");
  Obj b = matching("b");
  scene.flush();
  spy.execute(&scene, 0.0f);         // a and b hold values
  Obj c = matching("c");             // listed after the flush, holds no value
  scene.manager->getPool<Mark>().remove(b.id);  // b holds a value but is no longer listed
  scene.manager->cacheDirty = true;
  scene.flush();
  spy.clear(&scene);
  EXPECT_EQ(spy.exited, (std::vector<unsigned>{a.id, c.id}));
  EXPECT_TRUE(spy.cache.empty());
  EXPECT_EQ(valuesAlive(), 0);
}

// Ids from 2^24 on are kept beside the paged tables (of the pools, the names and the
// system's values): entities issued on both sides of that boundary and at the top of the
// range go through the same round as any other, from their components to a clear.
TEST_F(SystemTest, IdsFromTwoToTheTwentyFourthOnGoThroughTheWholeRound) {
  constexpr unsigned kBoundary = 1u << 24;
  scene.manager->nextId = kBoundary - 2;
  std::vector<Obj> objs;
  for (const char* name : {"below 2", "below 1", "at", "above"}) objs.push_back(matching(name));
  Obj poseOnly = scene.spawn("pose only").add(Pose{7.0f});
  scene.manager->nextId = 0xFFFFFFF0u;
  objs.push_back(matching("top"));
  const std::vector<unsigned> issued = Spy::ids(objs);
  EXPECT_EQ(issued, (std::vector<unsigned>{kBoundary - 2, kBoundary - 1, kBoundary, kBoundary + 1, 0xFFFFFFF0u}));
  for (size_t i = 0; i < objs.size(); ++i) objs[i].get<Pose>()->x = static_cast<float>(i);

  scene.flush();
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered, issued);
  ASSERT_EQ(spy.updates.size(), 1u);
  EXPECT_EQ(spy.updates[0], issued);
  std::vector<std::string> names;
  for (Obj& obj : scene.query<Pose, Mark>()) names.push_back(obj.name.str());
  EXPECT_EQ(names, (std::vector<std::string>{"below 2", "below 1", "at", "above", "top"}));
  EXPECT_EQ(scene.query<Pose>().size(), 6u);
  for (size_t i = 0; i < objs.size(); ++i) {
    EXPECT_EQ(objs[i].get<Pose>()->x, static_cast<float>(i)) << objs[i].id;
    EXPECT_EQ(spy.cache.at(objs[i].id).tag, static_cast<int>(objs[i].id) + 100) << objs[i].id;
  }

  // Killed as the scene kills: the systems let go first, then the store.
  for (Obj* gone : {&objs[2], &objs[4]}) {
    EXPECT_TRUE(spy.remove(*gone));
    scene.manager->killEntity(gone->id);
    EXPECT_EQ(gone->get<Pose>(), nullptr) << gone->id;
    EXPECT_EQ(gone->get<Mark>(), nullptr) << gone->id;
    EXPECT_FALSE(spy.hasObj(*gone)) << gone->id;
  }
  EXPECT_EQ(spy.exited, (std::vector<unsigned>{kBoundary, 0xFFFFFFF0u}));
  EXPECT_EQ(spy.exitSawPose, (std::vector<bool>{true, true}));
  scene.flush();
  EXPECT_EQ(scene.manager->entities, (std::vector<unsigned>{kBoundary - 2, kBoundary - 1, kBoundary + 1, poseOnly.id}));
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered.size(), issued.size()) << "no one offered again";
  EXPECT_EQ(spy.updates.back(), (std::vector<unsigned>{kBoundary - 2, kBoundary - 1, kBoundary + 1}));
  EXPECT_EQ(objs[3].get<Pose>()->x, 3.0f);

  // Cleared as the scene clears: every one left exits, and nothing is left in the store.
  spy.clear(&scene);
  scene.manager->clearEntities();
  EXPECT_EQ(spy.exited, (std::vector<unsigned>{kBoundary, 0xFFFFFFF0u, kBoundary - 2, kBoundary - 1, kBoundary + 1}));
  EXPECT_TRUE(spy.cache.empty());
  EXPECT_EQ(valuesAlive(), 0);
  scene.flush();
  EXPECT_TRUE(scene.query<Pose>().empty());
  EXPECT_EQ(scene.manager->getPool<Pose>().liveCount(), 0u);
  EXPECT_EQ(scene.manager->getPool<Mark>().liveCount(), 0u);
  for (Obj& obj : objs) EXPECT_EQ(obj.get<Pose>(), nullptr) << obj.id;
  EXPECT_EQ(poseOnly.get<Pose>(), nullptr);
  EXPECT_EQ(scene.spawn("after").id, 0xFFFFFFF1u);  // the count goes on
}

TEST_F(SystemTest, ClearWithNothingListedStillEmptiesTheCache) {
  Obj a = matching("a");
  scene.flush();
  spy.execute(&scene, 0.0f);
  Scene other(nullptr);
  spy.clear(&other);
  EXPECT_TRUE(spy.exited.empty());
  EXPECT_TRUE(spy.cache.empty());
}

TEST_F(SystemTest, HasObjAnswersByIdAlone) {
  Obj a = matching("a");
  scene.flush();
  spy.execute(&scene, 0.0f);
  Scene other(nullptr);
  Obj stranger = other.spawn("stranger");
  ASSERT_EQ(stranger.id, a.id);
  EXPECT_TRUE(spy.hasObj(stranger));
}

TEST_F(SystemTest, AnEmptySignatureListsNothing) {
  Empty audio;
  matching("a");
  scene.flush();
  audio.execute(&scene, 0.0f);
  audio.clear(&scene);
  EXPECT_EQ(audio.updateSizes, (std::vector<size_t>{0}));
  EXPECT_TRUE(audio.exited.empty());
}

TEST_F(SystemTest, DestroyingASystemRunsNoExit) {
  auto local = std::make_unique<Spy>();
  std::shared_ptr<int> alive = local->alive;
  matching("a");
  scene.flush();
  local->execute(&scene, 0.0f);
  ASSERT_EQ(alive.use_count(), 3);  // ours, the spy's and one value
  local.reset();
  EXPECT_EQ(alive.use_count(), 1);  // the value went with the system, without a call to exit
}

TEST_F(SystemTest, AnEnterThatThrowsKeepsTheValuesAlreadyStored) {
  Obj a = matching("a");
  Obj b = matching("b");
  scene.flush();
  spy.onEnter = [b](Obj& obj) {
    if (obj.id == b.id) throw std::runtime_error("enter failed");
  };
  EXPECT_THROW(spy.execute(&scene, 0.0f), std::runtime_error);
  EXPECT_TRUE(spy.hasObj(a));
  EXPECT_FALSE(spy.hasObj(b));
  EXPECT_TRUE(spy.updates.empty());
}

TEST_F(SystemTest, EntitiesAddedAfterTheFlushWaitForTheNextOne) {
  matching("a");
  scene.flush();
  spy.execute(&scene, 0.0f);
  Obj late = matching("late");
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.updates[1].size(), 1u);
  scene.flush();
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.updates[2].back(), late.id);
  EXPECT_EQ(spy.entered.back(), late.id);
}

// The offers are skipped only while they cannot find anyone: a value that left the cache by
// any route is offered again, at the next run or, when it left during the offers, in the same
// run if its entity comes later in the list.
TEST_F(SystemTest, ValuesThatLeftTheCacheAreOfferedAgain) {
  Obj a = matching("a");
  Obj b = matching("b");
  Obj c = matching("c");
  scene.flush();
  spy.execute(&scene, 0.0f);
  spy.execute(&scene, 0.0f);
  spy.render(nullptr, &scene, SHADOW_PASS);
  EXPECT_EQ(spy.entered, (std::vector<unsigned>{a.id, b.id, c.id}));  // nothing left, nobody offered again

  spy.cache.erase(b.id);  // the system's own code may drop a value
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered, (std::vector<unsigned>{a.id, b.id, c.id, b.id}));

  auto it = spy.cache.find(c.id);
  spy.cache.erase(it);
  spy.render(nullptr, &scene, GEOMETRY_PASS);
  EXPECT_EQ(spy.entered.back(), c.id);

  spy.cache.clear();
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered.size(), 8u);

  spy.cache = EntityCache<Value>();
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered.size(), 11u);
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered.size(), 11u);

  // During the offers: a's enter takes c's value away; c comes later and is offered at once.
  spy.cache.erase(a.id);
  spy.onEnter = [this, a, c](Obj& obj) {
    if (obj.id == a.id) spy.cache.erase(c.id);
  };
  spy.entered.clear();
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered, (std::vector<unsigned>{a.id, c.id}));
  // Here c's enter takes a's value, which its turn has passed: a waits for the next run.
  spy.onEnter = [this, a, c](Obj& obj) {
    if (obj.id == c.id) spy.cache.erase(a.id);
  };
  spy.cache.erase(c.id);
  spy.entered.clear();
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered, (std::vector<unsigned>{c.id}));
  spy.onEnter = nullptr;
  spy.execute(&scene, 0.0f);
  EXPECT_EQ(spy.entered, (std::vector<unsigned>{c.id, a.id}));
  EXPECT_EQ(spy.updates.size(), 9u);
}

// Records the store of every handle a run hands over.
class StoreSpy : public System<int, Pose> {
 public:
  void update(std::vector<Obj> objs, float) override {
    std::vector<ECManager*> stores;
    for (const Obj& obj : objs) stores.push_back(obj.manager);
    runs.push_back(stores);
  }
  std::vector<std::vector<ECManager*>> runs;
};

TEST_F(SystemTest, TheSameIdsFromAnotherStoreMakeOtherHandles) {
  StoreSpy system;
  scene.spawn("a").add(Pose{});
  scene.flush();
  system.execute(&scene, 0.0f);
  ECManager* first = scene.manager.get();
  auto second = std::make_shared<ECManager>();
  Obj{second.get(), second->createEntity(), ""}.add(Pose{});
  scene.manager = second;  // the same id 0, the same names
  system.execute(&scene, 0.0f);
  EXPECT_EQ(system.runs[0], (std::vector<ECManager*>{first}));
  EXPECT_EQ(system.runs[1], (std::vector<ECManager*>{second.get()}));
}

// The list a system keeps between runs: every way the scene's answer can change must reach
// the next run, and nothing a run's receiver does to its list may reach the next one.
class KeptList : public System<int, Pose> {
 public:
  void update(std::vector<Obj> objs, float) override {
    std::vector<std::string> names;
    for (const Obj& obj : objs) names.push_back(std::to_string(obj.id) + ":" + obj.name.str());
    runs.push_back(names);
    if (!objs.empty()) objs[0].name = "scribbled";  // the receiver's own copy
    objs.push_back(Obj{objs.empty() ? nullptr : objs[0].manager, 99, "pushed"});
  }
  std::vector<std::vector<std::string>> runs;
};

using Names = std::vector<std::string>;

TEST_F(SystemTest, AKeptListFollowsEveryChangeOfTheSceneAnswer) {
  KeptList system;
  Obj a = scene.spawn("alpha").add(Pose{});
  Obj b = scene.spawn("bravo").add(Pose{});
  scene.flush();
  system.execute(&scene, 0.0f);
  system.execute(&scene, 0.0f);  // nothing changed: the same list, the receiver's edits gone
  EXPECT_EQ(system.runs[0], (Names{"0:alpha", "1:bravo"}));
  EXPECT_EQ(system.runs[1], (Names{"0:alpha", "1:bravo"}));

  scene.manager->killEntity(a.id);  // a kill empties the cache at once
  system.execute(&scene, 0.0f);
  EXPECT_EQ(system.runs[2], (Names{"1:bravo"}));

  Obj c = scene.spawn("charlie").add(Pose{});
  system.execute(&scene, 0.0f);  // added after the flush: not yet listed
  EXPECT_EQ(system.runs[3], (Names{"1:bravo"}));
  scene.flush();
  system.execute(&scene, 0.0f);
  EXPECT_EQ(system.runs[4], (Names{"1:bravo", "2:charlie"}));

  scene.manager->getPool<Pose>().remove(b.id);  // removed without a kill, seen after a flush
  scene.manager->cacheDirty = true;
  scene.flush();
  system.execute(&scene, 0.0f);
  EXPECT_EQ(system.runs[5], (Names{"2:charlie"}));

  // A made-up handle lists an id that no spawn named yet; the spawn that issues the id
  // names it, and the next run carries the name although the cached ids did not change.
  Obj{scene.manager.get(), 3, ""}.add(Pose{});
  scene.flush();
  system.execute(&scene, 0.0f);
  EXPECT_EQ(system.runs[6], (Names{"2:charlie", "3:"}));
  Obj d = scene.spawn("delta");
  ASSERT_EQ(d.id, 3u);
  system.execute(&scene, 0.0f);
  EXPECT_EQ(system.runs[7], (Names{"2:charlie", "3:delta"}));

  scene.manager->clearEntities();  // its cached answers are gone with the entities
  system.execute(&scene, 0.0f);
  EXPECT_EQ(system.runs[8], Names{});
  (void)c;
}

TEST_F(SystemTest, AKeptListBelongsToOneSceneAndStore) {
  KeptList system;
  scene.spawn("here").add(Pose{});
  scene.flush();
  Scene other(nullptr);
  other.spawn("there").add(Pose{});
  other.spawn("there too").add(Pose{});
  other.flush();
  system.execute(&scene, 0.0f);
  system.execute(&other, 0.0f);
  system.execute(&scene, 0.0f);
  EXPECT_EQ(system.runs[0], (Names{"0:here"}));
  EXPECT_EQ(system.runs[1], (Names{"0:there", "1:there too"}));
  EXPECT_EQ(system.runs[2], (Names{"0:here"}));

  // A scene that takes over another's store and names, as the summary screen does.
  Scene carried(nullptr);
  carried.manager = other.manager;
  carried.names = other.names;
  system.execute(&carried, 0.0f);
  EXPECT_EQ(system.runs[3], (Names{"0:there", "1:there too"}));

  // collect and clear read the same answer.
  EXPECT_EQ(Spy::ids(system.collect(&scene)), (std::vector<unsigned>{0}));
  EXPECT_EQ(Spy::ids(system.collect(&other)), (std::vector<unsigned>{0, 1}));
}

}  // namespace
