// Mesh: one glTF mesh of a loaded Library, found through the name of a node that carries it,
// as a list of primitives whose vertex and index views point straight into the library's GPU
// copies of the glTF buffers.
//
// Every primitive gets all five vertex views (POSITION, NORMAL, TEXCOORD_0, JOINTS_0,
// WEIGHTS_0; an attribute the file leaves out is accessor 0), an index view exactly when the
// glTF primitive is indexed, and the material it is drawn with: "DefaultMat" when it names
// none, otherwise "<library>:material:<index>". `views` stays empty for the mesh system to fill.
// `material` (the mesh-wide override) stays empty unless a caller sets it.
//
// `boundsMin` and `boundsMax`: the box, in the mesh's own frame, around every position the
// draws of its primitives can address (indexed: the vertices the indices name; else every
// POSITION element), read the way the pipelines read them. `hasBounds` is false when some
// such position is not finite or cannot be read; the box is then all zero and means nothing.
// The box holds the mesh at rest: skinning moves vertices outside it.
//
// The load fails with a message, storing nothing, when the library is missing or not loaded,
// when no node of that name exists or it carries no mesh, when the mesh or material index is
// out of range, when an accessor fails the library's checks, when indices are not 16- or
// 32-bit unsigned scalars (the draw reads every other size as 32-bit), or when a vertex
// stream the draw reads, read with the stride the mesh pipelines use (12, 12, 8, 4 and 16
// bytes), would reach past the end of its GPU buffer for the vertices the draw can address.
// The draw reads POSITION, NORMAL and TEXCOORD_0 (stand-ins included); JOINTS_0 and
// WEIGHTS_0 are read when the file has them or the node carries a skin, so the stand-ins of
// an unskinned primitive are not held to the joint and weight strides.
//
// JOINTS_0, when present, must be four unsigned 8- or 16-bit indices per vertex. The skinned
// pipelines read unsigned bytes: 16-bit indices are drawn from the library's narrowed copy
// (Library::narrowedJoints).
//
// A mesh looked up through a node that carries a skin is drawn with that skin's joint
// matrices, one per joint: the load also fails with a message when the node names a skin the
// document does not have, or when any joint index the skinned pipelines read (four per
// vertex of the JOINTS_0 stream, whatever their weights, for every vertex the draw can
// address) is above 255 or not below that skin's joint count, since the vertex shader would
// read another joint or past the joint-matrix buffer. A node without a skin leaves the joint
// indices unchecked.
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

  // The accessors of the five vertex streams, in binding order, for a glTF primitive.
  static std::vector<int> streamAccessors(const tinygltf::Primitive& primitive);
  // Whether the primitive can be drawn without any read outside its buffers; the reason in
  // `error` when not. With `skinJoints`, the primitive is drawn skinned with that many joint
  // matrices, and every joint index the draw reads must be below it.
  static bool checkPrimitive(const Library& library, const tinygltf::Primitive& primitive, std::string& error,
                             std::optional<size_t> skinJoints = std::nullopt);
  // The glTF mesh index of the first node named `nodeName`, -1 when there is none or it
  // carries no valid mesh.
  static int findMeshIndex(const Library& library, const std::string& nodeName);
  // The glTF skin index of the first node named `nodeName`, -1 when there is none or it
  // carries no skin (the index may lie outside the document's skins).
  static int findSkinIndex(const Library& library, const std::string& nodeName);

  std::vector<Primitive> primitives;
  glm::vec3 boundsMin{0.0f};
  glm::vec3 boundsMax{0.0f};
  bool hasBounds = false;
  AssetHandle<Material> material;
  AssetHandle<Library> library;
  int32_t meshIndex = -1;
  std::string nodeName;
};
