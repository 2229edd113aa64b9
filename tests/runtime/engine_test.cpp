// The Engine with a real window (under the test's own X server): the frame loop driven by a
// test application, the system registry and its timing, kills and clears reaching the
// systems, the default descriptor pools, and the Window itself. Only what the Engine does is
// asserted, so this holds for any renderer behind it.
#include "engine/runtime/Engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <vulkan/vulkan.hpp>

#include "engine/platform/Input.h"
#include "engine/runtime/Scene.h"
#include "engine/runtime/System.h"
#include "engine/runtime/SystemRef.h"
#include "engine/platform/Window.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/Renderer.h"

namespace {

// The last field is the full-screen flag, so test windows open windowed. The struct is returned by
// value, and each TestApp works on a copy of its own.
WindowProperties smallWindow() { return WindowProperties{"Orbel engine test", 320, 240, false}; }

// An Engine whose four hooks write to `log` before they call the test's function, so a frame whose
// callback quits still leaves its entry. Each callback may stay empty; the hooks test for that
// before calling.
class TestApp : public Engine {
 public:
  // The by-value parameter gives the private constructor an object to point at, even when the
  // default argument is used. It lives only until construction is over, so that pointer must not
  // be read later.
  explicit TestApp(WindowProperties properties = smallWindow()) : TestApp(&properties) {}

  void init() override {
    log.push_back("init");
    if (onInit) onInit(*this);
  }
  void update() override {
    // Counted before the callback runs, so callbacks see frame numbers that start at 1: `frames ==
    // 3` holds during the third update.
    ++frames;
    log.push_back("update");
    if (onUpdate) onUpdate(*this);
  }
  void draw(Context& frame, RenderPassStage stage) override {
    // Any stage other than SHADOW_PASS is logged as draw1, so the log shows the order of the
    // passes but does not tell further stages apart.
    log.push_back(stage == SHADOW_PASS ? "draw0" : "draw1");
    // Accumulates over all draws: one draw whose frame is not the engine's current `context`
    // leaves this false for the rest of the run.
    contextMatches = contextMatches && context == &frame;
    if (onDraw) onDraw(*this, frame, stage);
  }
  void cleanUp() override { log.push_back("cleanUp"); }

  std::function<void(TestApp&)> onInit;
  std::function<void(TestApp&)> onUpdate;
  std::function<void(TestApp&, Context&, RenderPassStage)> onDraw;
  std::vector<std::string> log;
  int frames = 0;
  bool contextMatches = true;

 private:
  explicit TestApp(WindowProperties* properties) : Engine(properties) {}
};

// The log of `count` frames that were drawn in full. framesLog(2) is update, draw0, draw1, update,
// draw0, draw1; a frame that is not drawn has to be added by hand as a lone "update".
std::vector<std::string> framesLog(int count) {
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) {
    result.insert(result.end(), {"update", "draw0", "draw1"});
  }
  return result;
}

// `a` is a copy that is extended and handed back, so calls can be nested to build a whole expected
// log and no argument is changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FrameLoop, ACloseRequestFinishesItsFrameAndNoFurtherFrameStarts) {
  TestApp app;
  bool quitSeenInUpdate = false;
  app.onUpdate = [&](TestApp& self) {
    if (self.frames == 3) glfwSetWindowShouldClose(self.window->getHandle(), GLFW_TRUE);
    // True here means the engine turned the close request into `quit` before it called update, so
    // an application can already react in its last frame.
    if (self.frames == 4) quitSeenInUpdate = self.quit;
  };
  app.start();
  // The request made in frame 3 is seen by frame 4's close test; frame 4 still completes.
  EXPECT_EQ(app.log, concat(concat({"init"}, framesLog(4)), {"cleanUp"}));
  EXPECT_TRUE(quitSeenInUpdate);
  EXPECT_TRUE(app.window->shouldClose());
  EXPECT_TRUE(app.contextMatches);
}

