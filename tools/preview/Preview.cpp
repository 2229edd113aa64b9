// preview-models FILE.glb OUT.png [YAW_DEGREES] [ANIMATION_TIME]
// preview-models --scene MESH_DIR OUT.png
//
// A small software rasteriser for looking at generated models without a GPU: every node with a
// mesh is drawn into its own 256 x 256 tile of a contact sheet, lit by one directional light in
// its material's base colour, seen from the given yaw (0 looks at the model's +Z side) and
// slightly above. Skinned meshes are posed from the node hierarchy, at the given time of
// animation 0 when a time is given, so the sheet also shows whether the skin is right.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <stb_image_write.h>
#include <tiny_gltf.h>

namespace {

constexpr int kTile = 256;

template <typename T>
const T* view(const tinygltf::Model& m, int accessor) {
  const tinygltf::Accessor& a = m.accessors[accessor];
  const tinygltf::BufferView& v = m.bufferViews[a.bufferView];
  return reinterpret_cast<const T*>(m.buffers[v.buffer].data.data() + v.byteOffset + a.byteOffset);
}

struct Pose {
  std::vector<glm::vec3> t;
  std::vector<glm::quat> r;
  std::vector<glm::vec3> s;
};

Pose restPose(const tinygltf::Model& m) {
  Pose p;
  for (const tinygltf::Node& n : m.nodes) {
    p.t.push_back(n.translation.size() == 3 ? glm::vec3(n.translation[0], n.translation[1], n.translation[2]) : glm::vec3(0));
    p.r.push_back(n.rotation.size() == 4 ? glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                                                     static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2]))
                                         : glm::quat(1, 0, 0, 0));
    p.s.push_back(n.scale.size() == 3 ? glm::vec3(n.scale[0], n.scale[1], n.scale[2]) : glm::vec3(1));
  }
  return p;
}

void animate(const tinygltf::Model& m, Pose& p, float time) {
  if (m.animations.empty()) return;
  for (const tinygltf::AnimationChannel& c : m.animations[0].channels) {
    const tinygltf::AnimationSampler& s = m.animations[0].samplers[c.sampler];
    const float* times = view<float>(m, s.input);
    const float* values = view<float>(m, s.output);
    size_t n = m.accessors[s.input].count;
    size_t k = 0;
    while (k + 1 < n && times[k + 1] <= time) ++k;
    size_t k1 = std::min(k + 1, n - 1);
    float f = k1 == k ? 0.0f : std::clamp((time - times[k]) / (times[k1] - times[k]), 0.0f, 1.0f);
    if (c.target_path == "translation") {
      glm::vec3 a(values[k * 3], values[k * 3 + 1], values[k * 3 + 2]);
      glm::vec3 b(values[k1 * 3], values[k1 * 3 + 1], values[k1 * 3 + 2]);
      p.t[c.target_node] = glm::mix(a, b, f);
    } else if (c.target_path == "rotation") {
      glm::quat a(values[k * 4 + 3], values[k * 4], values[k * 4 + 1], values[k * 4 + 2]);
      glm::quat b(values[k1 * 4 + 3], values[k1 * 4], values[k1 * 4 + 1], values[k1 * 4 + 2]);
      p.r[c.target_node] = glm::slerp(a, b, f);
    }
  }
}

glm::mat4 globalOf(const tinygltf::Model& m, const Pose& p, int node) {
  glm::mat4 result(1.0f);
  while (node >= 0) {
    glm::mat4 local = glm::translate(glm::mat4(1.0f), p.t[node]) * glm::mat4_cast(p.r[node]) * glm::scale(glm::mat4(1.0f), p.s[node]);
    result = local * result;
    int parent = -1;
    for (size_t i = 0; i < m.nodes.size(); ++i)
      for (int c : m.nodes[i].children)
        if (c == node) parent = static_cast<int>(i);
    node = parent;
  }
  return result;
}

struct Tri {
  glm::vec3 p[3];
  glm::vec3 n[3];
  glm::vec3 color;
};

