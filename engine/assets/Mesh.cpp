#include "engine/assets/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Material.h"

namespace {

// Bytes per vertex with which the mesh pipelines read the five streams.
constexpr size_t streamStrides[5] = {12, 12, 8, 4, 16};
constexpr size_t kJoints = 3;
const char* const streamNames[5] = {"POSITION", "NORMAL", "TEXCOORD_0", "JOINTS_0", "WEIGHTS_0"};

// Widens `box` by every position the draw of `source` can address: the vertices its indices
// name (16-bit when the file says so, else 32-bit, as the draw reads them), or all of its
// POSITION elements without indices, each read as three floats 12 bytes apart from the
// accessor's start. False when a position is not finite or lies outside the document's buffer.
bool widenBounds(const Library& lib, const tinygltf::Primitive& source, glm::vec3& lo, glm::vec3& hi) {
  std::string error;
  const auto position = lib.resolveAccessor(Mesh::streamAccessors(source)[0], error);
  if (!position) return false;
  size_t vertices = position->count;
  if (source.indices >= 0) {
    const auto indices = lib.resolveAccessor(source.indices, error);
    if (!indices) return false;
    const unsigned char* bytes = lib.data(*indices);
    const bool narrow = indices->componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    const size_t available = lib.model.buffers[indices->buffer].data.size() - indices->offset;
    if (indices->count > available / (narrow ? 2 : 4)) return false;
    size_t top = 0;
    for (size_t i = 0; i < indices->count; ++i) {
      uint32_t index = 0;
      if (narrow) {
        uint16_t small = 0;
        std::memcpy(&small, bytes + 2 * i, 2);
        index = small;
      } else {
        std::memcpy(&index, bytes + 4 * i, 4);
      }
      top = std::max<size_t>(top, static_cast<size_t>(index) + 1);
    }
    vertices = top;
  }
  const size_t available = lib.model.buffers[position->buffer].data.size() - position->offset;
  if (vertices > available / 12) return false;
  const unsigned char* bytes = lib.data(*position);
  for (size_t v = 0; v < vertices; ++v) {
    float xyz[3];
    std::memcpy(xyz, bytes + 12 * v, 12);
    const glm::vec3 p(xyz[0], xyz[1], xyz[2]);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return true;
}

}  // namespace

Mesh::Mesh(const std::string& name) : Asset(name) {}
Mesh::Mesh(const std::string& name, const AssetHandle<Library>& library) : Asset(name), library(library) {}
Mesh::Mesh(const std::string& name, const AssetHandle<Library>& library, const std::string& nodeName)
    : Asset(name), library(library), nodeName(nodeName) {}
Mesh::~Mesh() = default;

std::vector<int> Mesh::streamAccessors(const tinygltf::Primitive& primitive) {
  std::vector<int> accessors;
  for (const char* attribute : streamNames) {
    auto found = primitive.attributes.find(attribute);
    accessors.push_back(found == primitive.attributes.end() ? 0 : found->second);
  }
  return accessors;
}

bool Mesh::checkPrimitive(const Library& library, const tinygltf::Primitive& primitive, std::string& error,
                          std::optional<size_t> skinJoints) {
  const std::vector<int> accessors = streamAccessors(primitive);
  std::vector<AccessorSpan> streams;
  for (size_t s = 0; s < accessors.size(); ++s) {
    auto span = library.resolveAccessor(accessors[s], error);
    if (!span) {
      error = std::string(streamNames[s]) + ": " + error;
      return false;
    }
    streams.push_back(*span);
  }
  // The static pipelines read the first three streams, stand-ins included; the skinned ones
  // read all five. The stand-ins for the joints and weights of an unskinned node are never
  // read, so only streams the file has, or that a skinned draw reads, are held to a stride.
  std::vector<bool> read(streams.size(), true);
  for (size_t s = kJoints; s < streams.size(); ++s) {
    read[s] = skinJoints.has_value() || primitive.attributes.count(streamNames[s]) > 0;
  }
  const bool hasJoints = primitive.attributes.count(streamNames[kJoints]) > 0;
  const AccessorSpan& joints = streams[kJoints];
  const bool wideJoints = hasJoints && joints.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
  if (hasJoints && (joints.type != TINYGLTF_TYPE_VEC4 || (!wideJoints && joints.componentType !=
                                                                            TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE))) {
    error = "JOINTS_0 must hold four unsigned 8- or 16-bit joint indices per vertex";
    return false;
  }

  size_t needed = 0;  // vertices the draw can address
  for (size_t s = 0; s < streams.size(); ++s) {
    if (read[s]) needed = std::max(needed, streams[s].count);
  }
  if (primitive.indices >= 0) {
    auto span = library.resolveAccessor(primitive.indices, error);
    if (!span) {
      error = "indices: " + error;
      return false;
    }
    if (span->type != TINYGLTF_TYPE_SCALAR || (span->componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                                               span->componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
      error = "indices must be 16- or 32-bit unsigned scalars";
      return false;
    }
    const unsigned char* bytes = library.data(*span);
    uint32_t largest = 0;
    for (size_t i = 0; i < span->count; ++i) {
      uint32_t index = 0;
      if (span->elementSize == 2) {
        uint16_t v;
        std::memcpy(&v, bytes + 2 * i, 2);
        index = v;
      } else {
        std::memcpy(&index, bytes + 4 * i, 4);
      }
      largest = std::max(largest, index);
    }
    needed = static_cast<size_t>(largest) + 1;
  }
  for (size_t s = 0; s < streams.size(); ++s) {
    if (!read[s]) continue;
    // 16-bit joints are drawn from a narrowed copy of exactly the accessor's elements.
    const size_t available = s == kJoints && wideJoints
                                 ? joints.count
                                 : (library.model.buffers[streams[s].buffer].data.size() - streams[s].offset) /
                                       streamStrides[s];
    if (needed > available) {
      error = std::string(streamNames[s]) + ": the stream is too short for the vertices the draw addresses";
      return false;
    }
  }

  // Joint index i of the vertices the draw addresses, as the skinned pipelines get it.
  const unsigned char* jointBytes = read[kJoints] ? library.data(joints) : nullptr;
  auto jointIndex = [&](size_t i) -> uint32_t {
    if (!wideJoints) return jointBytes[i];
    uint16_t index;
    std::memcpy(&index, jointBytes + 2 * i, 2);
    return index;
  };
  if (skinJoints) {
    // The skinned pipelines fetch a joint matrix for each of the four indices of a vertex,
    // also for those of weight 0, and read each index as a byte.
    for (size_t i = 0; i < needed * 4; ++i) {
      if (jointIndex(i) > 255) {
        error = "JOINTS_0: vertex " + std::to_string(i / 4) + " uses joint " + std::to_string(jointIndex(i)) +
                ", but the skinned pipelines address at most 256 joints";
        return false;
      }
      if (jointIndex(i) >= *skinJoints) {
        error = "JOINTS_0: vertex " + std::to_string(i / 4) + " uses joint " + std::to_string(jointIndex(i)) +
                ", but its skin has " + std::to_string(*skinJoints) + " joints";
        return false;
      }
    }
  }
  return true;
}

int Mesh::findMeshIndex(const Library& library, const std::string& nodeName) {
  for (const Library::Node& node : library.nodes) {
    if (node.name == nodeName) {
      if (node.mesh < 0 || static_cast<size_t>(node.mesh) >= library.model.meshes.size()) return -1;
      return node.mesh;
    }
  }
  return -1;
}

int Mesh::findSkinIndex(const Library& library, const std::string& nodeName) {
  for (const Library::Node& node : library.nodes) {
    if (node.name == nodeName) return node.skin < 0 ? -1 : node.skin;
  }
  return -1;
}

bool Mesh::doLoad() {
  Library* lib = library.manager ? library.manager->get<Library>(library.name) : nullptr;
  if (!lib) {
    std::printf("Not implement how mesh loading should behave without a library");
    return false;
  }
  std::printf("Loading \"%s\" mesh from library\n", name.c_str());
  if (nodeName.empty()) nodeName = name;
  const int index = meshIndex >= 0 ? meshIndex : findMeshIndex(*lib, nodeName);
  if (index < 0 || static_cast<size_t>(index) >= lib->model.meshes.size()) {
    std::printf("Mesh \"%s\": no node \"%s\" with a mesh in library \"%s\"\n", name.c_str(), nodeName.c_str(),
                lib->name.c_str());
    return false;
  }
  const tinygltf::Mesh& mesh = lib->model.meshes[index];
  // The skin that the node pairs with the mesh decides how many joint matrices the skinned
  // draw can read.
  std::optional<size_t> skinJoints;
  const int skin = findSkinIndex(*lib, nodeName);
  if (skin >= 0) {
    if (static_cast<size_t>(skin) >= lib->model.skins.size()) {
      std::printf("Mesh \"%s\": node \"%s\" names skin %d, which does not exist\n", name.c_str(), nodeName.c_str(),
                  skin);
      return false;
    }
    skinJoints = lib->model.skins[skin].joints.size();
  }
  // Check everything before anything is made, so that a bad primitive leaves no half-built
  // mesh and takes no material slots.
  for (size_t p = 0; p < mesh.primitives.size(); ++p) {
    const tinygltf::Primitive& primitive = mesh.primitives[p];
    std::string error;
    if (!checkPrimitive(*lib, primitive, error, skinJoints)) {
      std::printf("Mesh \"%s\", primitive %zu: %s\n", name.c_str(), p, error.c_str());
      return false;
    }
    if (primitive.material >= 0 && static_cast<size_t>(primitive.material) >= lib->model.materials.size()) {
      std::printf("Mesh \"%s\", primitive %zu: material %d does not exist\n", name.c_str(), p, primitive.material);
      return false;
    }
  }

  std::vector<Primitive> built;
  for (const tinygltf::Primitive& source : mesh.primitives) {
    Primitive primitive;
    const std::vector<int> accessors = streamAccessors(source);
    std::shared_ptr<BufferAccess const>* fields[5] = {&primitive.position, &primitive.normal, &primitive.texcoord,
                                                      &primitive.joints, &primitive.weights};
    for (size_t s = 0; s < 5; ++s) {
      const bool wideJoints =
          s == kJoints && source.attributes.count("JOINTS_0") > 0 &&
          lib->model.accessors[accessors[s]].componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
      *fields[s] = wideJoints ? lib->narrowedJoints(accessors[s]) : lib->access(accessors[s]);
      if (!*fields[s]) return false;  // the library printed why
    }
    if (source.indices >= 0) {
      primitive.indices = lib->access(source.indices);
      if (!primitive.indices) return false;
    }
    if (source.material < 0) {
      MaterialProperties white;
      white.color = glm::vec4(1.0f);
      white.roughness = 1.0f;
      white.metallic = 0.0f;
      primitive.material = manager->load<Material>("DefaultMat", std::move(white));
    } else {
      const std::string materialName = library.name + ":material:" + std::to_string(source.material);
      int materialIndex = source.material;
      primitive.material = manager->load<Material>(materialName, library, materialIndex);
    }
    if (primitive.material.name.empty()) {
      std::printf("Mesh \"%s\": its material could not be loaded\n", name.c_str());
      return false;
    }
    built.push_back(std::move(primitive));
  }
  meshIndex = index;
  primitives = std::move(built);
  glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
  hasBounds = !mesh.primitives.empty();
  for (const tinygltf::Primitive& source : mesh.primitives) hasBounds = hasBounds && widenBounds(*lib, source, lo, hi);
  // A mesh whose primitives address no vertex draws nothing: an empty box at the origin.
  if (hasBounds && lo.x > hi.x) lo = hi = glm::vec3(0.0f);
  boundsMin = hasBounds ? lo : glm::vec3(0.0f);
  boundsMax = hasBounds ? hi : glm::vec3(0.0f);
  return true;
}
