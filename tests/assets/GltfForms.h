// A table of small glTF files in the forms that files from outside the program come in: one
// box per file (the mesh of the node "Box"), written with tinygltf, in every form of vertex
// stream and index list that the loader draws from the file, converts, stands in for or
// refuses, files that break glTF's rules on counts, files that require an extension, and the
// forms of materials, clips and skins the engine draws as the file asks or says it does not.
// A form that loads names its twin, a form that must look the same (drawn from plain float
// streams, or as the file asks in another way); a skinned form hangs the box on two joints and
// moves the second one in animation 0, so that the box shears as the clip plays. A form with
// a material of its own is drawn with it, the others with the test's textured material.
// The expected messages hold "{path}" where the file's library path goes.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "tests/assets/GltfBuilder.h"

// How one box file stores its streams.
struct BoxLayout {
  bool normals = true;
  bool texcoords = true;
  bool indexed = true;
  bool skinned = false;
  bool jointsAndWeights = true;  // of a skinned box
  int indexType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
  int texcoordType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  int jointType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
  int weightType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  bool normalized = true;        // of integer texture coordinates and weights
  bool shortAccessor0 = false;   // accessor 0 is a single position that no primitive uses
  bool accessor0Apart = false;   // accessor 0 is a copy of the positions in the indices' buffer
  bool texcoordsAtZero = false;  // every texture coordinate (0, 0)
  bool normalsFromPositions = false;
  bool zeroNormals = false;
  std::vector<std::string> required;                               // extensionsRequired
  // A material of the box's own (base colour (0.9, 0.6, 0.3, 1), named "Amber") as changed.
  std::function<void(tinygltf::Material&)> material;
  // The skin's clip: the arm's x at each key time, interpolated so.
  std::vector<float> clipTimes = {0, 1};
  std::vector<float> clipX = {0, 1};
  std::string interpolation = "LINEAR";
  glm::vec3 rootScale{1.0f};  // of the skin's root joint
  bool mirrorData = false;    // positions, normals and clip mirrored in x, winding reversed
  bool insideOut = false;     // wound and lit inwards: normals and winding reversed
  // Of a skinned box: half of each weight on the two joints of JOINTS_0, the other half in
  // JOINTS_1 / WEIGHTS_1 on two further joints that stand where the first two do and follow
  // them (children at rest), so that all eight influences together pose the box as the four.
  bool secondInfluences = false;
  std::function<void(GltfBuilder&, tinygltf::Primitive&)> change;  // last, for odd forms
  std::function<void(nlohmann::json&)> json;                       // the written JSON changed
};

struct GltfForm {
  GltfForm(std::string name, BoxLayout layout, std::string twin, std::string libraryRefusal, std::string meshRefusal,
           std::string note = "", bool hidden = false, std::string clipRefusal = "")
      : name(std::move(name)),
        layout(std::move(layout)),
        twin(std::move(twin)),
        libraryRefusal(std::move(libraryRefusal)),
        meshRefusal(std::move(meshRefusal)),
        note(std::move(note)),
        hidden(hidden),
        clipRefusal(std::move(clipRefusal)) {}

  std::string name;  // the file's stem
  BoxLayout layout;
  std::string twin;            // the form it must look like; empty for a reference or a refusal
  std::string libraryRefusal;  // what the library load prints before it fails
  std::string meshRefusal;     // what the mesh load prints after "Mesh \"<name>\", primitive 0: "
  std::string note;            // what the library load of a loading form prints (once)
  bool hidden = false;         // it loads, and nothing of it is drawn
  // What building animation 0 prints when the clip is refused or its channel skipped; such a
  // skinned box stands at rest, as the plain box does.
  std::string clipRefusal;
};

namespace gltf_forms {

// Appends the values as an accessor of `componentType`, through a view of byte stride
// `stride` (0: tightly packed) whose elements are padded with zeros to that stride.
template <typename T>
int stridedAccessor(GltfBuilder& b, const std::vector<T>& values, int componentType, int type, size_t stride) {
  const int components = tinygltf::GetNumComponentsInType(type);
  const size_t element = sizeof(T) * static_cast<size_t>(components);
  if (stride == 0 || stride == element) return b.accessor(values, componentType, type);
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i < values.size(); i += static_cast<size_t>(components)) {
    const auto* p = reinterpret_cast<const unsigned char*>(&values[i]);
    bytes.insert(bytes.end(), p, p + element);
    bytes.resize(bytes.size() + stride - element, 0);
  }
  const int a = b.accessor(bytes, componentType, type);
  b.model.accessors[a].count = values.size() / static_cast<size_t>(components);
  b.model.bufferViews[b.model.accessors[a].bufferView].byteStride = stride;
  return a;
}

// Integers standing for values in [0, 1], normalised by the type's largest value.
template <typename T>
std::vector<T> quantised(const std::vector<float>& values, float largest) {
  std::vector<T> out;
  for (float v : values) out.push_back(static_cast<T>(v * largest + 0.5f));
  return out;
}