TEST(FrameLoop, AWindowWithoutAreaIsNotDrawnButKeepsUpdatingAndQuitting) {
  TestApp app;
  app.onUpdate = [](TestApp& self) {
    // What the window's resize event tells the renderer when the window is minimised.
    if (self.frames == 2) self.renderer->resize(0, 0);
    if (self.frames == 5) glfwSetWindowShouldClose(self.window->getHandle(), GLFW_TRUE);
  };
  const auto start = std::chrono::steady_clock::now();
  app.start();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Frame 1 draws; from frame 2 on nothing is drawn, the loop goes on and the close request of
  // frame 5 ends it with frame 6.
  std::vector<std::string> expected = concat({"init"}, framesLog(1));
  for (int i = 0; i < 5; ++i) expected.push_back("update");
  expected.push_back("cleanUp");
  EXPECT_EQ(app.log, expected);
  // A wide bound that measures no speed: it only fails when the five undrawn frames stall, for
  // instance by waiting for the area to come back.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// Frame 1 is drawn, and frames 2 and 3 only update. Frame 4 sets the size back in its update,
// which comes before the drawing, so frame 4 is itself drawn again; with frame 5 that makes the
// framesLog(2) at the end.
TEST(FrameLoop, DrawingResumesOnceTheWindowHasAreaAgain) {
  TestApp app;
  app.onUpdate = [](TestApp& self) {
    if (self.frames == 2) self.renderer->resize(0, 0);
    if (self.frames == 4) self.renderer->resize(320, 240);
    if (self.frames == 5) self.quit = true;
  };
  app.start();
  std::vector<std::string> expected = concat({"init"}, framesLog(1));
  expected.insert(expected.end(), {"update", "update"});
  expected = concat(expected, framesLog(2));
  expected.push_back("cleanUp");
  EXPECT_EQ(app.log, expected);
}

// Setting `quit` directly makes the current frame the last one, drawing included. A close request
// made through the window takes one frame more, because the loop first has to notice it.
TEST(FrameLoop, QuitSetDuringAFrameEndsTheLoopAfterThatFrame) {
  TestApp app;
  app.onUpdate = [](TestApp& self) {
    if (self.frames == 2) self.quit = true;
  };
  app.start();
  EXPECT_EQ(app.log, concat(concat({"init"}, framesLog(2)), {"cleanUp"}));
}

// `quit` is tested before the first frame, and cleanUp is still called, so whatever init acquired
// can be released there even if no frame ran.
TEST(FrameLoop, QuitSetInInitRunsNoFrame) {
  TestApp app;
  app.onInit = [](TestApp& self) { self.quit = true; };
  app.start();
  EXPECT_EQ(app.log, (std::vector<std::string>{"init", "cleanUp"}));
}

TEST(FrameLoop, FrameTimesChainFromTheConstructorsClockReading) {
  // glfwGetTime returns zero as long as GLFW is not initialised, so the lower bound below also
  // holds when this test is the first to use GLFW.
  const double before = glfwGetTime();
  TestApp app;
  // Read before start(), because the loop moves lastTime on with each frame; by the end it equals
  // the last frame's currentTime.
  const double constructed = app.lastTime;
  EXPECT_GE(constructed, before);
  std::vector<double> current;
  std::vector<double> delta;
  // sleep_for waits at least the given time, which makes 0.040 seconds a firm lower bound for the
  // first delta.
  app.onInit = [](TestApp&) { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
  app.onUpdate = [&](TestApp& self) {
    current.push_back(self.currentTime);
    delta.push_back(self.deltaTime);
    if (self.frames == 4) self.quit = true;
  };
  app.start();
  ASSERT_EQ(current.size(), 4u);
  // The first frame time covers init.
  EXPECT_GE(delta[0], 0.040);
  EXPECT_DOUBLE_EQ(delta[0], current[0] - constructed);
  // Each delta reaches back exactly to the previous frame's reading, so no time is lost between
  // frames: all four deltas together span from the constructor's reading to the last currentTime.
  for (size_t i = 1; i < current.size(); ++i) EXPECT_DOUBLE_EQ(delta[i], current[i] - current[i - 1]);
  EXPECT_EQ(app.lastTime, current.back());
}

struct Pose {
  float x = 0.0f;
};
// Carries no data. It exists so that Other asks for a different set of entities than Spy, which
// goes by Pose.
struct Mark {};

struct Value {
  int tag = 0;
};

// Records what it is given; optionally kills part of its own list while walking it.
class Spy : public System<Value, Pose> {
 public:
  std::optional<Value> enter(Obj obj) override { return Value{static_cast<int>(obj.id)}; }
  void exit(Obj obj) override {
    exited.push_back(obj.id);
    // get() gives null once the component is gone, so this records whether exit was called while
    // the entity's data could still be read.
    exitSawPose.push_back(obj.get<Pose>() != nullptr);
  }
  // `objs` is this call's own copy of the list, which is why entities can be killed inside the
  // loop without upsetting the walk.
  void update(std::vector<Obj> objs, float dt) override {
    ++updates;
    lastDt = dt;
    // Goes through `engine`, which addSystem sets, so a Spy has to be registered before its update
    // may run.
    lastScene = engine->scene;
    lastList.clear();
    for (Obj& obj : objs) {
      // Noted before the kill, so lastList also holds the ids that this same update kills.
      lastList.push_back(obj.id);
      if (killOdd && obj.id % 2 == 1) engine->scene->kill(obj);
    }
    // Spins until the clock has moved on by busyMicros, which gives the update a known minimum
    // duration: 300 microseconds must show up as at least 0.3 milliseconds in the statistics.
    if (busyMicros > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(busyMicros);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  }
  void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) override {
    drawContexts.push_back(context);
    drawStages.push_back(stage);
    (void)objs;
  }
  // Lets a test see whether the registry destroys a system it was only lent. The flag pointed to
  // must outlive the Spy.
  ~Spy() override {
    if (destroyed) *destroyed = true;
  }

  int updates = 0;
  float lastDt = 0.0f;
  Scene* lastScene = nullptr;
  bool killOdd = false;
  int busyMicros = 0;
  bool* destroyed = nullptr;
  std::vector<unsigned> lastList;
  std::vector<unsigned> exited;
  // Parallel to `exited`: entry i tells whether the entity exited[i] still had its Pose.
  std::vector<bool> exitSawPose;
  std::vector<Context*> drawContexts;
  std::vector<RenderPassStage> drawStages;
};

// A second system over another component, used to show that kills reach more than one system. It
// also serves as the system of a wrong class when a Spy is looked up by name.
class Other : public System<Value, Mark> {
 public:
  std::optional<Value> enter(Obj) override { return Value{}; }
  void exit(Obj obj) override { exited.push_back(obj.id); }
  std::vector<unsigned> exited;
};

TEST(Registry, SystemsRunByNameWithTheCurrentSceneFrameTimeAndContext) {
  TestApp app;
  Spy spy;
  app.addSystem("spy", &spy);
  EXPECT_EQ(spy.engine, &app);
  // Registering a system makes no statistics entry yet; the entry for "spy" is there once the
  // system has run.
  EXPECT_TRUE(app.systemStatistics.empty());
  std::vector<Context*> frameContexts;
  std::vector<float> deltas;
  app.onUpdate = [&](TestApp& self) {
    self.execute("spy");
    // deltaTime is a double and the system receives a float. Narrowing it here in the same way
    // allows the exact comparison below.
    deltas.push_back(static_cast<float>(self.deltaTime));
    if (self.frames == 3) self.quit = true;
  };
  app.onDraw = [&](TestApp& self, Context& frame, RenderPassStage stage) {
    self.render("spy", stage);
    // Taken once per frame, in the first of its two passes, so draw i belongs to entry i / 2:
    // draws 4 and 5 must both have been given the context of the third frame.
    if (stage == SHADOW_PASS) frameContexts.push_back(&frame);
  };
  app.start();
  EXPECT_EQ(spy.updates, 3);
  EXPECT_EQ(spy.lastDt, deltas.back());
  EXPECT_EQ(spy.lastScene, app.scene);
  // Three frames with two passes each. The assert also guards the indexing in the loop below.
  ASSERT_EQ(spy.drawStages.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(spy.drawStages[i], i % 2 == 0 ? SHADOW_PASS : GEOMETRY_PASS);
    EXPECT_EQ(spy.drawContexts[i], frameContexts[i / 2]);
  }
  const SystemStatistics& stats = app.systemStatistics.at("spy");
  // Updates and draws are counted apart: one execute per frame gives 3, one render per pass gives
  // 6.
  EXPECT_EQ(stats.executeCount, 3);
  EXPECT_EQ(stats.renderCount, 6);
}

// A system left out of its updates or of one pass is skipped (and not timed) only there.
TEST(Registry, ALeftOutSystemIsSkippedOnlyWhereItIsLeftOut) {
  TestApp app;
  Spy spy;
  Spy shadowless;
  app.addSystem("spy", &spy);
  app.addSystem("shadowless", &shadowless);
  // Set once before the loop. The callbacks below still call execute and render for both systems,
  // so the skipping is done by the engine and not by the test.
  app.leaveOut("spy", SystemRun::Update);
  app.leaveOut("shadowless", SystemRun::ShadowPass);
  app.onUpdate = [&](TestApp& self) {
    self.execute("spy");
    self.execute("shadowless");
    if (self.frames == 2) self.quit = true;
  };
  app.onDraw = [&](TestApp& self, Context&, RenderPassStage stage) {
    self.render("spy", stage);
    self.render("shadowless", stage);
  };
  app.start();
  EXPECT_EQ(spy.updates, 0);
  // Two frames with two passes each: leaving out the update does not touch the draws.
  EXPECT_EQ(spy.drawStages.size(), 4u);
  EXPECT_EQ(shadowless.updates, 2);
  EXPECT_EQ(shadowless.drawStages, (std::vector<RenderPassStage>{GEOMETRY_PASS, GEOMETRY_PASS}));
  // The entry exists because spy was rendered, yet the two skipped updates were not counted in it.
  EXPECT_EQ(app.systemStatistics.at("spy").executeCount, 0);
  EXPECT_EQ(app.systemStatistics.at("shadowless").renderCount, 2);
}

TEST(Registry, AnUnknownNameIsReportedAndRunsNothing) {
  TestApp app;
  std::string printed;
  // A non-null marker that is never dereferenced. It proves that the null found later was really
  // returned by getSystem and is not just the starting value.
  ISystem* found = reinterpret_cast<ISystem*>(1);
  app.onDraw = [&](TestApp& self, Context&, RenderPassStage stage) {
    // Limits the lookups to one pass, so that each of the three calls prints exactly once.
    // Quitting in that pass ends the loop with the first frame.
    if (stage != GEOMETRY_PASS) return;
    // Captured only around the three calls, so that other output of the engine or the driver
    // cannot get into the exact comparison.
    testing::internal::CaptureStdout();
    found = self.getSystem("nope");
    self.execute("nope");
    self.render("nope", stage);
    // Pushes out what stdio still holds in its buffer, so that the whole message is in the
    // captured text when it is read.
    std::fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    self.quit = true;
  };
  app.start();
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(printed, "System nope not found\nSystem nope not found\nSystem nope not found\n");
  EXPECT_TRUE(app.systemStatistics.empty());
}

TEST(Registry, TheRunningAverageFollowsEverySample) {
  TestApp app;
  Spy spy;
  // Must stay above zero: the expected average below takes 0 to mean that there is no sample yet.
  spy.busyMicros = 300;
  app.addSystem("spy", &spy);
  std::vector<SystemStatistics> snapshots;
  app.onUpdate = [&](TestApp& self) {
    self.execute("spy");
    // A copy per frame, since the engine keeps updating the one entry in place.
    snapshots.push_back(self.systemStatistics.at("spy"));
    if (self.frames == 6) self.quit = true;
  };
  app.start();
  ASSERT_EQ(snapshots.size(), 6u);
  float average = 0.0f;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    const SystemStatistics& s = snapshots[i];
    EXPECT_GE(s.executeTime, 0.3f);  // milliseconds, at least the busy wait
    EXPECT_LT(s.executeTime, 1000.0f);
    // The first sample seeds the average, so it does not have to climb up from zero. With samples
    // 0.4 and 0.9 the average is 0.4 after the first and 0.4 * 0.9 + 0.9 * 0.1 = 0.45 after the
    // second.
    if (average == 0.0f) average = s.executeTime;
    // Computed in double and narrowed at each step, so that rounding carries over from sample to
    // sample as a stored float would have it.
    average = static_cast<float>(static_cast<double>(average) * 0.9 + static_cast<double>(s.executeTime) * 0.1);
    EXPECT_FLOAT_EQ(s.executeAverage, average) << "sample " << i;
    EXPECT_EQ(s.executeCount, static_cast<int32_t>(i + 1));
    EXPECT_EQ(s.renderCount, 0);
  }
}

TEST(Registry, ASecondSystemUnderOneNameReplacesTheFirst) {
  TestApp app;
  // Declared before `first`, so it is still alive when the Spy's destructor writes to it at the
  // end of the test.
  bool firstDestroyed = false;
  Spy first;
  first.destroyed = &firstDestroyed;
  Spy second;
  app.addSystem("same", &first);
  app.addSystem("same", &second);
  EXPECT_EQ(app.getSystem("same"), &second);
  // Replacing a system does not reset its engine pointer; the replaced one merely can no longer be
  // reached by name.
  EXPECT_EQ(first.engine, &app);
  app.onInit = [](TestApp& self) { self.scene->spawn("a").add(Pose{}); };
  app.onUpdate = [](TestApp& self) {
    self.execute("same");
    self.quit = true;
  };
  app.start();
  EXPECT_EQ(first.updates, 0);
  EXPECT_EQ(second.updates, 1);
  // The registry does not own its systems: the replaced one is still alive here and is destroyed
  // by the test's own scope.
  EXPECT_FALSE(firstDestroyed);
  EXPECT_EQ(app.systems.size(), 1u);
}

// What a SystemRef answers, with what it printed on the way.
template <typename T>
std::pair<T*, std::string> capture(SystemRef<T>& ref, TestApp& app, bool quiet) {
  testing::internal::CaptureStdout();
  // Both lookups give null when there is no fitting system; get() also prints the reason, while
  // find() stays silent.
  T* found = quiet ? ref.find(app) : ref.get(app);
  std::fflush(stdout);
  return {found, testing::internal::GetCapturedStdout()};
}

TEST(Registry, AReferenceByNameFollowsEveryChangeOfTheRegistry) {
  TestApp app;
  Spy first, second, third;
  app.addSystem("spy", &first);
  // One reference serves the whole test, so any answer it remembers has to be given up when the
  // registry changes.
  SystemRef<Spy> ref("spy");
  EXPECT_EQ(ref.get(app), &first);
  EXPECT_EQ(ref.find(app), &first);
  // Replaced under its name: the next use finds the new one; another name changes nothing.
  app.addSystem("spy", &second);
  EXPECT_EQ(ref.get(app), &second);
  app.addSystem("more", &third);
  EXPECT_EQ(ref.get(app), &second);
  EXPECT_EQ(ref.find(app), &second);

  // A name registered only later: reported at every use until then, found from then on.
  SystemRef<Spy> late("late");
  // The cast gives make_pair the same pointer type that capture() returns. The same call follows
  // again because a failed lookup must be reported each time, not just once.
  EXPECT_EQ(capture(late, app, false), std::make_pair(static_cast<Spy*>(nullptr), std::string("System late not found\n")));
  EXPECT_EQ(capture(late, app, false), std::make_pair(static_cast<Spy*>(nullptr), std::string("System late not found\n")));
  EXPECT_EQ(capture(late, app, true), std::make_pair(static_cast<Spy*>(nullptr), std::string()));
  app.addSystem("late", &third);
  EXPECT_EQ(capture(late, app, false), std::make_pair(&third, std::string()));
  EXPECT_EQ(capture(late, app, true), std::make_pair(&third, std::string()));

  // A system of another class under the name is no answer, as for getSystem.
  Other other;
  app.addSystem("late", &other);
  EXPECT_EQ(capture(late, app, false),
            std::make_pair(static_cast<Spy*>(nullptr), std::string("System late is not of the expected class\n")));

  // The registry emptied by hand (as teardowns do) is seen too.
  app.systems.clear();
  EXPECT_EQ(capture(ref, app, true), std::make_pair(static_cast<Spy*>(nullptr), std::string()));
  EXPECT_EQ(capture(ref, app, false), std::make_pair(static_cast<Spy*>(nullptr), std::string("System spy not found\n")));
}

TEST(Registry, AReferenceIsNeverAnsweredFromAnotherEnginesRegistry) {
  // Two engines one after the other, with registries alike in every count: the second
  // engine's system is found, not the first one's (which is gone).
  SystemRef<Spy> ref("spy");
  // On the heap, so that the first system can be destroyed while the reference that found it lives
  // on. A remembered pointer would then be dangling.
  auto first = std::make_unique<Spy>();
  {
    TestApp app;
    app.addSystem("spy", first.get());
    EXPECT_EQ(ref.get(app), first.get());
  }
  first.reset();
  Spy second;
  TestApp app;
  app.addSystem("spy", &second);
  EXPECT_EQ(ref.get(app), &second);
  EXPECT_EQ(ref.find(app), &second);
}

// The query is asked twice per frame. Frame 1 sees 0 both times, although an entity is spawned in
// between; the flush before the second update brings it in, so frame 2 sees 1 both times.
TEST(Registry, TheStoreIsFlushedBeforeEachUpdate) {
  TestApp app;
  std::vector<size_t> seen;
  app.onUpdate = [&](TestApp& self) {
    seen.push_back(self.scene->query<Pose>().size());
    if (self.frames == 1) self.scene->spawn("late").add(Pose{});
    seen.push_back(self.scene->query<Pose>().size());  // still the cached answer
    if (self.frames == 2) self.quit = true;
  };
  app.start();
  EXPECT_EQ(seen, (std::vector<size_t>{0, 0, 1, 1}));
}

TEST(Kills, KillTellsEverySystemFirstAndKillAllClearsAgainstTheCurrentScene) {
  TestApp app;
  Spy spy;
  Other other;
  app.addSystem("spy", &spy);
  app.addSystem("other", &other);
  Scene* current = app.scene;
  Obj a = current->spawn("a").add(Pose{}).add(Mark{});
  Obj b = current->spawn("b").add(Pose{});
  current->spawn("c").add(Pose{});
  // No frame loop runs in this test, so the flush and the two executes below do by hand what a
  // frame would do. The executes let the systems take in their entities, which the kills then have
  // to report.
  current->flush();
  spy.execute(current, 0.0f);
  other.execute(current, 0.0f);

  current->kill(a);
  EXPECT_EQ(spy.exited, (std::vector<unsigned>{a.id}));
  EXPECT_EQ(spy.exitSawPose, (std::vector<bool>{true}));  // exit ran before the store kill
  EXPECT_EQ(other.exited, (std::vector<unsigned>{a.id}));
  EXPECT_FALSE(spy.hasObj(a));
  EXPECT_EQ(a.get<Pose>(), nullptr);
  // The name outlives the entity: a kill removes its components but not its entry in `names`.
  EXPECT_EQ(current->names.at(a.id), "a");
  current->kill(a);  // already dead: nothing more reaches the systems
  EXPECT_EQ(spy.exited.size(), 1u);

  // killAll on another scene still clears the systems against the current one.
  Scene elsewhere(&app);
  Obj stranger = elsewhere.spawn("s").add(Pose{});
  spy.exited.clear();
  elsewhere.killAll();
  // The 2 is the id of "c", whose handle was not kept; a, b and c took the ids 0, 1 and 2.
  EXPECT_EQ(spy.exited, (std::vector<unsigned>{b.id, 2u}));
  EXPECT_TRUE(spy.cache.empty());
  EXPECT_TRUE(other.cache.empty());
  EXPECT_EQ(stranger.get<Pose>(), nullptr);
  // killAll does not start the ids again: the stranger had 0, so the next entity gets 1 and an old
  // handle cannot come to mean a new entity.
  EXPECT_EQ(elsewhere.spawn("next").id, 1u);

  spy.exited.clear();
  current->killAll();
  // Both exits are told a second time although the spy's cache was emptied above, because b and c
  // were still alive in the current scene.
  EXPECT_EQ(spy.exited, (std::vector<unsigned>{b.id, 2u}));
  EXPECT_TRUE(current->query<Pose>().empty());
  EXPECT_TRUE(current->manager->entities.empty());
  EXPECT_EQ(current->spawn("after").id, 3u);
}

TEST(Kills, ASystemMayKillEntitiesOfItsOwnList) {
  TestApp app;
  Spy spy;
  spy.killOdd = true;
  app.addSystem("spy", &spy);
  std::vector<std::vector<unsigned>> lists;
  app.onInit = [](TestApp& self) {
    // The first entities of a fresh scene get the ids 0 to 5, so killOdd removes 1, 3 and 5.
    for (int i = 0; i < 6; ++i) self.scene->spawn("e").add(Pose{});
  };
  app.onUpdate = [&](TestApp& self) {
    self.execute("spy");
    lists.push_back(spy.lastList);
    if (self.frames == 2) self.quit = true;
  };
  app.start();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
  // Frame 1 still lists all six, since the kills happen during its walk; frame 2 gets the
  // survivors only.
  EXPECT_EQ(lists[1], (std::vector<unsigned>{0, 2, 4}));
  EXPECT_EQ(spy.exited, (std::vector<unsigned>{1, 3, 5}));
  EXPECT_EQ(spy.cache.size(), 3u);
}

TEST(Resources, TheFourSharedPoolsAreMadeBeforeInitUnlessAnotherPartMadeOneFirst) {
  using T = vk::DescriptorType;
  struct Expected {
    const char* name;
    uint32_t maxSets;
    std::vector<vk::DescriptorPoolSize> sizes;
  };
  const Expected table[] = {
      {"pool:single:uniform", 512, {{T::eUniformBuffer, 50}}},
      {"pool:single:storage", 512, {{T::eStorageBuffer, 50}, {T::eStorageBufferDynamic, 50}}},
      {"pool:single:image", 512, {{T::eCombinedImageSampler, 200}}},
  };
  TestApp app;
  DescriptorManager& descriptors = *app.renderer->descriptorManager;
  // A pool that another part made first, unlike the engine's own "pool:default", is left as
  // it is: the same pool object with its own sizes.
  const std::vector<vk::DescriptorPoolSize> own = {{T::eSampledImage, 3}};
  // Has to come before start(), which makes the shared pools ahead of init. The size 7 and the
  // image type differ from the engine's own choice, so an overwritten pool would be noticed.
  descriptors.pool("pool:default", 7, own);
  // The raw Vulkan handle. Comparing it later shows that the pool was not destroyed and made
  // again, which equal sizes alone would not prove.
  const vk::DescriptorPool before = *descriptors.pools.at("pool:default").pool;
  std::vector<bool> present;
  app.onInit = [&](TestApp& self) {
    for (const Expected& pool : table) present.push_back(self.renderer->descriptorManager->hasPool(pool.name));
    self.quit = true;
  };
  app.start();
  EXPECT_EQ(present, std::vector<bool>(3, true));
  for (const Expected& pool : table) {
    // An assert, since the lookups below use at(), which throws for a missing name.
    ASSERT_TRUE(descriptors.hasPool(pool.name)) << pool.name;
    EXPECT_EQ(descriptors.pools.at(pool.name).maxSets, pool.maxSets) << pool.name;
    EXPECT_EQ(descriptors.pools.at(pool.name).poolSizes, pool.sizes) << pool.name;
  }
  const DescriptorPool& preMade = descriptors.pools.at("pool:default");
  EXPECT_EQ(*preMade.pool, before);
  EXPECT_EQ(preMade.maxSets, 7u);
  EXPECT_EQ(preMade.poolSizes, own);
}

TEST(Resources, TheDefaultPoolHasItsSizesWhenNoOneMadeItFirst) {
  using T = vk::DescriptorType;
  TestApp app;
  app.onInit = [](TestApp& self) { self.quit = true; };
  app.start();
  const DescriptorPool& pool = app.renderer->descriptorManager->pools.at("pool:default");
  EXPECT_EQ(pool.maxSets, 32u);
  EXPECT_EQ(pool.poolSizes, (std::vector<vk::DescriptorPoolSize>{
                                {T::eUniformBuffer, 10}, {T::eStorageBuffer, 10}, {T::eCombinedImageSampler, 10}}));
}

TEST(Resources, AResizeOnlyMarksTheRenderer) {
  TestApp app;
  bool marked = false;
  // The event poll runs before update, and the renderer consumes the mark when the next
  // frame begins, so update is where the mark can be seen.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  app.onUpdate = [&](TestApp& self) {
    if (self.renderer->framebufferResized) {
      marked = true;
      self.quit = true;
    }
    // Only asks for the new size. The resize event may arrive several frames later, so the loop
    // goes on until the mark shows up.
    if (self.frames == 1) glfwSetWindowSize(self.window->getHandle(), 400, 300);
    // The X server answers in its own time; give it a generous minute of frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Ends the loop if the event never comes; `marked` is then still false and the test fails
    // instead of hanging.
    if (std::chrono::steady_clock::now() > giveUp) self.quit = true;
  };
  app.start();
  EXPECT_TRUE(marked);
}

