#include "engine/assets/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Material.h"
#include "engine/render/Renderer.h"

namespace {

constexpr const char* kDefaultMaterial = "DefaultMat";

// Widens `box` by every position the draw of a primitive can address, read as the pipelines
// read them. False when a position is not finite.
bool widenBounds(const Library& lib, const PrimitivePlan& plan, glm::vec3& lo, glm::vec3& hi) {
  for (size_t v = 0; v < plan.vertices; ++v) {
    const glm::vec3 p(readStream(lib, plan, kPosition, v));
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return true;
}

// Whether a vertex the draw addresses has weights summing to no more than 0.
bool someUnweighted(const Library& lib, const PrimitivePlan& plan) {
  if (plan.streams[kWeights].source == StreamSource::Zeros) return plan.vertices > 0;
  for (size_t v = 0; v < plan.vertices; ++v) {
    const glm::vec4 w = readStream(lib, plan, kWeights, v);
    if (!(w.x + w.y + w.z + w.w > 0.0f)) return true;
  }
  return false;
}

// The view of stream `s` of a planned primitive; null after the library printed why.
std::shared_ptr<BufferAccess const> viewOf(Library& lib, const PrimitivePlan& plan, size_t s) {
  const StreamPlan& stream = plan.streams[s];
  switch (stream.source) {
    case StreamSource::File:
    case StreamSource::StandIn: return lib.access(stream.accessor);
    case StreamSource::Converted: return lib.converted(stream.accessor, stream.form);
    case StreamSource::Zeros: break;
  }
  // The vertices are bounded by the positions, which come from the file's buffers.
  return lib.zeros(static_cast<uint32_t>(std::max<size_t>(plan.vertices, 1)), kStreamStrides[s]);
}

}  // namespace

std::string Mesh::materialName(int material) const {
  return material < 0 ? kDefaultMaterial : library.name + ":material:" + std::to_string(material);
}

bool Mesh::materialsFit(const tinygltf::Mesh& mesh) const {
  if (!renderer) return true;  // the material loads say why they cannot be made
  const auto free = static_cast<size_t>(std::max(0, Material::slotCount - renderer->materials.storageBufferIndex));
  std::vector<std::pair<std::string, size_t>> lacking;  // the materials to load, with the first primitive of each
  for (size_t p = 0; p < mesh.primitives.size(); ++p) {
    std::string needed = materialName(mesh.primitives[p].material);
    const bool listed = std::any_of(lacking.begin(), lacking.end(), [&](const auto& m) { return m.first == needed; });
    if (!listed && !manager->has<Material>(needed)) lacking.emplace_back(std::move(needed), p);
  }
  if (lacking.size() <= free) return true;
  std::printf(
      "Mesh \"%s\", primitive %zu: material \"%s\" finds no free material record (the mesh needs %zu new ones, %zu "
      "of the %d records are free); nothing of the mesh is loaded\n",
      name.c_str(), lacking[free].second, lacking[free].first.c_str(), lacking.size(), free, Material::slotCount);
  return false;
}

Mesh::Mesh(const std::string& name) : Asset(name) {}
Mesh::Mesh(const std::string& name, const AssetHandle<Library>& library) : Asset(name), library(library) {}
Mesh::Mesh(const std::string& name, const AssetHandle<Library>& library, const std::string& nodeName)
    : Asset(name), library(library), nodeName(nodeName) {}
Mesh::~Mesh() = default;

bool Mesh::checkPrimitive(const Library& library, const tinygltf::Primitive& primitive, std::string& error,
                          std::optional<size_t> skinJoints) {
  return planPrimitive(library, primitive, error, skinJoints).has_value();
}

std::optional<Mesh::Plan> Mesh::plan(const Library& library, const std::string& nodeName, int meshIndex,
                                     std::string& error) {
  return planOf(library, nodeName, meshIndex >= 0 ? meshIndex : findMeshIndex(library, nodeName),
                findSkinIndex(library, nodeName), error);
}

std::optional<Mesh::Plan> Mesh::planNode(const Library& library, int node, std::string& error) {
  if (node < 0 || static_cast<size_t>(node) >= library.nodes.size()) {
    error = ": node " + std::to_string(node) + " does not exist in library \"" + library.name + "\"";
    return std::nullopt;
  }
  const Library::Node& n = library.nodes[static_cast<size_t>(node)];
  const bool meshExists = n.mesh >= 0 && static_cast<size_t>(n.mesh) < library.model.meshes.size();
  return planOf(library, n.name, meshExists ? n.mesh : -1, n.skin < 0 ? -1 : n.skin, error);
}

std::optional<Mesh::Plan> Mesh::planOf(const Library& library, const std::string& nodeName, int meshIndex, int skin,
                                       std::string& error) {
  Plan plan;
  plan.meshIndex = meshIndex;
  if (plan.meshIndex < 0 || static_cast<size_t>(plan.meshIndex) >= library.model.meshes.size()) {
    error = ": no node \"" + nodeName + "\" with a mesh in library \"" + library.name + "\"";
    return std::nullopt;
  }
  // The skin that the node pairs with the mesh decides how many joint matrices the skinned
  // draw can read.
  if (skin >= 0) {
    if (static_cast<size_t>(skin) >= library.model.skins.size()) {
      error = ": node \"" + nodeName + "\" names skin " + std::to_string(skin) + ", which does not exist";
      return std::nullopt;
    }
    plan.skinJoints = library.model.skins[skin].joints.size();
  }
  const tinygltf::Mesh& mesh = library.model.meshes[plan.meshIndex];
  for (size_t p = 0; p < mesh.primitives.size(); ++p) {
    const tinygltf::Primitive& primitive = mesh.primitives[p];
    std::string reason;
    auto primitivePlan = planPrimitive(library, primitive, reason, plan.skinJoints);
    if (!primitivePlan) {
      error = ", primitive " + std::to_string(p) + ": " + reason;
      return std::nullopt;
    }
    if (primitive.material >= 0 && static_cast<size_t>(primitive.material) >= library.model.materials.size()) {
      error =
          ", primitive " + std::to_string(p) + ": material " + std::to_string(primitive.material) + " does not exist";
      return std::nullopt;
    }
    plan.primitives.push_back(std::move(*primitivePlan));
  }
  return plan;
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
  // Everything is decided before anything is made, so that a bad primitive leaves no
  // half-built mesh and takes no material records.
  std::string error;
  const std::optional<Plan> planned = plan(*lib, nodeName, meshIndex, error);
  if (!planned) {
    std::printf("Mesh \"%s\"%s\n", name.c_str(), error.c_str());
    return false;
  }
  const tinygltf::Mesh& mesh = lib->model.meshes[planned->meshIndex];

  std::vector<Primitive> built;
  for (size_t p = 0; p < mesh.primitives.size(); ++p) {
    const PrimitivePlan& streams = planned->primitives[p];
    Primitive primitive;
    std::shared_ptr<BufferAccess const>* fields[kStreamCount] = {
        &primitive.position, &primitive.normal, &primitive.texcoord, &primitive.joints, &primitive.weights};
    for (size_t s = 0; s < kStreamCount; ++s) {
      *fields[s] = viewOf(*lib, streams, s);
      if (!*fields[s]) return false;  // the library printed why
    }
    if (streams.indexed) {
      const StreamPlan& indices = streams.indices;
      primitive.indices = indices.source == StreamSource::Converted ? lib->converted(indices.accessor, indices.form)
                                                                    : lib->access(indices.accessor);
      if (!primitive.indices) return false;
    }
    built.push_back(std::move(primitive));
  }
  // The materials last, once nothing else can fail, and only when every one the mesh lacks
  // finds a record: a refused mesh takes none, and leaves them to the meshes after it.
  if (!materialsFit(mesh)) return false;
  for (size_t p = 0; p < mesh.primitives.size(); ++p) {
    const int source = mesh.primitives[p].material;
    if (source < 0) {
      MaterialProperties white;
      white.color = glm::vec4(1.0f);
      white.roughness = 1.0f;
      white.metallic = 0.0f;
      built[p].material = manager->load<Material>(kDefaultMaterial, std::move(white));
    } else {
      built[p].material = manager->load<Material>(materialName(source), library, source);
    }
    if (built[p].material.name.empty()) {
      std::printf("Mesh \"%s\": its material could not be loaded\n", name.c_str());
      return false;
    }
  }
  meshIndex = planned->meshIndex;
  primitives = std::move(built);
  glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
  hasBounds = !mesh.primitives.empty();
  for (const PrimitivePlan& streams : planned->primitives) hasBounds = hasBounds && widenBounds(*lib, streams, lo, hi);
  unweightedVertices = false;
  for (const PrimitivePlan& streams : planned->primitives) {
    unweightedVertices = unweightedVertices || someUnweighted(*lib, streams);
  }
  // A mesh whose primitives address no vertex draws nothing: an empty box at the origin.
  if (hasBounds && lo.x > hi.x) lo = hi = glm::vec3(0.0f);
  boundsMin = hasBounds ? lo : glm::vec3(0.0f);
  boundsMax = hasBounds ? hi : glm::vec3(0.0f);
  return true;
}