// Float `index` of accessor `accessor`'s elements (tightly packed) becomes `value`.
inline void setFloat(GltfBuilder& b, int accessor, size_t index, float value) {
  const tinygltf::Accessor& a = b.model.accessors[accessor];
  const tinygltf::BufferView& view = b.model.bufferViews[a.bufferView];
  std::memcpy(b.model.buffers[view.buffer].data.data() + view.byteOffset + a.byteOffset + index * sizeof value, &value,
              sizeof value);
}

inline int valuesAccessor(GltfBuilder& b, const std::vector<float>& values, int componentType, int type,
                          size_t stride = 0) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return stridedAccessor(b, quantised<uint8_t>(values, 255.0f), componentType, type, stride);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return stridedAccessor(b, quantised<uint16_t>(values, 65535.0f), componentType, type, stride);
    case TINYGLTF_COMPONENT_TYPE_SHORT:
      return stridedAccessor(b, quantised<int16_t>(values, 32767.0f), componentType, type, stride);
    default: return b.floats(values, type);
  }
}

inline int indexAccessor(GltfBuilder& b, const std::vector<uint32_t>& indices, int componentType, int buffer = 0) {
  const int scalar = TINYGLTF_TYPE_SCALAR;
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return b.accessor(std::vector<uint8_t>(indices.begin(), indices.end()), componentType, scalar, buffer);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return b.accessor(std::vector<uint16_t>(indices.begin(), indices.end()), componentType, scalar, buffer);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return b.accessor(indices, componentType, scalar, buffer);
    default: return b.floats(std::vector<float>(indices.begin(), indices.end()), scalar, buffer);
  }
}

// The box's corners: edges from -1 to 1, four vertices per face with the face's normal and
// texture coordinates 0.2 and 0.8 (exact in normalised bytes and shorts alike).
struct Box {
  std::vector<float> positions, normals, uvs, weights;
  std::vector<uint32_t> indices;

  Box() {
    const glm::vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const glm::vec3& n : axes) {
      const glm::vec3 u = std::abs(n.y) > 0.5f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
      const glm::vec3 v = glm::cross(n, u);
      const auto base = static_cast<uint32_t>(positions.size() / 3);
      const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const glm::vec2& c : corners) {
        const glm::vec3 p = n + u * c.x + v * c.y;
        positions.insert(positions.end(), {p.x, p.y, p.z});
        normals.insert(normals.end(), {n.x, n.y, n.z});
        uvs.insert(uvs.end(), {c.x < 0 ? 0.2f : 0.8f, c.y < 0 ? 0.2f : 0.8f});
        // The top hangs mostly on the moving joint, the bottom less (all exact in bytes).
        weights.insert(weights.end(), p.y > 0 ? std::initializer_list<float>{0.2f, 0.8f, 0, 0}
                                              : std::initializer_list<float>{0.6f, 0.4f, 0, 0});
      }
      indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }

  // The box wound and lit inwards.
  void turnInsideOut() {
    for (float& n : normals) n = -n;
    for (size_t t = 0; t < indices.size(); t += 3) std::swap(indices[t + 1], indices[t + 2]);
  }

  // The box seen in a mirror across x = 0, wound counter-clockwise outwards again.
  void mirror() {
    for (size_t i = 0; i < positions.size(); i += 3) {
      positions[i] = -positions[i];
      normals[i] = -normals[i];
    }
    for (size_t t = 0; t < indices.size(); t += 3) std::swap(indices[t + 1], indices[t + 2]);
  }

  // Every vertex the indices name, in their order: the box without indices.
  template <typename T>
  std::vector<T> unrolled(const std::vector<T>& values, size_t components) const {
    std::vector<T> out;
    for (uint32_t i : indices)
      out.insert(out.end(), values.begin() + i * components, values.begin() + (i + 1) * components);
    return out;
  }
};