TEST(Window, OpensAtTheRequestedSizeWithNothingSaved) {
  WindowProperties properties{"Orbel window test", 333, 222, false};
  Window window(&properties);
  const WindowSize size = window.getSize();
  EXPECT_EQ(size.width, 333u);
  EXPECT_EQ(size.height, 222u);
  const WindowSetup setup = window.getSetup();
  // The setup stays zero until a placement is saved, even though the window is already open at its
  // real size.
  EXPECT_EQ(setup.x, 0);
  EXPECT_EQ(setup.y, 0);
  EXPECT_EQ(setup.width, 0);
  EXPECT_EQ(setup.height, 0);
  EXPECT_EQ(window.getDevicePixelRatio(), glm::vec2(1.0f, 1.0f));
  window.saveSetup();
  EXPECT_EQ(window.getSetup().width, 333);
  EXPECT_EQ(window.getSetup().height, 222);
  window.setCursorMode(CursorMode::Disabled);
  EXPECT_EQ(glfwGetInputMode(window.getHandle(), GLFW_CURSOR), 0x34003);
  window.setCursorMode(CursorMode::Normal);
  EXPECT_EQ(glfwGetInputMode(window.getHandle(), GLFW_CURSOR), 0x34001);
  EXPECT_FALSE(window.shouldClose());
  // The flag set through GLFW must survive a poll: pollEvents does not reset it.
  glfwSetWindowShouldClose(window.getHandle(), GLFW_TRUE);
  window.pollEvents();
  EXPECT_TRUE(window.shouldClose());
}

