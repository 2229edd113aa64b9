/*
 * Runs the skinning system through a test engine, first on a real robot model and then with a skin
 * name that was not loaded. The library has to be loaded before the skin, which is made from its
 * handle. Each execute advances the clip clock, writes the sampled pose into the library's nodes
 * and rebuilds the skin's joint matrices from them, and the test recomputes each stage by itself.
 */
#include "engine/systems/skinning/SkinningSystem.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Skin.h"
#include "engine/runtime/Scene.h"
#include "tests/systems/TestEngine.h"

namespace {

// The robot of the game's own content, posed by its walk cycle through the asset registry.
TEST(SkinningAssets, WalkCyclePosesTheLibraryAndUpdatesTheSkin) {
  TestEngine engine;
  SkinningSystem skinning;
  engine.addSystem("skinning", &skinning);
  AssetManager& assets = *engine.assetManager;
  AssetHandle<Library> lib = assets.load<Library>("ZiriravLib", "assets/meshes/zirirav.glb");
  ASSERT_FALSE(lib.name.empty());
  AssetHandle<Skin> skinHandle = assets.load<Skin>("ZiriravSkin", lib, 0);
  ASSERT_FALSE(skinHandle.name.empty());
  Library* library = resolve(lib);
  Skin* skin = resolve(skinHandle);
  const Animation walk = library->loadAnimation(0);
  ASSERT_FALSE(walk.channels.empty());
  ASSERT_GT(walk.duration, 0.0f);

  Obj robot = engine.scene->spawn("Zirirav");
  robot.add(Transform{});
  robot.add(walk);
  robot.add(Skinning{skinHandle, true});
  engine.scene->flush();

  float clock = 0.0f;
  for (float dt : {0.1f, 0.25f, 0.4f}) {
    engine.deltaTime = dt;
    engine.execute("skinning");
    clock += dt;
    // One subtraction matches the system's single wrap per frame. A clock exactly at the duration
    // stays there.
    if (clock > walk.duration) clock -= walk.duration;
    ASSERT_NEAR(skinning.cache.at(robot.id).time, clock, 1e-5f);
    for (const NodeAnimation& channel : walk.channels) {
      const Transform& node = library->nodes.at(static_cast<size_t>(channel.node)).transform;
      if (!channel.translations.empty()) {
        // Exact comparison works because the same interpolation runs on a clock built from the
        // same float steps.
        EXPECT_EQ(node.position, interpolateVec(channel.translations, clock)) << library->nodes[channel.node].name;
      }
      if (!channel.rotations.empty()) {
        EXPECT_EQ(node.rotation, interpolateQuat(channel.rotations, clock)) << library->nodes[channel.node].name;
      }
    }
    ASSERT_EQ(skin->jointMatrices.size(), skin->gltfSkin.joints.size());
    for (size_t j = 0; j < skin->jointMatrices.size(); ++j) {
      // The inverse bind matrix applies first, taking a vertex into the joint's space, then the
      // posed joint carries it on.
      EXPECT_EQ(skin->jointMatrices[j], library->globalTransform(skin->gltfSkin.joints[j]) * skin->inverseBindMatrices[j]);
    }
  }
}

TEST(SkinningAssets, SkinThatIsNotLoadedThrows) {
  TestEngine engine;
  SkinningSystem skinning;
  engine.addSystem("skinning", &skinning);
  NodeAnimation channel;
  channel.node = 0;
  // One key is enough to keep the clip from being skipped as empty, so the skin really is looked
  // up.
  channel.translations = {{0.0f, glm::vec3(0.0f)}};
  Animation clip;
  clip.duration = 1.0f;
  clip.channels = {channel};
  Obj robot = engine.scene->spawn("ghost");
  robot.add(Transform{});
  robot.add(clip);
  robot.add(Skinning{AssetHandle<Skin>{"NoSuchSkin", engine.assetManager.get()}, true});
  engine.scene->flush();
  engine.deltaTime = 0.1;
  EXPECT_THROW(engine.execute("skinning"), std::out_of_range);
}

}  // namespace
