// Mesh: one glTF mesh of a loaded Library, found through the name of a node that carries it,
// as a list of primitives whose vertex and index views point into the library's GPU buffers:
// its copies of the glTF buffers, its converted copies and its zeros.
//
// Every primitive gets all five vertex views (POSITION, NORMAL, TEXCOORD_0, JOINTS_0,
// WEIGHTS_0), each made as PrimitiveStreams decides: the file's accessor in place, a converted
// copy of it (Library::converted), accessor 0 standing in for an attribute the file leaves
// out, or zeros where accessor 0 cannot (Library::zeros); an index view exactly when the glTF
// primitive is indexed (8-bit indices from a 16-bit copy); and the material it is drawn with:
// "DefaultMat" when it names none, otherwise "<library>:material:<index>". `views` stays empty
// for the mesh system to fill. `material` (the mesh-wide override) stays empty unless a caller
// sets it.
//
// `boundsMin` and `boundsMax`: the box, in the mesh's own frame, around every position the
// draws of its primitives can address (the vertices up to the largest index, or every POSITION
// element without indices), read the way the pipelines read them. `hasBounds` is false when
// some such position is not finite; the box is then all zero and means nothing. The box holds
// the mesh at rest: skinning moves vertices outside it.
//
// The load fails with a message, storing nothing, when the library is missing or not loaded,
// when no node of that name exists or it carries no mesh, when the node names a skin the
// document does not have, when the mesh or material index is out of range, or when a primitive
// cannot be drawn (PrimitiveStreams: an accessor that fails the library's checks, a form the
// engine does not draw, a stream too short for the vertices the draw addresses, or, for a
// node that carries a skin, a joint index the skinned pipelines would read above 255 or past
// that skin's joints). plan() takes all these decisions on the CPU, before anything is made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <tiny_gltf.h>

#include "engine/assets/Asset.h"
#include "engine/assets/AssetHandle.h"
#include "engine/assets/PrimitiveStreams.h"
#include "engine/render/BufferManager.h"

class Library;
class Material;

struct Primitive {
  std::vector<std::shared_ptr<BufferAccess const>> views;
  std::shared_ptr<BufferAccess const> position;
  std::shared_ptr<BufferAccess const> normal;
  std::shared_ptr<BufferAccess const> texcoord;
  std::shared_ptr<BufferAccess const> joints;
  std::shared_ptr<BufferAccess const> weights;
  std::shared_ptr<BufferAccess const> indices;
  AssetHandle<Material> material;
};

class Mesh : public Asset {
 public:
  explicit Mesh(const std::string& name);
  Mesh(const std::string& name, const AssetHandle<Library>& library);
  Mesh(const std::string& name, const AssetHandle<Library>& library, const std::string& nodeName);
  ~Mesh() override;

  bool doLoad() override;
  bool doUnload() override { return true; }

  // Whether the primitive can be drawn (PrimitiveStreams' planPrimitive); the reason in
  // `error` when not. With `skinJoints`, the primitive is drawn skinned with that many joint
  // matrices, and every joint index the draw reads must be below it.
  static bool checkPrimitive(const Library& library, const tinygltf::Primitive& primitive, std::string& error,
                             std::optional<size_t> skinJoints = std::nullopt);
  // What loading the mesh of node `nodeName` (or of glTF mesh `meshIndex` when it is 0 or
  // more) makes; nothing when the load would fail, with the message after "Mesh \"<name>\""
  // in `error` (": no node ...", ", primitive 2: ...").
  struct Plan {
    int meshIndex = -1;
    std::optional<size_t> skinJoints;  // the joints of the node's skin, when it carries one
    std::vector<PrimitivePlan> primitives;
  };
  static std::optional<Plan> plan(const Library& library, const std::string& nodeName, int meshIndex,
                                  std::string& error);
  // The same for the mesh of node `node` with that node's own skin, whatever other nodes share
  // its name (glTF node names need not be unique, and are often empty).
  static std::optional<Plan> planNode(const Library& library, int node, std::string& error);
  // The glTF mesh index of the first node named `nodeName`, -1 when there is none or it
  // carries no valid mesh.
  static int findMeshIndex(const Library& library, const std::string& nodeName);
  // The glTF skin index of the first node named `nodeName`, -1 when there is none or it
  // carries no skin (the index may lie outside the document's skins).
  static int findSkinIndex(const Library& library, const std::string& nodeName);

  std::vector<Primitive> primitives;
  // Whether some vertex its draws address has weights summing to no more than 0 (so all of
  // them when it has no WEIGHTS_0): drawn skinned, such a vertex follows the instance's model
  // matrix, not the joints.
  bool unweightedVertices = false;
  glm::vec3 boundsMin{0.0f};
  glm::vec3 boundsMax{0.0f};
  bool hasBounds = false;
  AssetHandle<Material> material;
  AssetHandle<Library> library;
  int32_t meshIndex = -1;
  std::string nodeName;

 private:
  // "DefaultMat" for a primitive without a material, else "<library>:material:<index>".
  std::string materialName(int material) const;
  // Whether every material of the mesh that is not loaded yet finds a free record; false
  // after saying which does not.
  bool materialsFit(const tinygltf::Mesh& mesh) const;
  static std::optional<Plan> planOf(const Library& library, const std::string& nodeName, int meshIndex, int skin,
                                    std::string& error);
};