TEST(Window, FullScreenTakesTheMonitorsModeAndSavesTheRequestedSize) {
  WindowProperties properties{"Orbel full screen test", 1280, 768, true};
  Window window(&properties);
  const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
  ASSERT_NE(mode, nullptr);
  // The constructor writes the monitor's size back into the caller's properties. The requested
  // 1280 by 768 is from then on found only in the saved setup.
  EXPECT_EQ(properties.width, static_cast<uint32_t>(mode->width));
  EXPECT_EQ(properties.height, static_cast<uint32_t>(mode->height));
  EXPECT_EQ(glfwGetWindowMonitor(window.getHandle()), glfwGetPrimaryMonitor());
  const WindowSetup setup = window.getSetup();
  EXPECT_EQ(setup.width, 1280);
  EXPECT_EQ(setup.height, 768);
  EXPECT_EQ(setup.x, 0);
  EXPECT_EQ(setup.y, 0);
}

// Polls the window's events until `done` holds; false after a generous minute (the X server
// answers in its own time, later on a busy machine).
bool pollUntil(Window& window, const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    // Tested before waiting, so a condition that already holds returns at once.
    if (done()) return true;
    window.waitEvents(0.01);
  }
  // One last look, in case the answer arrived during the final wait.
  return done();
}

bool sizeIs(Window& window, uint32_t width, uint32_t height) {
  const WindowSize size = window.getSize();
  return size.width == width && size.height == height;
}

