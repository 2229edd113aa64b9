/*
 * Turns clip time into node poses. For an entity whose clip plays, update moves its clock, samples
 * each channel at that time and writes the results straight into the library nodes, then has the
 * skin refreshed from them. Stepped and blended sampling find their keys through the same binary
 * search, so key lists must be sorted by time. The clock in the cache is the only state kept
 * between frames; the sampling functions and clipClock depend on their arguments alone.
 */
#include "engine/systems/skinning/SkinningSystem.h"

#include <algorithm>
#include <cmath>

namespace {

// The index of the first key later than t (strictly), or keys.size().
template <typename T>
size_t firstLater(const std::vector<Keyframe<T>>& keys, float t) {
  // Strict comparison makes a key at exactly t count as reached: with times 0, 1, 2 and t = 1 the
  // result is 2, so the key before it is the one at 1.
  auto it = std::upper_bound(keys.begin(), keys.end(), t,
                             [](float time, const Keyframe<T>& key) { return time < key.time; });
  return static_cast<size_t>(it - keys.begin());
}

// The value of the last key at or before t; before the first key, the first one's.
template <typename T>
T held(const std::vector<Keyframe<T>>& keys, float t) {
  const size_t k = firstLater(keys, t);
  return keys[k == 0 ? 0 : k - 1].value;
}

}  // namespace

glm::vec3 sampleTranslation(const NodeAnimation& channel, float t) {
  return channel.stepTranslations ? held(channel.translations, t) : interpolateVec(channel.translations, t);
}

glm::quat sampleRotation(const NodeAnimation& channel, float t) {
  return channel.stepRotations ? held(channel.rotations, t) : interpolateQuat(channel.rotations, t);
}

float clipClock(const Animation& clip, float elapsed) {
  // The negated tests also send a zero or NaN duration out here, before fmod could divide by it.
  if (!clip.loop || !(clip.duration > 0.0f) || !(elapsed > clip.duration)) return elapsed;
  // The clock steps back only once it is past the end, so it stands in (0, duration]: at a
  // whole number of durations it is at the end, not at 0.
  const float wrapped = std::fmod(elapsed, clip.duration);
  // With duration 2, elapsed 5 gives 1, while elapsed 4 leaves a remainder of 0 and gives 2.
  return wrapped > 0.0f ? wrapped : clip.duration;
}

glm::vec3 interpolateVec(const std::vector<Keyframe<glm::vec3>>& keys, float t) {
  const size_t k = firstLater(keys, t);
  if (k == 0) return keys.front().value;
  if (k == keys.size()) return keys.back().value;
  const Keyframe<glm::vec3>& p = keys[k - 1];
  const Keyframe<glm::vec3>& n = keys[k];
  // The search ensures p.time <= t < n.time, so the divisor is positive even among duplicate times
  // and f stays below 1. Keys at 1 and 3 with t = 1.5 give 0.25.
  const float f = (t - p.time) / (n.time - p.time);
  return p.value * (1.0f - f) + n.value * f;
}

glm::quat interpolateQuat(const std::vector<Keyframe<glm::quat>>& keys, float t) {
  const size_t k = firstLater(keys, t);
  if (k == 0) return keys.front().value;
  if (k == keys.size()) return keys.back().value;
  const glm::quat p = keys[k - 1].value;
  glm::quat n = keys[k].value;
  float d = p.x * n.x + p.y * n.y + p.z * n.z + p.w * n.w;
  // A quaternion and its negation are the same rotation; negating one end takes the shorter way
  // round and makes d valid for the threshold below.
  if (d < 0.0f) {
    n = glm::quat(-n.w, -n.x, -n.y, -n.z);
    d = -d;
  }
  const float f = (t - keys[k - 1].time) / (keys[k].time - keys[k - 1].time);
  // Nearly equal keys would make sin(theta) vanish as a divisor, and rounding can push d above 1,
  // where acos gives NaN.
  if (d > 0.99999988f) {
    return glm::quat(p.w * (1.0f - f) + n.w * f, p.x * (1.0f - f) + n.x * f, p.y * (1.0f - f) + n.y * f,
                     p.z * (1.0f - f) + n.z * f);
  }
  const float theta = std::acos(d);
  const float a = std::sin((1.0f - f) * theta);
  const float b = std::sin(f * theta);
  const float s = std::sin(theta);
  return glm::quat((a * p.w + b * n.w) / s, (a * p.x + b * n.x) / s, (a * p.y + b * n.y) / s,
                   (a * p.z + b * n.z) / s);
}

std::optional<SkinningCache> SkinningSystem::enter(Obj /*obj*/) { return SkinningCache{0.0f}; }

void SkinningSystem::update(std::vector<Obj> objs, float deltaTime) {
  for (Obj& obj : objs) {
    const Animation* clip = obj.get<Animation>();
    // A paused clip keeps its clock and so resumes where it stopped.
    if (!clip->playing || clip->channels.empty()) continue;
    const Skinning& skinning = *obj.get<Skinning>();
    SkinningCache& clock = cache.at(obj.id);
    clock.time += deltaTime * clip->speed;
    if (clock.time > clip->duration && clip->loop) clock.time -= clip->duration;
    for (const NodeAnimation& channel : clip->channels) {
      Transform& node = nodeOf(skinning, channel.node);
      // An empty list leaves that part of the node as it was, and the samplers may not be given
      // one.
      if (!channel.rotations.empty()) node.rotation = sampleRotation(channel, clock.time);
      if (!channel.translations.empty()) node.position = sampleTranslation(channel, clock.time);
    }
    // Runs after the channel loop so that the joints are computed from the complete pose.
    if (skinning.updateSkin) updateSkinOf(skinning);
  }
}
