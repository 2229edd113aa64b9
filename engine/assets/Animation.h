// One animation clip over a glTF library's nodes, as the library builds it from the file and
// as entities carry it (the Animation component): per node, translation and rotation keys
// in ascending time, each list interpolated linearly or held from key to key. Plain values;
// the clip's clock lives in the skinning system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

template <typename T>
struct Keyframe {
  float time = 0.0f;
  T value{};
};

struct NodeAnimation {
  int32_t node = 0;
  std::vector<Keyframe<glm::vec3>> translations;
  std::vector<Keyframe<glm::quat>> rotations;
  // STEP interpolation: each key's value holds until the next key (else linear).
  bool stepTranslations = false;
  bool stepRotations = false;
};

struct Animation {
  std::string name;
  float duration = 0.0f;
  float speed = 1.0f;
  std::vector<NodeAnimation> channels;
  bool loop = true;
  bool playing = true;
};