// A skin of the root and its child "Arm", both at the origin at rest, and animation 0 moving
// the arm along x as the layout's clip says (by default one unit along +x within a second;
// CUBICSPLINE samplers get tangents of 3 along x).
inline void addSkin(GltfBuilder& b, int box, const BoxLayout& layout) {
  const int arm = b.node("Arm");
  const int root = b.node("Root", glm::vec3(0.0f), glm::quat(1, 0, 0, 0), layout.rootScale, {arm});
  b.model.nodes[box].skin = 0;
  tinygltf::Skin skin;
  skin.joints = {root, arm};
  if (layout.secondInfluences) {
    const int rootTwin = b.node("RootTwin"), armTwin = b.node("ArmTwin");
    b.model.nodes[root].children.push_back(rootTwin);
    b.model.nodes[arm].children.push_back(armTwin);
    skin.joints.insert(skin.joints.end(), {rootTwin, armTwin});
  }
  std::vector<float> identities;
  for (size_t j = 0; j < skin.joints.size(); ++j) identities.insert(identities.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  skin.inverseBindMatrices = b.floats(identities, TINYGLTF_TYPE_MAT4);
  b.model.skins.push_back(skin);
  tinygltf::Animation clip;
  clip.name = "shear";
  tinygltf::AnimationSampler sampler;
  sampler.input = b.floats(layout.clipTimes, TINYGLTF_TYPE_SCALAR);
  sampler.interpolation = layout.interpolation;
  std::vector<float> values;
  const bool cubic = layout.interpolation == "CUBICSPLINE";
  for (float x : layout.clipX) {
    const float value = layout.mirrorData ? -x : x;
    if (cubic) values.insert(values.end(), {3, 0, 0});
    values.insert(values.end(), {value, 0, 0});
    if (cubic) values.insert(values.end(), {3, 0, 0});
  }
  sampler.output = b.floats(values, TINYGLTF_TYPE_VEC3);
  clip.samplers.push_back(sampler);
  tinygltf::AnimationChannel channel;
  channel.sampler = 0;
  channel.target_node = arm;
  channel.target_path = "translation";
  clip.channels.push_back(channel);
  b.model.animations.push_back(clip);
  tinygltf::Scene scene;
  scene.nodes = {root, box};
  b.model.scenes = {scene};
  b.model.defaultScene = 0;
}

inline GltfBuilder build(const BoxLayout& layout) {
  GltfBuilder b;
  Box box;
  if (layout.mirrorData) box.mirror();
  if (layout.insideOut) box.turnInsideOut();
  if (layout.shortAccessor0) b.floats({0, 0, 0}, TINYGLTF_TYPE_VEC3);
  const bool unrolled = !layout.indexed;
  auto stream = [&](const std::vector<float>& values, size_t components) {
    return unrolled ? box.unrolled(values, components) : values;
  };
  // No primitive names it as a stream, as an exporter may put an animation's data or a second
  // mesh's stream beside the index lists.
  if (layout.accessor0Apart) b.floats(stream(box.positions, 3), TINYGLTF_TYPE_VEC3, 1);
  tinygltf::Primitive p;
  p.mode = TINYGLTF_MODE_TRIANGLES;
  p.attributes["POSITION"] = b.floats(stream(box.positions, 3), TINYGLTF_TYPE_VEC3);
  b.model.accessors.back().minValues = {-1, -1, -1};
  b.model.accessors.back().maxValues = {1, 1, 1};
  if (layout.normals) {
    std::vector<float> normals = layout.normalsFromPositions ? box.positions : box.normals;
    if (layout.zeroNormals) normals.assign(normals.size(), 0.0f);
    p.attributes["NORMAL"] = b.floats(stream(normals, 3), TINYGLTF_TYPE_VEC3);
  }
  if (layout.texcoords) {
    std::vector<float> uvs = layout.texcoordsAtZero ? std::vector<float>(box.uvs.size(), 0.0f) : box.uvs;
    // Elements of two bytes are padded to four, as glTF aligns vertex attributes.
    const size_t stride = layout.texcoordType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ? 4 : 0;
    p.attributes["TEXCOORD_0"] = valuesAccessor(b, stream(uvs, 2), layout.texcoordType, TINYGLTF_TYPE_VEC2, stride);
    b.model.accessors.back().normalized = layout.texcoordType != TINYGLTF_COMPONENT_TYPE_FLOAT && layout.normalized;
  }
  if (layout.skinned && layout.jointsAndWeights) {
    const std::vector<uint32_t> joints =
        unrolled ? box.unrolled(std::vector<uint32_t>(24 * 4, 0), 4) : std::vector<uint32_t>(24 * 4, 0);
    std::vector<uint32_t> pairs = joints;
    for (size_t i = 1; i < pairs.size(); i += 4) pairs[i] = 1;  // joints 0 and 1 on every vertex
    if (layout.jointType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
      p.attributes["JOINTS_0"] =
          b.accessor(std::vector<uint16_t>(pairs.begin(), pairs.end()), layout.jointType, TINYGLTF_TYPE_VEC4);
    } else if (layout.jointType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
      p.attributes["JOINTS_0"] = b.floats(std::vector<float>(pairs.begin(), pairs.end()), TINYGLTF_TYPE_VEC4);
    } else {
      p.attributes["JOINTS_0"] =
          b.accessor(std::vector<uint8_t>(pairs.begin(), pairs.end()), layout.jointType, TINYGLTF_TYPE_VEC4);
    }
    std::vector<float> weights = box.weights;
    if (layout.secondInfluences) {
      for (float& w : weights) w *= 0.5f;
      std::vector<uint32_t> twins = pairs;
      for (size_t i = 0; i < twins.size(); i += 4) {
        twins[i] = 2;
        twins[i + 1] = 3;
      }
      p.attributes["JOINTS_1"] =
          b.accessor(std::vector<uint8_t>(twins.begin(), twins.end()), TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4);
      p.attributes["WEIGHTS_1"] = b.floats(stream(weights, 4), TINYGLTF_TYPE_VEC4);
    }
    p.attributes["WEIGHTS_0"] = valuesAccessor(b, stream(weights, 4), layout.weightType, TINYGLTF_TYPE_VEC4);
    b.model.accessors.back().normalized = layout.weightType != TINYGLTF_COMPONENT_TYPE_FLOAT && layout.normalized;
  }
  if (layout.indexed) p.indices = indexAccessor(b, box.indices, layout.indexType, layout.accessor0Apart ? 1 : 0);
  if (layout.material) {
    tinygltf::Material material;
    material.name = "Amber";
    material.pbrMetallicRoughness.baseColorFactor = {0.9, 0.6, 0.3, 1.0};
    layout.material(material);
    b.model.materials.push_back(material);
    p.material = 0;
  }
  if (layout.change) layout.change(b, p);
  tinygltf::Mesh mesh;
  mesh.name = "Box";
  mesh.primitives.push_back(p);
  b.model.meshes.push_back(mesh);
  const int node = b.node("Box");
  b.model.nodes[node].mesh = 0;
  if (layout.skinned) addSkin(b, node, layout);
  for (const std::string& e : layout.required) {
    b.model.extensionsUsed.push_back(e);
    b.model.extensionsRequired.push_back(e);
  }
  b.editJson = layout.json;
  return b;
}

}  // namespace gltf_forms