TEST(Window, FullScreenSwitchSavesTheWindowedPlacementAndGivesItBack) {
  WindowProperties properties{"Orbel full-screen switch test", 320, 200, false};
  Window window(&properties);
  GLFWmonitor* primary = glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = glfwGetVideoMode(primary);
  ASSERT_NE(mode, nullptr);
  const uint32_t fullWidth = static_cast<uint32_t>(mode->width);
  const uint32_t fullHeight = static_cast<uint32_t>(mode->height);
  glfwSetWindowPos(window.getHandle(), 30, 40);
  // Moving a window is only a request to the X server. enterFullScreen saves the placement it
  // finds, so the test must not go on before 30, 40 has really taken effect.
  ASSERT_TRUE(pollUntil(window, [&] {
    int x = 0, y = 0;
    glfwGetWindowPos(window.getHandle(), &x, &y);
    return x == 30 && y == 40;
  }));

  // The second round starts from what leaveFullScreen restored, so it fails if the first one left
  // full-screen values behind.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(window.enterFullScreen());
    EXPECT_EQ(glfwGetWindowMonitor(window.getHandle()), primary);
    // Saved before the move: the windowed placement, not the full-screen one, and again so
    // on the second round.
    const WindowSetup saved = window.getSetup();
    EXPECT_EQ(saved.x, 30);
    EXPECT_EQ(saved.y, 40);
    EXPECT_EQ(saved.width, 320);
    EXPECT_EQ(saved.height, 200);
    // The monitor is set as soon as the call returns, but the new size arrives with later events
    // and has to be waited for.
    EXPECT_TRUE(pollUntil(window, [&] { return sizeIs(window, fullWidth, fullHeight); }));

    window.leaveFullScreen();
    EXPECT_EQ(glfwGetWindowMonitor(window.getHandle()), nullptr);
    // Also needed for the next round, which would otherwise save a size that is still changing.
    EXPECT_TRUE(pollUntil(window, [&] { return sizeIs(window, 320, 200); }));
    int x = 0, y = 0;
    glfwGetWindowPos(window.getHandle(), &x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
  }
}

}  // namespace

