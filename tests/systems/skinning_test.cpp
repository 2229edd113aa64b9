/*
 * Checks keyframe sampling and the clip clock on hand-made keys, then steps the skinning system
 * frame by frame over a scene that has no engine. The fixture replaces the system's two lookups,
 * so poses land in a plain vector of transforms and skin updates are merely counted. A frame's
 * step, scaled by the clip's speed, moves a clock cached under the object's id; that clock picks
 * the keys, and the sampled values go to the channel's node.
 */
#include "engine/systems/skinning/SkinningSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "engine/runtime/Scene.h"

namespace {

using V = Keyframe<glm::vec3>;
using Q = Keyframe<glm::quat>;

TEST(Interpolation, TranslationKeys) {
  const std::vector<V> keys = {{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(2.0f, 0.0f, 0.0f)}, {3.0f, glm::vec3(2.0f, 4.0f, 0.0f)}};
  struct Case {
    float t;
    glm::vec3 expected;
  };
  // At 0.25 the first pair gives 2 * 0.25 = 0.5 along x. At 2.0 the time is halfway between the
  // keys at 1 and 3, so y is 4 * 0.5 = 2. Times before the first key or after the last take that
  // key's value.
  const Case cases[] = {{0.25f, {0.5f, 0.0f, 0.0f}}, {1.0f, {2.0f, 0.0f, 0.0f}}, {-0.5f, {0.0f, 0.0f, 0.0f}},
                        {2.0f, {2.0f, 2.0f, 0.0f}},  {3.0f, {2.0f, 4.0f, 0.0f}},  {9.0f, {2.0f, 4.0f, 0.0f}}};
  for (const Case& c : cases) {
    const glm::vec3 v = interpolateVec(keys, c.t);
    EXPECT_NEAR(v.x, c.expected.x, 1e-6f) << c.t;
    EXPECT_NEAR(v.y, c.expected.y, 1e-6f) << c.t;
  }
  EXPECT_EQ(interpolateVec({{0.0f, glm::vec3(1.0f, 2.0f, 3.0f)}, {1.0f, glm::vec3(2.0f)}}, 1.0f), glm::vec3(2.0f))
      << "at the last key's time no later key exists";
}

TEST(Interpolation, RotationsTakeTheShorterArc) {
  const glm::quat a = glm::angleAxis(0.0f, glm::vec3(0, 1, 0));
  const glm::quat b = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  const glm::quat halfway = interpolateQuat({{0.0f, a}, {1.0f, b}}, 0.5f);
  const glm::quat expected = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0));
  // The dot of two unit quaternions is 1 when they are equal, so this also fixes the sign: the
  // negated quaternion would give -1.
  EXPECT_NEAR(glm::dot(halfway, expected), 1.0f, 1e-6f);

  // -b is the same rotation; its dot with a is negative, so it is negated first.
  const glm::quat negated(-b.w, -b.x, -b.y, -b.z);
  // Without the negation the blend would go the long way round, and halfway would be -135 degrees
  // instead of 45.
  const glm::quat viaShortArc = interpolateQuat({{0.0f, a}, {1.0f, negated}}, 0.5f);
  EXPECT_NEAR(glm::dot(viaShortArc, expected), 1.0f, 1e-6f);
  EXPECT_NEAR(glm::length(viaShortArc), 1.0f, 1e-6f);

  // An asymmetric pair: slerp at a quarter of the way about a tilted axis.
  const glm::vec3 axis = glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f));
  const glm::quat c = glm::angleAxis(0.3f, axis);
  const glm::quat d = glm::angleAxis(1.9f, axis);
  // Key times need not start at 0: (2.5 - 2) / (4 - 2) = 0.25, and 0.3 + 0.25 * 1.6 = 0.7 radians.
  const glm::quat quarter = interpolateQuat({{2.0f, c}, {4.0f, d}}, 2.5f);
  EXPECT_NEAR(glm::dot(quarter, glm::angleAxis(0.7f, axis)), 1.0f, 1e-5f);

  EXPECT_EQ(interpolateQuat({{1.0f, c}, {2.0f, d}}, 0.0f), c);
  EXPECT_EQ(interpolateQuat({{1.0f, c}, {2.0f, d}}, 5.0f), d);
}