// Requires `extensions` and, as a meshopt file does, draws the positions through a view of a
// fallback buffer that has neither a uri nor data, of the size of the decoded streams (more
// than the file's binary chunk holds).
inline void meshopt(BoxLayout& layout, std::vector<std::string> extensions) {
  layout.required = std::move(extensions);
  layout.json = [](nlohmann::json& json) {
    const size_t fallback = json["buffers"].size();
    json["buffers"].push_back({{"byteLength", 1 << 20}});
    nlohmann::json view = {{"buffer", fallback}, {"byteLength", 288}, {"byteStride", 12}};
    view["extensions"]["EXT_meshopt_compression"] = {{"buffer", 0},      {"byteOffset", 0}, {"byteLength", 288},
                                                     {"byteStride", 12}, {"count", 24},     {"mode", "ATTRIBUTES"}};
    const int positions = json["meshes"][0]["primitives"][0]["attributes"]["POSITION"];
    json["accessors"][positions]["bufferView"] = json["bufferViews"].size();
    json["bufferViews"].push_back(view);
  };
}

// A MASK material with cutoff 0.5 and a base colour of that alpha.
inline std::function<void(tinygltf::Material&)> masked(double alpha) {
  return [alpha](tinygltf::Material& m) {
    m.alphaMode = "MASK";
    m.alphaCutoff = 0.5;
    m.pbrMetallicRoughness.baseColorFactor[3] = alpha;
  };
}

