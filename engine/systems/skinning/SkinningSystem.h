// The skinning system ("skinning"): plays each entity's Animation clip on the nodes of the
// glTF library its skin belongs to.
//
// For every entity with a Transform, an Animation and a Skinning whose clip is playing and has
// channels: the entity's clip clock (kept here, starting at 0) advances by dt * speed and, for
// a looping clip that has passed `duration`, steps back by `duration` once; then every
// channel's rotation and translation keys are sampled at that time and written into the
// channel's node (scale is never written); finally, when `updateSkin` is set, the skin
// recomputes and uploads its joint matrices. Every entity whose skin refers to the same
// library poses the same nodes.
//
// Sampling: before the first key the first value, from the last key on the last value, in
// between linear interpolation of translations and shortest-arc slerp of rotations (plain
// linear mixing, unnormalised, when the keys are nearly equal: dot > 0.99999988), or, for a
// list of STEP keys (NodeAnimation::stepTranslations, stepRotations), the value of the last
// key at or before the time, held until the next. Key lists are in ascending time and not
// empty.
//
// clipClock(clip, elapsed): where the clock of a clip played from 0 stands after `elapsed`
// seconds of frames: a looping clip's clock steps back by `duration` each time it passes it,
// so a time beyond the clip wraps into (0, duration] (fmod, a whole number of durations at the
// end); otherwise `elapsed`. For a caller that
// poses a clip at a given time (the model preview tool).
//
// The nodes and the skin update are reached through `nodeOf` and `updateSkinOf`; by default
// they resolve the Skinning's skin asset and its library through the asset registry
// (SkinAssets.cpp), and throw std::out_of_range when what they need is not loaded. Main thread
// only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "engine/runtime/System.h"
#include "engine/systems/Components.h"
#include "engine/core/Transform.h"

struct SkinningCache {
  float time = 0.0f;
};

glm::vec3 interpolateVec(const std::vector<Keyframe<glm::vec3>>& keys, float t);
glm::quat interpolateQuat(const std::vector<Keyframe<glm::quat>>& keys, float t);
// A channel's translation or rotation at t, as its interpolation asks (lists not empty).
glm::vec3 sampleTranslation(const NodeAnimation& channel, float t);
glm::quat sampleRotation(const NodeAnimation& channel, float t);
float clipClock(const Animation& clip, float elapsed);

// The node `node` of the library that the skin of `skinning` belongs to; and the joint-matrix
// refresh of that skin. Both throw std::out_of_range when the skin or library is not loaded.
Transform& skinLibraryNode(const Skinning& skinning, int node);
void updateSkinAsset(const Skinning& skinning);

class SkinningSystem : public System<SkinningCache, Transform, Animation, Skinning> {
 public:
  std::optional<SkinningCache> enter(Obj obj) override;
  void update(std::vector<Obj> objs, float deltaTime) override;

  std::function<Transform&(const Skinning&, int)> nodeOf = skinLibraryNode;
  std::function<void(const Skinning&)> updateSkinOf = updateSkinAsset;
};