std::vector<Tri> collect(const tinygltf::Model& m, const tinygltf::Node& node, const Pose& pose) {
  std::vector<Tri> out;
  std::vector<glm::mat4> joints;
  if (node.skin >= 0) {
    const tinygltf::Skin& skin = m.skins[node.skin];
    const float* ibm = view<float>(m, skin.inverseBindMatrices);
    for (size_t j = 0; j < skin.joints.size(); ++j) {
      glm::mat4 inv(1.0f);
      for (int e = 0; e < 16; ++e) inv[e / 4][e % 4] = ibm[16 * j + e];
      joints.push_back(globalOf(m, pose, skin.joints[j]) * inv);
    }
  }
  for (const tinygltf::Primitive& prim : m.meshes[node.mesh].primitives) {
    const float* pos = view<float>(m, prim.attributes.at("POSITION"));
    const float* nor = view<float>(m, prim.attributes.at("NORMAL"));
    const uint8_t* jnt = view<uint8_t>(m, prim.attributes.at("JOINTS_0"));
    const float* wgt = view<float>(m, prim.attributes.at("WEIGHTS_0"));
    const tinygltf::Accessor& ia = m.accessors[prim.indices];
    std::vector<glm::vec4> bc = {glm::vec4(0.8f)};
    glm::vec3 color(0.8f);
    if (prim.material >= 0) {
      const auto& f = m.materials[prim.material].pbrMetallicRoughness.baseColorFactor;
      color = glm::vec3(f[0], f[1], f[2]);
    }
    auto index = [&](size_t i) -> uint32_t {
      if (ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) return view<uint16_t>(m, prim.indices)[i];
      return view<uint32_t>(m, prim.indices)[i];
    };
    for (size_t i = 0; i + 2 < ia.count; i += 3) {
      Tri t;
      t.color = color;
      for (int k = 0; k < 3; ++k) {
        uint32_t v = index(i + k);
        glm::vec4 p(pos[v * 3], pos[v * 3 + 1], pos[v * 3 + 2], 1.0f);
        glm::vec4 n(nor[v * 3], nor[v * 3 + 1], nor[v * 3 + 2], 0.0f);
        if (!joints.empty()) {
          glm::mat4 skinMatrix(0.0f);
          for (int w = 0; w < 4; ++w) skinMatrix += wgt[v * 4 + w] * joints[jnt[v * 4 + w]];
          p = skinMatrix * p;
          n = skinMatrix * n;
        }
        t.p[k] = glm::vec3(p);
        t.n[k] = glm::normalize(glm::vec3(n));
      }
      out.push_back(t);
    }
  }
  return out;
}

std::vector<Tri> placed(std::vector<Tri> tris, const glm::mat4& m) {
  glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(m)));
  for (Tri& t : tris)
    for (int k = 0; k < 3; ++k) {
      t.p[k] = glm::vec3(m * glm::vec4(t.p[k], 1.0f));
      t.n[k] = glm::normalize(nm * t.n[k]);
    }
  return tris;
}

void draw(const std::vector<Tri>& tris, float yaw, std::vector<uint8_t>& image, int width, int ox, int oy,
          int tileW = kTile, int tileH = kTile) {
  glm::vec3 lo(1e30f), hi(-1e30f);
  for (const Tri& t : tris)
    for (const glm::vec3& p : t.p) {
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
  glm::vec3 center = (lo + hi) * 0.5f;
  float radius = glm::length(hi - lo) * 0.5f + 1e-3f;
  glm::vec3 eyeDir = glm::normalize(glm::vec3(std::sin(yaw), 0.45f, std::cos(yaw)));
  glm::mat4 viewM = glm::lookAt(center + eyeDir * radius * 3.0f, center, glm::vec3(0, 1, 0));
  glm::vec3 light = glm::normalize(glm::vec3(0.5f, 1.0f, 0.7f));
  std::vector<float> depth(static_cast<size_t>(tileW) * tileH, 1e30f);
  for (const Tri& t : tris) {
    glm::vec3 s[3];
    for (int k = 0; k < 3; ++k) {
      glm::vec3 v = glm::vec3(viewM * glm::vec4(t.p[k], 1.0f));
      float px = static_cast<float>(std::min(tileW, tileH));
      s[k] = glm::vec3(tileW * 0.5f + v.x / radius * px * 0.45f, tileH * 0.5f - v.y / radius * px * 0.45f, -v.z);
    }
    float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
    if (area >= 0.0f) continue;  // back face (counter-clockwise in a y-down image is negative)
    int x0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].x, s[1].x, s[2].x}))));
    int x1 = std::min(tileW - 1, static_cast<int>(std::ceil(std::max({s[0].x, s[1].x, s[2].x}))));
    int y0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].y, s[1].y, s[2].y}))));
    int y1 = std::min(tileH - 1, static_cast<int>(std::ceil(std::max({s[0].y, s[1].y, s[2].y}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        float w0 = ((s[1].x - px) * (s[2].y - py) - (s[2].x - px) * (s[1].y - py)) / area;
        float w1 = ((s[2].x - px) * (s[0].y - py) - (s[0].x - px) * (s[2].y - py)) / area;
        float w2 = 1.0f - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        float z = w0 * s[0].z + w1 * s[1].z + w2 * s[2].z;
        if (z >= depth[static_cast<size_t>(y) * tileW + x]) continue;
        depth[static_cast<size_t>(y) * tileW + x] = z;
        glm::vec3 n = glm::normalize(w0 * t.n[0] + w1 * t.n[1] + w2 * t.n[2]);
        float lit = 0.25f + 0.75f * std::max(0.0f, glm::dot(n, light));
        glm::vec3 c = glm::clamp(t.color * lit, 0.0f, 1.0f);
        uint8_t* px8 = &image[((oy + y) * width + ox + x) * 3];
        px8[0] = static_cast<uint8_t>(c.r * 255.0f);
        px8[1] = static_cast<uint8_t>(c.g * 255.0f);
        px8[2] = static_cast<uint8_t>(c.b * 255.0f);
      }
  }
}

}  // namespace