inline std::vector<GltfForm> gltfForms() {
  using namespace gltf_forms;
  const int ubyte = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, ushort = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
  BoxLayout skinned;
  skinned.skinned = true;
  auto with = [](BoxLayout layout, const std::function<void(BoxLayout&)>& change) {
    change(layout);
    return layout;
  };
  const std::string forms = " is not a form the engine draws (";
  const std::string weights = "float, normalized unsigned byte or normalized unsigned short VEC4)";
  return {
      // References: plain floats and 16-bit indices.
      {"floats", {}, "", "", ""},
      {"skinned_floats", skinned, "", "", ""},
      {"zero_texcoords", with({}, [](BoxLayout& s) { s.texcoordsAtZero = true; }), "", "", ""},
      {"position_normals", with({}, [](BoxLayout& s) { s.normalsFromPositions = true; }), "", "", ""},
      {"zero_normals", with({}, [](BoxLayout& s) { s.zeroNormals = true; }), "", "", ""},
      // Absent attributes: accessor 0 (the positions) stands in where it can, else zeros.
      {"no_texcoords", with({}, [](BoxLayout& s) { s.texcoords = false; }), "zero_texcoords", "", ""},
      {"no_normals", with({}, [](BoxLayout& s) { s.normals = false; }), "position_normals", "", ""},
      {"no_normals_short_accessor0",
       with({},
            [](BoxLayout& s) {
              s.normals = false;
              s.shortAccessor0 = true;
            }),
       "zero_normals", "", ""},
      {"no_normals_accessor0_apart",
       with({},
            [](BoxLayout& s) {
              s.normals = false;
              s.accessor0Apart = true;
            }),
       "position_normals", "", ""},
      {"skinned_without_weights", with(skinned, [](BoxLayout& s) { s.jointsAndWeights = false; }), "floats", "", ""},
      // Index lists.
      {"unindexed", with({}, [](BoxLayout& s) { s.indexed = false; }), "floats", "", ""},
      {"byte_indices", with({}, [&](BoxLayout& s) { s.indexType = ubyte; }), "floats", "", ""},
      {"int_indices", with({}, [](BoxLayout& s) { s.indexType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT; }), "floats", "",
       ""},
      // Normalised texture coordinates and weights, 16-bit joints.
      {"byte_texcoords", with({}, [&](BoxLayout& s) { s.texcoordType = ubyte; }), "floats", "", ""},
      {"short_texcoords", with({}, [&](BoxLayout& s) { s.texcoordType = ushort; }), "floats", "", ""},
      {"short_joints", with(skinned, [&](BoxLayout& s) { s.jointType = ushort; }), "skinned_floats", "", ""},
      {"byte_weights", with(skinned, [&](BoxLayout& s) { s.weightType = ubyte; }), "skinned_floats", "", ""},
      {"short_weights", with(skinned, [&](BoxLayout& s) { s.weightType = ushort; }), "skinned_floats", "", ""},
      // As an optimiser packs a skinned mesh without quantising positions.
      {"packed",
       with(skinned,
            [&](BoxLayout& s) {
              s.texcoordType = ushort;
              s.jointType = ushort;
              s.weightType = ubyte;
              s.indexType = ubyte;
            }),
       "skinned_floats", "", ""},
      // Forms the engine does not draw.
      {"signed_weights", with(skinned, [](BoxLayout& s) { s.weightType = TINYGLTF_COMPONENT_TYPE_SHORT; }), "", "",
       "WEIGHTS_0 in \"{path}\": component type 5122 (SHORT) VEC4" + forms + weights},
      {"unnormalized_weights",
       with(skinned,
            [&](BoxLayout& s) {
              s.weightType = ubyte;
              s.normalized = false;
            }),
       "", "", "WEIGHTS_0 in \"{path}\": component type 5121 (UNSIGNED_BYTE, not normalized) VEC4" + forms + weights},
      {"float_joints", with(skinned, [](BoxLayout& s) { s.jointType = TINYGLTF_COMPONENT_TYPE_FLOAT; }), "", "",
       "JOINTS_0 in \"{path}\": component type 5126 (FLOAT) VEC4" + forms + "unsigned byte or unsigned short VEC4)"},
      {"vec3_texcoords",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                p.attributes["TEXCOORD_0"] = b.floats(std::vector<float>(24 * 3, 0.5f), TINYGLTF_TYPE_VEC3);
              };
            }),
       "", "",
       "TEXCOORD_0 in \"{path}\": component type 5126 (FLOAT) VEC3" + forms +
           "float, normalized unsigned byte or normalized unsigned short VEC2)"},
      {"short_positions",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                p.attributes["POSITION"] = b.accessor(std::vector<uint16_t>(24 * 4, 1),
                                                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC3);
                b.model.bufferViews.back().byteStride = 8;
                b.model.accessors.back().count = 24;
              };
            }),
       "", "", "POSITION in \"{path}\": component type 5123 (UNSIGNED_SHORT) VEC3" + forms + "float VEC3)"},
      {"float_indices", with({}, [](BoxLayout& s) { s.indexType = TINYGLTF_COMPONENT_TYPE_FLOAT; }), "", "",
       "indices in \"{path}\": component type 5126 (FLOAT) SCALAR" + forms +
           "unsigned byte, unsigned short or unsigned int SCALAR)"},
      {"interleaved",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                // Positions and normals of one view, 24 bytes apart.
                const Box box;
                std::vector<float> both;
                for (size_t v = 0; v < 24; ++v) {
                  both.insert(both.end(), box.positions.begin() + 3 * v, box.positions.begin() + 3 * v + 3);
                  both.insert(both.end(), box.normals.begin() + 3 * v, box.normals.begin() + 3 * v + 3);
                }
                const int a = b.floats(both, TINYGLTF_TYPE_VEC3);
                b.model.bufferViews[b.model.accessors[a].bufferView].byteStride = 24;
                b.model.accessors[a].count = 24;
                tinygltf::Accessor normals = b.model.accessors[a];
                normals.byteOffset = 12;
                b.model.accessors.push_back(normals);
                p.attributes["POSITION"] = a;
                p.attributes["NORMAL"] = static_cast<int>(b.model.accessors.size() - 1);
              };
            }),
       "", "",
       "POSITION: accessor {interleaved} has a byte stride of 24, which the loader cannot honour (interleaved data)"},
      // Primitives of another shape than a triangle list.
      {"lines",
       with({},
            [](BoxLayout& s) { s.change = [](GltfBuilder&, tinygltf::Primitive& p) { p.mode = TINYGLTF_MODE_LINE; }; }),
       "", "", "mode 1 (LINES) in \"{path}\"" + forms + "TRIANGLES)"},
      {"triangle_strip",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder&, tinygltf::Primitive& p) { p.mode = TINYGLTF_MODE_TRIANGLE_STRIP; };
            }),
       "", "", "mode 5 (TRIANGLE_STRIP) in \"{path}\"" + forms + "TRIANGLES)"},
      // Files that need an extension the engine does not implement.
      {"quantized", with({}, [](BoxLayout& s) { s.required = {"KHR_mesh_quantization"}; }), "",
       "GLTF error: \"{path}\" requires the extension KHR_mesh_quantization, which the engine does not implement", ""},
      {"draco",
       with({},
            [](BoxLayout& s) {
              s.required = {"KHR_draco_mesh_compression"};
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                b.model.accessors[p.attributes["POSITION"]].bufferView = -1;  // the data lies compressed
              };
            }),
       "",
       "GLTF error: \"{path}\" requires the extension KHR_draco_mesh_compression, which the engine does not implement",
       ""},
      // As a meshopt encoder writes them: the positions' view lies in a fallback buffer
      // without a uri or data, which only the extension fills; the parser alone would refuse
      // the buffer in its own words.
      {"meshopt", with({}, [](BoxLayout& s) { meshopt(s, {"EXT_meshopt_compression"}); }), "",
       "GLTF error: \"{path}\" requires the extension EXT_meshopt_compression, which the engine does not implement",
       ""},
      {"meshopt_quantized",
       with({},
            [](BoxLayout& s) {
              meshopt(s, {"EXT_meshopt_compression", "KHR_mesh_quantization"});
            }),
       "",
       "GLTF error: \"{path}\" requires the extensions EXT_meshopt_compression and KHR_mesh_quantization, which the "
       "engine does not implement",
       ""},
      // glTF's rules on counts, where the buffer holds bytes beyond the accessor: index 24
      // would read the first normal as a position, and twelve normals the texture coordinates.
      {"index_past_count",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                std::vector<uint32_t> indices = Box().indices;
                indices.back() = 24;
                p.indices = indexAccessor(b, indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
              };
            }),
       "", "", "indices in \"{path}\": index 24 is not below the attribute accessors' count of 24"},
      {"normals_fewer_than_positions",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                b.model.accessors[p.attributes["NORMAL"]].count = 12;
              };
            }),
       "", "",
       "NORMAL in \"{path}\": accessor 1 has 12 elements, POSITION's accessor 0 has 24 (all attribute accessors of a "
       "primitive must have the same count)"},
      // Materials of the file's own: drawn as the file asks, or said.
      {"opaque_material", with({}, [](BoxLayout& s) { s.material = [](tinygltf::Material&) {}; }), "", "", ""},
      {"double_sided", with({}, [](BoxLayout& s) { s.material = [](tinygltf::Material& m) { m.doubleSided = true; }; }),
       "opaque_material", "", ""},
      {"mask_above_cutoff", with({}, [](BoxLayout& s) { s.material = masked(0.6); }), "opaque_material", "", ""},
      {"mask_below_cutoff", with({}, [](BoxLayout& s) { s.material = masked(0.4); }), "", "", "", "", true},
      {"mask_at_cutoff", with({}, [](BoxLayout& s) { s.material = masked(0.5); }), "opaque_material", "", ""},
      // Wound and lit inwards: from outside only its back faces show, lit with their normal
      // turned round, as the plain box's fronts.
      {"double_sided_inside_out",
       with({},
            [](BoxLayout& s) {
              s.material = [](tinygltf::Material& m) { m.doubleSided = true; };
              s.insideOut = true;
            }),
       "opaque_material", "", ""},
      {"blend",
       with({},
            [](BoxLayout& s) {
              s.material = [](tinygltf::Material& m) {
                m.alphaMode = "BLEND";
                m.pbrMetallicRoughness.baseColorFactor[3] = 0.5;
              };
            }),
       "opaque_material", "", "",
       "glTF file \"{path}\", material 0 \"Amber\": alphaMode BLEND, drawn opaque (not blended)"},
      // Clips: STEP keys held, as a linear clip whose keys repeat their values; cubic-spline
      // values without their tangents, as the linear clip.
      {"held_keys",
       with(skinned,
            [](BoxLayout& s) {
              s.clipTimes = {0, 0.25f, 0.5f, 1};
              s.clipX = {0, 0, 1, 1};
            }),
       "", "", ""},
      {"step",
       with(skinned,
            [](BoxLayout& s) {
              s.clipTimes = {0, 0.5f, 1};
              s.clipX = {0, 1, 1};
              s.interpolation = "STEP";
            }),
       "held_keys", "", ""},
      {"cubic_spline", with(skinned, [](BoxLayout& s) { s.interpolation = "CUBICSPLINE"; }), "skinned_floats", "", "",
       "glTF file \"{path}\", animation 0 \"shear\": CUBICSPLINE interpolation, played linearly between its key values "
       "(tangents not read)"},
      // Forms drawn otherwise than the file asks, each said once as the library loads: eight
      // influences per vertex, drawn with the first four scaled to sum to one (here all of
      // the pose); a clip that moves an unskinned node; morph targets; a node no scene lists.
      {"more_than_four_influences", with(skinned, [](BoxLayout& s) { s.secondInfluences = true; }), "skinned_floats",
       "", "",
       "glTF file \"{path}\", mesh 0 \"Box\": more than four joint influences per vertex, drawn with the four of "
       "JOINTS_0 and WEIGHTS_0, their weights scaled to sum to one (JOINTS_1 and WEIGHTS_1 not read)"},
      {"node_animation",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive&) {
                tinygltf::Animation clip;
                clip.name = "slide";
                tinygltf::AnimationSampler sampler;
                sampler.input = b.floats({0, 1}, TINYGLTF_TYPE_SCALAR);
                sampler.output = b.floats({0, 0, 0, 1, 0, 0}, TINYGLTF_TYPE_VEC3);
                clip.samplers.push_back(sampler);
                tinygltf::AnimationChannel channel;
                channel.sampler = 0;
                channel.target_node = 0;  // the box's node, made first
                channel.target_path = "translation";
                clip.channels.push_back(channel);
                b.model.animations.push_back(clip);
              };
            }),
       "floats", "", "",
       "glTF file \"{path}\", animation 0 \"slide\": moves node 0 \"Box\", which no skin follows: not played (only "
       "skinned meshes are posed)"},
      {"morph_targets",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                std::vector<float> along(24 * 3, 0.0f);
                for (size_t v = 0; v < 24; ++v) along[3 * v] = 0.5f;
                p.targets.push_back({{"POSITION", b.floats(along, TINYGLTF_TYPE_VEC3)}});
              };
              s.json = [](nlohmann::json& json) { json["meshes"][0]["weights"] = {1.0}; };
            }),
       "", "", "",
       "glTF file \"{path}\", mesh 0 \"Box\": morph targets not applied, drawn in its base shape whatever its "
       "weights"},
      {"node_in_no_scene",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive&) {
                tinygltf::Scene scene;
                scene.nodes = {b.node("Other")};  // the box's node comes next
                b.model.scenes = {scene};
                b.model.defaultScene = 0;
              };
            }),
       "floats", "", "",
       "glTF file \"{path}\", node 1 \"Box\": in no scene of the file, its mesh drawn all the same when loaded by "
       "name"},
      // A skin whose joints mirror the box, drawn as the mirror image stored in the file.
      {"mirrored_data", with(skinned, [](BoxLayout& s) { s.mirrorData = true; }), "", "", ""},
      {"mirrored_skin", with(skinned, [](BoxLayout& s) { s.rootScale = glm::vec3(-1, 1, 1); }), "mirrored_data", "",
       ""},
      // glTF's rules on values: finite numbers, no primitive-restart index, three indices for
      // each triangle, every accessor a primitive names present, key times that increase.
      {"nan_position",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                setFloat(b, p.attributes["POSITION"], 4, std::numeric_limits<float>::quiet_NaN());
              };
            }),
       "", "", "POSITION in \"{path}\": element 1 of accessor 0 holds NaN, which glTF forbids"},
      {"infinite_normal",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                setFloat(b, p.attributes["NORMAL"], 7, -std::numeric_limits<float>::infinity());
              };
            }),
       "", "", "NORMAL in \"{path}\": element 2 of accessor 1 holds an infinity, which glTF forbids"},
      {"restart_index",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) {
                std::vector<uint32_t> indices = Box().indices;
                indices[5] = 65535;
                p.indices = indexAccessor(b, indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
              };
            }),
       "", "",
       "indices in \"{path}\": index 5 is 65535, the primitive-restart value of UNSIGNED_SHORT indices, which glTF "
       "forbids"},
      {"indices_not_triangles",
       with({},
            [](BoxLayout& s) {
              s.change = [](GltfBuilder& b, tinygltf::Primitive& p) { b.model.accessors[p.indices].count = 35; };
            }),
       "", "", "indices in \"{path}\": 35 indices, not three for each triangle of the list"},
      {"unread_attribute_missing",
       with(
           {},
           [](BoxLayout& s) { s.change = [](GltfBuilder&, tinygltf::Primitive& p) { p.attributes["COLOR_0"] = 99; }; }),
       "", "", "COLOR_0 in \"{path}\": accessor 99 does not exist"},
      {"infinite_translation",
       with({},
            [](BoxLayout& s) { s.json = [](nlohmann::json& json) { json["nodes"][0]["translation"][0] = 1e300; }; }),
       "", "GLTF error: \"{path}\", node 0 \"Box\": its translation is not a finite 32-bit float", ""},
      {"keys_not_increasing",
       with(skinned,
            [](BoxLayout& s) {
              s.clipTimes = {0, 1, 0.5f};
              s.clipX = {0, 1, 0.5f};
            }),
       "", "", "", "", false,
       "glTF file \"{path}\", animation 0 \"shear\" refused, sampler 0: input time 2 (0.5) does not follow time 1 "
       "(1): key times must increase strictly"},
      {"nan_key_time",
       with(skinned,
            [](BoxLayout& s) {
              s.clipTimes = {0, std::numeric_limits<float>::quiet_NaN()};
            }),
       "", "", "", "", false,
       "glTF file \"{path}\", animation 0 \"shear\" refused, sampler 0: input time 1 is nan, not a finite number"},
      {"nan_key_value",
       with(skinned,
            [](BoxLayout& s) {
              s.clipX = {0, std::numeric_limits<float>::quiet_NaN()};
            }),
       "", "", "", "", false,
       "glTF file \"{path}\", animation 0 \"shear\" refused, sampler 0: output value 3 is nan, not a finite number"},
      // CUBICSPLINE without its tangents: one output per time, not three.
      {"cubic_spline_without_tangents",
       with(skinned,
            [](BoxLayout& s) {
              s.json = [](nlohmann::json& json) {
                json["animations"][0]["samplers"][0]["interpolation"] = "CUBICSPLINE";
              };
            }),
       "", "", "",
       "glTF file \"{path}\", animation 0 \"shear\": CUBICSPLINE interpolation, played linearly between its key values "
       "(tangents not read)",
       false,
       "Library \"{name}\": animation 0, channel 0 skipped: output count 2 is not three times the input count 2 "
       "(CUBICSPLINE keys hold a tangent before and after each value)"},
  };
}

