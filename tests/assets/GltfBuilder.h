// Builds small glTF documents for the tests with tinygltf itself and writes them as GLB or
// as glTF text (buffers embedded as data URIs). `editJson`, when set, changes the written JSON
// (for what tinygltf does not write, such as a buffer without a uri).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <tiny_gltf.h>

struct GltfBuilder {
  tinygltf::Model model;

  GltfBuilder() {
    model.asset.version = "2.0";
    model.asset.generator = "orbel tests";
  }

  // Appends raw bytes to buffer `buffer` (made on demand), 4-byte aligned; returns the offset.
  size_t append(const void* bytes, size_t size, int buffer = 0) {
    while (model.buffers.size() <= static_cast<size_t>(buffer)) model.buffers.emplace_back();
    auto& data = model.buffers[buffer].data;
    while (data.size() % 4) data.push_back(0);
    const size_t offset = data.size();
    const auto* p = static_cast<const unsigned char*>(bytes);
    data.insert(data.end(), p, p + size);
    return offset;
  }

  // A buffer view over freshly appended data and an accessor over the whole view.
  template <typename T>
  int accessor(const std::vector<T>& values, int componentType, int type, int buffer = 0) {
    const size_t size = values.size() * sizeof(T);
    const size_t offset = append(values.data(), size, buffer);
    tinygltf::BufferView view;
    view.buffer = buffer;
    view.byteOffset = offset;
    view.byteLength = size;
    model.bufferViews.push_back(view);
    tinygltf::Accessor a;
    a.bufferView = static_cast<int>(model.bufferViews.size() - 1);
    a.byteOffset = 0;
    a.componentType = componentType;
    a.type = type;
    const size_t elementBytes = static_cast<size_t>(tinygltf::GetComponentSizeInBytes(componentType)) *
                                static_cast<size_t>(tinygltf::GetNumComponentsInType(type));
    a.count = size / elementBytes;
    model.accessors.push_back(a);
    return static_cast<int>(model.accessors.size() - 1);
  }

  int floats(const std::vector<float>& values, int type, int buffer = 0) {
    return accessor(values, TINYGLTF_COMPONENT_TYPE_FLOAT, type, buffer);
  }

  int node(const std::string& name, glm::vec3 t = glm::vec3(0.0f), glm::quat r = glm::quat(1, 0, 0, 0),
           glm::vec3 s = glm::vec3(1.0f), std::vector<int> children = {}) {
    tinygltf::Node n;
    n.name = name;
    n.translation = {t.x, t.y, t.z};
    n.rotation = {r.x, r.y, r.z, r.w};
    n.scale = {s.x, s.y, s.z};
    n.children = std::move(children);
    model.nodes.push_back(n);
    return static_cast<int>(model.nodes.size() - 1);
  }

  // A triangle mesh: positions, normals, texture coordinates, optional 16-bit indices.
  int triangleMesh(const std::string& name, int material = -1, bool indexed = true, int buffer = 0) {
    tinygltf::Primitive p;
    p.attributes["POSITION"] = floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3, buffer);
    p.attributes["NORMAL"] = floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, TINYGLTF_TYPE_VEC3, buffer);
    p.attributes["TEXCOORD_0"] = floats({0, 0, 1, 0, 0, 1}, TINYGLTF_TYPE_VEC2, buffer);
    if (indexed) {
      p.indices = accessor(std::vector<uint16_t>{0, 1, 2, 0}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                           TINYGLTF_TYPE_SCALAR, buffer);
      model.accessors.back().count = 3;
    }
    p.material = material;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    tinygltf::Mesh m;
    m.name = name;
    m.primitives.push_back(p);
    model.meshes.push_back(m);
    return static_cast<int>(model.meshes.size() - 1);
  }

  std::function<void(nlohmann::json&)> editJson;

  std::string write(bool binary) const {
    tinygltf::TinyGLTF writer;
    std::ostringstream out;
    writer.WriteGltfSceneToStream(&model, out, false, binary);
    if (!editJson) return out.str();
    const std::string written = out.str();
    if (!binary) {
      nlohmann::json json = nlohmann::json::parse(written);
      editJson(json);
      return json.dump();
    }
    // A GLB container: header, JSON chunk, then the binary chunk (if any), kept as it is.
    uint32_t jsonLength = 0;
    std::memcpy(&jsonLength, written.data() + 12, 4);
    nlohmann::json json = nlohmann::json::parse(written.substr(20, jsonLength));
    editJson(json);
    std::string text = json.dump();
    while (text.size() % 4) text.push_back(' ');
    const std::string rest = written.substr(20 + jsonLength);
    auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const auto total = static_cast<uint32_t>(12 + 8 + text.size() + rest.size());
    return "glTF" + word(2) + word(total) + word(static_cast<uint32_t>(text.size())) + "JSON" + text + rest;
  }
};