// The objects side by side at the scales the game gives them, to compare their sizes.
int scene(const std::string& dir, const char* out) {
  tinygltf::TinyGLTF loader;
  tinygltf::Model assets, robot, boss;
  std::string err, warn;
  if (!loader.LoadBinaryFromFile(&assets, &err, &warn, dir + "/assets.glb") ||
      !loader.LoadBinaryFromFile(&robot, &err, &warn, dir + "/zirirav.glb") ||
      !loader.LoadBinaryFromFile(&boss, &err, &warn, dir + "/lib.glb")) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  auto node = [](const tinygltf::Model& m, const char* name) -> const tinygltf::Node& {
    for (const tinygltf::Node& n : m.nodes)
      if (n.name == name) return n;
    return m.nodes[0];
  };
  auto at = [](glm::vec3 p, float s) { return glm::translate(glm::mat4(1.0f), p) * glm::scale(glm::mat4(1.0f), glm::vec3(s)); };
  std::vector<Tri> all;
  auto add = [&](const tinygltf::Model& m, const char* name, glm::mat4 where) {
    std::vector<Tri> t = placed(collect(m, node(m, name), restPose(m)), where);
    all.insert(all.end(), t.begin(), t.end());
  };
  Pose rp = restPose(robot);
  {
    std::vector<Tri> t = placed(collect(robot, node(robot, "Zirirav"), rp), at({0, 1.9f, 0}, 0.5f));
    all.insert(all.end(), t.begin(), t.end());
  }
  add(assets, "Drone", at({4, 3, 0}, 1));
  add(assets, "Turret", at({-5, 0.1f, 0}, 1));
  add(assets, "Turret_head", at({-5, 2.1f, 0}, 1));
  add(assets, "Tree1", at({-12, 0, -6}, 1.5f));
  add(assets, "Tree2", at({12, 0, -6}, 1.5f));
  add(assets, "Torii", at({0, 0, -12}, 1.5f));
  add(assets, "Rocket", at({-24, 0, -14}, 3));
  add(assets, "Rock", at({7, 0, 3}, 1));
  add(assets, "Bush", at({-8, 0, 4}, 1));
  add(assets, "Battery", at({2, 0.6f, 4}, 0.6f));
  add(assets, "Ram", at({0, 0.6f, 5}, 0.6f));
  add(assets, "OilCan", at({-2, 0.6f, 4}, 0.6f));
  add(boss, "Sphere", at({22, 10, -20}, 10));
  int width = 1280, height = 640;
  std::vector<uint8_t> image(static_cast<size_t>(width) * height * 3, 40);
  draw(all, glm::radians(0.0f), image, width, 0, 0, width, height);
  return stbi_write_png(out, width, height, 3, image.data(), width * 3) ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--scene") return scene(argv[2], argv[3]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE.glb OUT.png [YAW_DEGREES] [ANIMATION_TIME]\n", argv[0]);
    return 2;
  }
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string err, warn;
  if (!loader.LoadBinaryFromFile(&model, &err, &warn, argv[1])) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  float yaw = argc > 3 ? glm::radians(static_cast<float>(std::atof(argv[3]))) : glm::radians(30.0f);
  Pose pose = restPose(model);
  if (argc > 4) animate(model, pose, static_cast<float>(std::atof(argv[4])));
  std::vector<const tinygltf::Node*> nodes;
  for (const tinygltf::Node& n : model.nodes)
    if (n.mesh >= 0) nodes.push_back(&n);
  int columns = std::min<int>(6, static_cast<int>(nodes.size()));
  int rows = (static_cast<int>(nodes.size()) + columns - 1) / columns;
  int width = columns * kTile, height = rows * kTile;
  std::vector<uint8_t> image(static_cast<size_t>(width) * height * 3, 40);
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::printf("%zu: %s\n", i, nodes[i]->name.c_str());
    draw(collect(model, *nodes[i], pose), yaw, image, width, static_cast<int>(i % columns) * kTile,
         static_cast<int>(i / columns) * kTile);
  }
  return stbi_write_png(argv[2], width, height, 3, image.data(), width * 3) ? 0 : 1;
}