inline const GltfForm& formNamed(const std::string& name) {
  static const std::vector<GltfForm> forms = gltfForms();
  for (const GltfForm& form : forms)
    if (form.name == name) return form;
  throw std::out_of_range("no glTF form " + name);
}

// Whether two forms store the same vertex streams (a form that stores the box's mirror image,
// or the box inside out, does not).
inline bool sameStreams(const GltfForm& a, const GltfForm& b) {
  return a.layout.mirrorData == b.layout.mirrorData && a.layout.insideOut == b.layout.insideOut;
}

// A form's expected message with its file's library path, the library's name (by default the
// file's stem) and the interleaved accessor.
inline std::string expected(const std::string& message, const std::string& path, const GltfBuilder& file,
                            std::string name = "") {
  std::string out = message;
  for (size_t at; (at = out.find("{path}")) != std::string::npos;) out.replace(at, 6, path);
  const size_t slash = path.find_last_of('/') + 1;
  if (name.empty()) name = path.substr(slash, path.find_last_of('.') - slash);
  for (size_t at; (at = out.find("{name}")) != std::string::npos;) out.replace(at, 6, name);
  if (size_t at = out.find("{interleaved}"); at != std::string::npos) {
    const int position = file.model.meshes[0].primitives[0].attributes.at("POSITION");
    out.replace(at, 13, std::to_string(position));
  }
  return out;
}

