// A glTF 2.0 document assembled in memory and written as one GLB file with tinygltf's writer.
//
// What the document guarantees about the file it writes (the engine's loaders rely on it):
// - every primitive is an indexed triangle list (16-bit indices below 65536 vertices, 32-bit
//   otherwise) with POSITION, NORMAL, TEXCOORD_0 (float), JOINTS_0 (unsigned byte x 4) and
//   WEIGHTS_0 (float x 4); identical vertices of a part are merged;
// - every accessor has a buffer view of its own, without byte stride, at a 4-byte aligned
//   offset of the single buffer;
// - nodes carry translation, rotation and scale, never a matrix;
// - every material states its base colour, metallic and roughness factors; a factor that equals
//   the glTF default 1.0 would be left out by the writer, so values of exactly 1.0 are stored as
//   0.999 instead.
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <tiny_gltf.h>

#include "tools/models/Geometry.h"

struct MaterialDef {
  std::string name;
  glm::vec4 color{1.0f};
  float metallic = 0.0f;
  float roughness = 0.8f;
};

struct NodeDef {
  std::string name;
  int mesh = -1;
  int skin = -1;
  std::vector<int> children;
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
};

struct SkinDef {
  std::string name;
  int skeleton = -1;
  std::vector<int> joints;
  std::vector<glm::mat4> inverseBindMatrices;
};

// One sampled channel: "translation" keys use xyz of `values`, "rotation" keys x, y, z, w.
struct ChannelDef {
  int node = -1;
  std::string path;  // "translation" or "rotation"
  std::vector<float> times;
  std::vector<glm::vec4> values;
};

struct AnimationDef {
  std::string name;
  std::vector<ChannelDef> channels;
};

class GlbDocument {
 public:
  GlbDocument();

  int addMaterial(const MaterialDef& material);
  // One primitive per part of the builder, in the builder's order of materials.
  int addMesh(const std::string& name, const MeshBuilder& builder);
  int addNode(const NodeDef& node);
  int addSkin(const SkinDef& skin);
  void addAnimation(const AnimationDef& animation);
  // The nodes of scene 0 (the roots of the hierarchy).
  void setSceneRoots(const std::vector<int>& roots);

  // Writes the GLB; false with a message on failure.
  bool write(const std::string& path, std::string* error);

  const tinygltf::Model& gltf() const { return model; }

 private:
  int addAccessor(const void* data, size_t bytes, int componentType, int type, size_t count,
                  int target, const std::vector<double>& minValues = {},
                  const std::vector<double>& maxValues = {});

  tinygltf::Model model;
};