namespace {

TEST(Window, ErrorsOfTheWindowSystemArePrinted) {
  WindowProperties properties{"Orbel error test", 200, 100, false};
  Window window(&properties);
  testing::internal::CaptureStdout();
  // GLFW answers an invalid key with GLFW_RELEASE and reports GLFW_INVALID_ENUM to the error
  // callback, which makes this a harmless way to provoke an error.
  EXPECT_EQ(glfwGetKey(window.getHandle(), 12345), GLFW_RELEASE);  // not a key
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the very start, so this means "begins with". The
  // description after the colon is GLFW's own wording and is left open.
  EXPECT_EQ(printed.rfind("ERROR " + std::to_string(GLFW_INVALID_ENUM) + ": ", 0), 0u) << printed;
  EXPECT_EQ(printed.back(), '\n');
}

TEST(WindowDeathTest, AWindowThatCannotBeMadeEndsTheProgramWithOne) {
  // In this style the child process runs the test binary afresh instead of going on from a fork,
  // which matters once a window system or driver has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // GLFW refuses a window without width or height, so creation fails on any machine.
  WindowProperties properties{"Orbel no window", 0, 0, false};
  EXPECT_EXIT({ Window window(&properties); }, testing::ExitedWithCode(1), "");
}

}  // namespace