// Files that name their buffer, and an image, by uri: the box of gltf_forms::build({}) in the
// folder "assets/meshes/uri/", its buffer "box.bin" beside it. The same bytes lie outside that
// folder too ("assets/meshes/outside/escape.bin"), so that a file that read them would load;
// empty pictures ("picture.png") lie in both folders, of which the parser complains when it
// reads one. In the folder, "linked.bin" is a symbolic link to "box.bin" and "escape.bin" one
// to the outside "escape.bin". "{outside}" stands for the outside folder's absolute path.
struct UriForm {
  std::string name;
  std::string bufferUri;
  std::string imageUri;  // empty: no image
  std::string rule;      // what the refusal says after the uri; empty: the file loads
  std::string shown;     // the uri as the refusal names it (decoded); empty: bufferUri
};

inline std::vector<UriForm> uriForms() {
  const std::string relative = ", not one relative to the model's folder";
  const std::string leaves = "leaves the model's folder";
  return {
      {"beside", "box.bin", "", "", ""},
      {"beside_encoded", "bo%78.bin", "", "", ""},
      {"beside_linked", "linked.bin", "", "", ""},
      {"relative", "../outside/escape.bin", "", leaves, ""},
      {"encoded", "..%2Foutside%2Fescape.bin", "", leaves, "../outside/escape.bin"},
      {"climbing", "sub/../../outside/escape.bin", "", leaves, ""},
      {"backslashes", "..\\outside\\escape.bin", "", leaves, ""},
      {"absolute", "{outside}/escape.bin", "", "is an absolute path" + relative, ""},
      {"file_scheme", "file://{outside}/escape.bin", "", "has the scheme \"file\"" + relative, ""},
      {"unc", "//localhost/share/escape.bin", "", "is a UNC path" + relative, ""},
      {"drive", "C:/escape.bin", "", "names a drive" + relative, ""},
      {"linked_out", "escape.bin", "", "leads out of the model's folder through a symbolic link", ""},
      {"data_of_unknown_type", "data:model/x-unknown;base64,AAAA", "",
       "is a data: URI of the type \"model/x-unknown\", which the parser does not decode", ""},
      {"image_relative", "box.bin", "../outside/picture.png", "", ""},
      {"image_absolute", "box.bin", "{outside}/picture.png", "", ""},
      {"image_beside", "box.bin", "picture.png", "", ""},
      {"image_system", "box.bin", "../../../../../../../../../../../../etc/passwd", "", ""},
  };
}

// The file of a uri form (uris with "{outside}" replaced) as GLB or text.
inline std::string uriFile(const UriForm& form, const std::string& outside, bool binary) {
  auto placed = [&](std::string uri) {
    if (const size_t at = uri.find("{outside}"); at != std::string::npos) uri.replace(at, 9, outside);
    return uri;
  };
  GltfBuilder file = gltf_forms::build({});
  file.editJson = [&](nlohmann::json& json) {
    json["buffers"][0]["uri"] = placed(form.bufferUri);
    if (!form.imageUri.empty()) json["images"] = {{{"uri", placed(form.imageUri)}}};
  };
  return file.write(binary);
}
