/*
 * Collects meshes, materials, nodes, skins and animations in a tinygltf model and writes it as one
 * binary file. All numeric data goes through `addAccessor` into a single shared buffer. Most add
 * functions return the index of what they appended, and other definitions refer to it by that
 * index, so the order of calls decides the numbering. `write` comes last, once the scene roots are
 * set.
 */
#include "tools/models/GlbDocument.h"

#include <cstring>
#include <unordered_map>

namespace {

// 1.0 is the glTF default for these factors, and a writer may leave defaults out of the file. A
// value such as 1.0 becomes 0.999 and so differs from the default; 0.5 passes unchanged.
double explicitFactor(double v) { return v >= 1.0 ? 0.999 : v; }

}  // namespace

GlbDocument::GlbDocument() {
  model.asset.version = "2.0";
  model.asset.generator = "The Quarnel content tools";
  // Creates buffer 0, which `addAccessor` uses without checking that it exists.
  model.buffers.emplace_back();
}

// Appends one array to the buffer with a view and an accessor of its own, and returns the
// accessor's index. `bytes` has to equal `count` times the element size; nothing here compares
// them.
int GlbDocument::addAccessor(const void* data, size_t bytes, int componentType, int type, size_t count,
                             int target, const std::vector<double>& minValues,
                             const std::vector<double>& maxValues) {
  // Padding before and after keeps every array on a multiple of four, which suits the alignment
  // glTF asks for. Three 16-bit indices take 6 bytes and are followed by 2 zeros, while
  // `byteLength` stays 6.
  std::vector<unsigned char>& buffer = model.buffers[0].data;
  while (buffer.size() % 4 != 0) buffer.push_back(0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = buffer.size();
  view.byteLength = bytes;
  // Skins and animations pass 0, as their data is neither a vertex nor an index array.
  view.target = target;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  buffer.insert(buffer.end(), p, p + bytes);
  while (buffer.size() % 4 != 0) buffer.push_back(0);
  model.bufferViews.push_back(view);

  tinygltf::Accessor accessor;
  accessor.bufferView = static_cast<int>(model.bufferViews.size() - 1);
  accessor.byteOffset = 0;
  accessor.componentType = componentType;
  accessor.type = type;
  accessor.count = count;
  accessor.minValues = minValues;
  accessor.maxValues = maxValues;
  model.accessors.push_back(accessor);
  return static_cast<int>(model.accessors.size() - 1);
}

// The returned index is the position in order of adding. `MeshBuilder::material` must be given the
// same number, so a list of material constants has to match the order of these calls.
int GlbDocument::addMaterial(const MaterialDef& def) {
  tinygltf::Material m;
  m.name = def.name;
  m.pbrMetallicRoughness.baseColorFactor = {explicitFactor(def.color.r), explicitFactor(def.color.g),
                                            explicitFactor(def.color.b), explicitFactor(def.color.a)};
  m.pbrMetallicRoughness.metallicFactor = explicitFactor(def.metallic);
  m.pbrMetallicRoughness.roughnessFactor = explicitFactor(def.roughness);
  model.materials.push_back(m);
  return static_cast<int>(model.materials.size() - 1);
}

// Writes one primitive per part, in the builder's order, each with its own vertex and index
// arrays.
int GlbDocument::addMesh(const std::string& name, const MeshBuilder& builder) {
  tinygltf::Mesh mesh;
  mesh.name = name;
  for (const MeshPart& part : builder.parts()) {
    // Merge vertices whose every byte is equal.
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    std::unordered_map<std::string, uint32_t> seen;
    for (uint32_t idx : part.indices) {
      const Vertex& v = part.vertices[idx];
      // Position, normal, texture coordinate, joints and weights all count, so corners with
      // different normals stay separate and edges stay sharp. The comparison is on bytes: 0.0 and
      // -0.0 are different, and so are values that are merely close.
      std::string key(reinterpret_cast<const char*>(&v), sizeof(Vertex));
      auto it = seen.find(key);
      if (it == seen.end()) {
        // The new index is the size before the vertex is appended, so the `push_back` must come
        // after this line.
        it = seen.emplace(key, static_cast<uint32_t>(vertices.size())).first;
        vertices.push_back(v);
      }
      indices.push_back(it->second);
    }
    size_t n = vertices.size();
    std::vector<float> positions, normals, uvs, weights;
    std::vector<uint8_t> joints;
    // Starts inverted so that the first vertex replaces both bounds. A part exists only once a
    // triangle is stored in it, so there is at least one vertex.
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const Vertex& v : vertices) {
      positions.insert(positions.end(), {v.position.x, v.position.y, v.position.z});
      normals.insert(normals.end(), {v.normal.x, v.normal.y, v.normal.z});
      uvs.insert(uvs.end(), {v.uv.x, v.uv.y});
      joints.insert(joints.end(), v.joints.begin(), v.joints.end());
      weights.insert(weights.end(), {v.weights.x, v.weights.y, v.weights.z, v.weights.w});
      lo = glm::min(lo, v.position);
      hi = glm::max(hi, v.position);
    }
    tinygltf::Primitive prim;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    prim.material = part.material;
    // glTF requires minimum and maximum values for positions, so this is the one attribute that
    // passes them.
    prim.attributes["POSITION"] =
        addAccessor(positions.data(), positions.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, n,
                    TINYGLTF_TARGET_ARRAY_BUFFER, {lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z});
    prim.attributes["NORMAL"] = addAccessor(normals.data(), normals.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                            TINYGLTF_TYPE_VEC3, n, TINYGLTF_TARGET_ARRAY_BUFFER);
    prim.attributes["TEXCOORD_0"] = addAccessor(uvs.data(), uvs.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                TINYGLTF_TYPE_VEC2, n, TINYGLTF_TARGET_ARRAY_BUFFER);
    prim.attributes["JOINTS_0"] = addAccessor(joints.data(), joints.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                              TINYGLTF_TYPE_VEC4, n, TINYGLTF_TARGET_ARRAY_BUFFER);
    prim.attributes["WEIGHTS_0"] = addAccessor(weights.data(), weights.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                               TINYGLTF_TYPE_VEC4, n, TINYGLTF_TARGET_ARRAY_BUFFER);
    // With at most 65535 vertices the highest index is 65534, which fits 16 bits and avoids 65535,
    // a value glTF does not allow as a 16-bit index. Larger parts take four bytes per index.
    if (n < 65536) {
      std::vector<uint16_t> small(indices.begin(), indices.end());
      prim.indices = addAccessor(small.data(), small.size() * 2, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                 TINYGLTF_TYPE_SCALAR, small.size(), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    } else {
      prim.indices = addAccessor(indices.data(), indices.size() * 4, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                 TINYGLTF_TYPE_SCALAR, indices.size(), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    }
    mesh.primitives.push_back(prim);
  }
  model.meshes.push_back(mesh);
  return static_cast<int>(model.meshes.size() - 1);
}

int GlbDocument::addNode(const NodeDef& def) {
  tinygltf::Node node;
  node.name = def.name;
  node.mesh = def.mesh;
  node.skin = def.skin;
  node.children = def.children;
  // glTF expects unit quaternions, stored as x, y, z, w, so the parts are listed by name below
  // rather than relying on glm's own order.
  glm::quat q = glm::normalize(def.rotation);
  node.translation = {def.translation.x, def.translation.y, def.translation.z};
  node.rotation = {q.x, q.y, q.z, q.w};
  node.scale = {def.scale.x, def.scale.y, def.scale.z};
  model.nodes.push_back(node);
  return static_cast<int>(model.nodes.size() - 1);
}

int GlbDocument::addSkin(const SkinDef& def) {
  tinygltf::Skin skin;
  skin.name = def.name;
  skin.skeleton = def.skeleton;
  skin.joints = def.joints;
  std::vector<float> data;
  // glm indexes by column first and glTF stores matrices by column, so the translation ends up in
  // entries 12 to 14 of each group of 16. Matrix i belongs to joint i, so both lists need the same
  // length and order.
  for (const glm::mat4& m : def.inverseBindMatrices)
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) data.push_back(m[c][r]);
  skin.inverseBindMatrices = addAccessor(data.data(), data.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                         TINYGLTF_TYPE_MAT4, def.inverseBindMatrices.size(), 0);
  model.skins.push_back(skin);
  return static_cast<int>(model.skins.size() - 1);
}

// Gives each channel a sampler and two accessors of its own, one for the times and one for the
// values.
void GlbDocument::addAnimation(const AnimationDef& def) {
  tinygltf::Animation animation;
  animation.name = def.name;
  for (const ChannelDef& channel : def.channels) {
    bool rotation = channel.path == "rotation";
    // The first and last times serve as the accessor's minimum and maximum, so the times must be
    // in ascending order.
    float first = channel.times.empty() ? 0.0f : channel.times.front();
    float last = channel.times.empty() ? 0.0f : channel.times.back();
    int input = addAccessor(channel.times.data(), channel.times.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT,
                            TINYGLTF_TYPE_SCALAR, channel.times.size(), 0, {first}, {last});
    std::vector<float> values;
    for (const glm::vec4& v : channel.values) {
      if (rotation) {
        // Rotation keys hold x, y, z, w and are made unit length; for every other path only x, y
        // and z are written and w is ignored.
        glm::vec4 q = glm::normalize(v);
        values.insert(values.end(), {q.x, q.y, q.z, q.w});
      } else {
        values.insert(values.end(), {v.x, v.y, v.z});
      }
    }
    // Counts keys, not floats, and must equal the number of times.
    int output = addAccessor(values.data(), values.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT,
                             rotation ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3, channel.values.size(), 0);
    tinygltf::AnimationSampler sampler;
    sampler.input = input;
    sampler.output = output;
    sampler.interpolation = "LINEAR";
    animation.samplers.push_back(sampler);
    tinygltf::AnimationChannel ch;
    // Sampler indices are local to the animation: its third channel uses sampler 2, whatever other
    // animations contain.
    ch.sampler = static_cast<int>(animation.samplers.size() - 1);
    ch.target_node = channel.node;
    ch.target_path = channel.path;
    animation.channels.push_back(ch);
  }
  model.animations.push_back(animation);
}

// Replaces the scene set by an earlier call. Only top-level nodes belong in `roots`; their
// descendants are reached through `children`.
void GlbDocument::setSceneRoots(const std::vector<int>& roots) {
  model.scenes.clear();
  tinygltf::Scene scene;
  scene.name = "Scene";
  scene.nodes = roots;
  model.scenes.push_back(scene);
  model.defaultScene = 0;
}

bool GlbDocument::write(const std::string& path, std::string* error) {
  tinygltf::TinyGLTF writer;
  // The flags leave images unembedded, embed the buffer, skip pretty printing and choose the
  // binary format.
  if (!writer.WriteGltfSceneToFile(&model, path, false, true, false, true)) {
    // `error` may be null and is left untouched on success.
    if (error) *error = "could not write " + path;
    return false;
  }
  return true;
}