TEST(Interpolation, NearlyEqualRotationsMixLinearly) {
  const glm::quat a = glm::normalize(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
  const glm::quat b = glm::normalize(glm::quat(1.0f, 0.0004f, 0.0f, 0.0f));
  // Confirms that the pair is close enough for the linear mix. Slerp divides by the sine of the
  // angle between them, which is nearly zero here.
  ASSERT_GT(glm::dot(a, b), 0.99999988f);
  const glm::quat mixed = interpolateQuat({{0.0f, a}, {1.0f, b}}, 0.5f);
  EXPECT_FLOAT_EQ(mixed.x, 0.5f * (a.x + b.x));
  EXPECT_FLOAT_EQ(mixed.w, 0.5f * (a.w + b.w));
  EXPECT_LE(glm::length(mixed), 1.0f) << "not normalised, may be slightly short";
}

TEST(Interpolation, StepKeysHoldTheirValueUntilTheNext) {
  NodeAnimation channel;
  channel.translations = {
      {0.0f, glm::vec3(1.0f, 0.0f, 0.0f)}, {1.0f, glm::vec3(2.0f, 0.0f, 0.0f)}, {3.0f, glm::vec3(4.0f, 0.0f, 0.0f)}};
  const glm::quat a(1.0f, 0.0f, 0.0f, 0.0f);
  const glm::quat b = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  channel.rotations = {{0.0f, a}, {2.0f, b}};
  channel.stepTranslations = true;
  struct Case {
    float t;
    float x;
  };
  // A key takes effect exactly at its own time: 0.999 still gives the first value, 1.0 already the
  // second.
  const Case cases[] = {{-0.5f, 1.0f}, {0.0f, 1.0f}, {0.5f, 1.0f}, {0.999f, 1.0f},
                        {1.0f, 2.0f},  {2.9f, 2.0f}, {3.0f, 4.0f}, {9.0f, 4.0f}};
  for (const Case& c : cases) EXPECT_EQ(sampleTranslation(channel, c.t), glm::vec3(c.x, 0.0f, 0.0f)) << c.t;
  // The rotations of the same node are linear: each list keeps its own interpolation.
  const glm::quat halfway = glm::angleAxis(glm::radians(45.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  EXPECT_NEAR(glm::dot(sampleRotation(channel, 1.0f), halfway), 1.0f, 1e-6f);
  channel.stepRotations = true;
  EXPECT_EQ(sampleRotation(channel, 1.0f), a);
  EXPECT_EQ(sampleRotation(channel, 2.0f), b);
  channel.stepTranslations = false;
  // With the flag cleared the same keys blend again: 1 + 0.5 * (2 - 1) = 1.5.
  EXPECT_NEAR(sampleTranslation(channel, 0.5f).x, 1.5f, 1e-6f);
}

TEST(Interpolation, ClipClockWrapsATimeBeyondALoopingClip) {
  Animation looping;
  looping.duration = 2.0f;
  Animation once = looping;
  once.loop = false;
  Animation empty = looping;
  empty.duration = 0.0f;
  struct Case {
    const Animation* clip;
    float elapsed;
    float clock;
  };
  // Whole durations are taken off, so 7.25 becomes 7.25 - 3 * 2 = 1.25, but an exact multiple such
  // as 4.0 ends at 2.0 and not at 0. Negative times, clips that do not loop and clips of duration
  // 0 pass through unchanged.
  const Case cases[] = {{&looping, 0.5f, 0.5f},   {&looping, 2.0f, 2.0f},   {&looping, 2.5f, 0.5f},
                        {&looping, 7.25f, 1.25f}, {&looping, 4.0f, 2.0f},   {&looping, -1.0f, -1.0f},
                        {&once, 7.25f, 7.25f},    {&empty, 3.0f, 3.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(clipClock(*c.clip, c.elapsed), c.clock) << c.elapsed;
}

// Scene, system and node transforms shared by the tests below. The lookups capture this fixture
// and return references into its node vector, which therefore must not be resized once a test is
// running.
class SkinningTest : public testing::Test {
 protected:
  SkinningTest() {
    nodes.resize(3);
    // The bounds-checked access makes a channel with a wrong node index throw instead of writing
    // outside the vector.
    skinning.nodeOf = [this](const Skinning&, int node) -> Transform& { return nodes.at(static_cast<size_t>(node)); };
    skinning.updateSkinOf = [this](const Skinning&) { ++skinUpdates; };
  }

  // A clip of duration 1 moving node 1 from (0, 0, 0) to (2, 0, 0) and turning it 90 degrees.
  static Animation clip(bool loop) {
    NodeAnimation channel;
    channel.node = 1;
    channel.translations = {{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(2.0f, 0.0f, 0.0f)}};
    channel.rotations = {{0.0f, glm::quat(1.0f, 0.0f, 0.0f, 0.0f)},
                         {1.0f, glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f))}};
    Animation a;
    a.name = "walk";
    a.duration = 1.0f;
    a.speed = 1.0f;
    a.channels = {channel};
    a.loop = loop;
    a.playing = true;
    return a;
  }

  // Spawns an object carrying what the system works on and flushes the scene, so that it is in
  // place before the first execute. The skin handle can stay empty because the replaced lookups
  // ignore it.
  Obj character(Animation animation, bool updateSkin) {
    Obj obj = scene.spawn("robot");
    obj.add(Transform{});
    obj.add(std::move(animation));
    obj.add(Skinning{AssetHandle<Skin>{}, updateSkin});
    scene.flush();
    return obj;
  }

  Scene scene{nullptr};
  SkinningSystem skinning;
  std::vector<Transform> nodes;
  int skinUpdates = 0;
};

TEST_F(SkinningTest, LoopingClipWrapsOnce) {
  Obj robot = character(clip(true), true);
  skinning.execute(&scene, 0.6f);
  EXPECT_NEAR(nodes[1].position.x, 1.2f, 1e-5f);
  skinning.execute(&scene, 0.6f);
  // 0.6 + 0.6 = 1.2 passes the end at 1, leaving 0.2, and x = 2 * 0.2 = 0.4.
  EXPECT_NEAR(skinning.cache.at(robot.id).time, 0.2f, 1e-6f);
  EXPECT_NEAR(nodes[1].position.x, 0.4f, 1e-5f);
  skinning.execute(&scene, 2.5f);  // longer than the clip: one wrap only
  // 0.2 + 2.5 = 2.7, less one duration, is 1.7 and still beyond the end. Here the system differs
  // from clipClock, which would give 0.7.
  EXPECT_NEAR(skinning.cache.at(robot.id).time, 1.7f, 1e-5f);
  EXPECT_EQ(skinUpdates, 3);
  EXPECT_EQ(nodes[0].position, glm::vec3(0.0f)) << "only animated nodes are written";
  EXPECT_EQ(nodes[1].scale, glm::vec3(1.0f));
}

TEST_F(SkinningTest, TheClockAfterManyFramesIsTheClipClock) {
  // Frames of 0.5 s end exactly on the clip's end: the clock stands there, not at 0. A
  // robot of each run (the earlier ones play on).
  const struct {
    int frames;
    float step;
  } runs[] = {{50, 0.07f}, {4, 0.5f}};
  for (const auto& run : runs) {
    Obj robot = character(clip(true), false);
    for (int i = 0; i < run.frames; ++i) skinning.execute(&scene, run.step);
    // 50 frames of 0.07 make 3.5, so both clocks show 0.5; 4 frames of 0.5 make 2.0, and both show
    // 1.0. The tolerance allows for rounding that builds up over the frames. No single step
    // exceeds the duration, so one wrap per frame is enough to agree.
    EXPECT_NEAR(skinning.cache.at(robot.id).time, clipClock(clip(true), run.frames * run.step), 1e-4f) << run.step;
  }
}

TEST_F(SkinningTest, StepKeysArePosedHeld) {
  Animation held = clip(true);
  held.channels[0].stepTranslations = true;
  character(held, false);
  skinning.execute(&scene, 0.5f);
  // An unwritten node would also be at the origin; the rotation check below proves that the node
  // was posed.
  EXPECT_EQ(nodes[1].position, glm::vec3(0.0f)) << "the first key holds until the second";
  EXPECT_NEAR(glm::dot(nodes[1].rotation, glm::angleAxis(glm::radians(45.0f), glm::vec3(0.0f, 1.0f, 0.0f))), 1.0f,
              1e-6f)
      << "the rotations stay linear";
}

TEST_F(SkinningTest, SpeedAndNonLoopingClip) {
  Animation fast = clip(false);
  fast.speed = 2.0f;
  Obj robot = character(fast, false);
  skinning.execute(&scene, 0.25f);
  // The step is scaled by the speed: 0.25 * 2 = 0.5 on the clock, so x = 1. The next frame adds
  // 2.0 and reaches 2.5, where the pose stays at the last keys.
  EXPECT_NEAR(nodes[1].position.x, 1.0f, 1e-5f);
  skinning.execute(&scene, 1.0f);
  EXPECT_NEAR(skinning.cache.at(robot.id).time, 2.5f, 1e-6f) << "a clip that does not loop keeps counting";
  EXPECT_EQ(nodes[1].position, glm::vec3(2.0f, 0.0f, 0.0f));
  EXPECT_NEAR(glm::dot(nodes[1].rotation, glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f))), 1.0f,
              1e-6f);
  EXPECT_EQ(skinUpdates, 0) << "updateSkin false";
}

TEST_F(SkinningTest, StoppedOrEmptyClipsPoseNothing) {
  Animation stopped = clip(true);
  stopped.playing = false;
  Obj a = character(stopped, true);
  Animation empty = clip(true);
  empty.channels.clear();
  character(empty, true);
  skinning.execute(&scene, 0.5f);
  EXPECT_EQ(nodes[1].position, glm::vec3(0.0f));
  EXPECT_EQ(skinUpdates, 0);
  // The lookup throws if there is no entry, so this also shows that a stopped clip still gets a
  // clock.
  EXPECT_EQ(skinning.cache.at(a.id).time, 0.0f) << "the clock is frozen too";
}

TEST_F(SkinningTest, UnresolvableSkinThrows) {
  character(clip(true), true);
  // This system keeps its own lookups, so the character's empty skin handle has to be resolved and
  // cannot be.
  SkinningSystem unresolved;
  EXPECT_THROW(unresolved.execute(&scene, 0.1f), std::out_of_range);
}

}  // namespace
