// preview-models FILE OUT.png [YAW_DEGREES] [ANIMATION_TIME]
// preview-models --scene MESH_DIR OUT.png
//
// A small software rasteriser for looking at glTF models without a GPU: every node with a
// mesh is drawn into its own 256 x 256 tile of a contact sheet, lit by one directional light in
// its material's base colour, seen from the given yaw (0 looks at the model's +Z side) and
// slightly above. The file (GLB or glTF text) is read by the engine's own loader, and each
// mesh by the engine's rules (Mesh::plan, PrimitiveStreams): the streams the pipelines would
// read, stand-ins and zeros for absent attributes, converted normalised weights, joints
// narrowed to bytes, drawn indexed or over all positions as the mesh system draws them.
// Each node is drawn with its own mesh and its own skin, whatever other nodes share its name.
// Skinned meshes are posed as the skinned vertex shader poses them, from the node hierarchy
// at the given time of animation 0 (sampled as the skinning system samples clips, a time
// beyond a looping clip wrapped into it as the system's clock wraps) when a time is given, so
// the sheet also shows whether the skin is right. Faces are drawn as the mesh system draws
// them (MeshFacing.h): back faces culled, the front being the other winding where the matrix
// that places the triangle's first vertex mirrors, and both faces of a doubleSided material
// (its back faces lit turned round); a primitive of a MASK material whose base colour alpha
// is below its cutoff is not drawn. A node whose mesh the engine
// refuses leaves its tile empty; its reason is printed ("node \"NAME\": ..."), and the tool
// then exits with 1 after writing the sheet. A file that does not load exits with 1 too.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb_image_write.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/assets/FileProvider.h"
#include "engine/assets/Library.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/ModelFolder.h"
#include "engine/assets/PrimitiveStreams.h"
#include "engine/assets/Skin.h"
#include "engine/systems/skinning/SkinningSystem.h"

namespace {

constexpr int kTile = 256;

// Poses the library's nodes at `time` of its animation 0, as the skinning system does after
// playing the clip for that long.
void animate(Library& library, float time) {
  if (library.model.animations.empty()) return;
  const Animation clip = library.loadAnimation(0);
  const float clock = clipClock(clip, time);
  for (const NodeAnimation& channel : clip.channels) {
    Transform& node = library.nodes[static_cast<size_t>(channel.node)].transform;
    if (!channel.rotations.empty()) node.rotation = sampleRotation(channel, clock);
    if (!channel.translations.empty()) node.position = sampleTranslation(channel, clock);
  }
}

struct Tri {
  glm::vec3 p[3];
  glm::vec3 n[3];
  glm::vec3 color;
  bool mirrored = false;     // the matrix placing its first vertex mirrors: the front turned round
  bool doubleSided = false;  // both faces drawn, back ones lit turned round
};

// The joint matrices of skin `skin` in the library's current pose; nothing after printing why
// when the skin cannot be read.
bool jointMatrices(const Library& library, int skin, std::vector<glm::mat4>& joints, const std::string& node) {
  Skin reader("preview", {}, skin);
  std::string error;
  if (!Skin::readSkin(library, skin, reader.gltfSkin, reader.inverseBindMatrices, error)) {
    std::printf("node \"%s\": skin: %s\n", node.c_str(), error.c_str());
    return false;
  }
  reader.jointCount = static_cast<uint32_t>(reader.gltfSkin.joints.size());
  reader.computeJointMatrices(library);
  joints = reader.jointMatrices;
  return true;
}

// The skinned vertex shader's matrix: the weighted joints, or the model matrix (here the
// identity) for a vertex that no joint weighs.
glm::mat4 skinMatrix(const std::vector<glm::mat4>& joints, glm::vec4 index, glm::vec4 weight) {
  const float total = weight.x + weight.y + weight.z + weight.w;
  if (total <= 0.0f) return glm::mat4(1.0f);
  glm::mat4 m(0.0f);
  for (int i = 0; i < 4; ++i) {
    const auto joint = static_cast<size_t>(index[i]);
    if (weight[i] != 0.0f && joint < joints.size()) m += weight[i] * joints[joint];
  }
  return m;
}

// The triangles of node `index`'s mesh as the engine would draw them; false after printing
// the reason when the engine refuses the mesh.
bool collect(const Library& library, int index, std::vector<Tri>& out) {
  const Library::Node& node = library.nodes[static_cast<size_t>(index)];
  std::string error;
  const std::optional<Mesh::Plan> plan = Mesh::planNode(library, index, error);
  if (!plan) {
    std::printf("node \"%s\"%s\n", node.name.c_str(), error.c_str());
    return false;
  }
  std::vector<glm::mat4> joints;
  const bool skinned = plan->skinJoints.has_value();
  if (skinned && !jointMatrices(library, node.skin, joints, node.name)) return false;
  const tinygltf::Mesh& mesh = library.model.meshes[plan->meshIndex];
  for (size_t p = 0; p < mesh.primitives.size(); ++p) {
    const PrimitivePlan& streams = plan->primitives[p];
    glm::vec3 color(0.8f);
    bool doubleSided = false;
    if (const int material = mesh.primitives[p].material; material >= 0) {
      const tinygltf::Material& m = library.model.materials[material];
      const auto& f = m.pbrMetallicRoughness.baseColorFactor;
      color = glm::vec3(f[0], f[1], f[2]);
      doubleSided = m.doubleSided;
      const auto cutoff = static_cast<float>(m.alphaCutoff);
      if (!Material::drawnWith(Material::alphaModeOf(m.alphaMode), static_cast<float>(f[3]), cutoff)) continue;
    }
    const size_t count = streams.indexed ? indexCount(streams) : streams.vertices;
    for (size_t i = 0; i + 2 < count; i += 3) {
      Tri t;
      t.color = color;
      t.doubleSided = doubleSided;
      for (int k = 0; k < 3; ++k) {
        const size_t v = streams.indexed ? readIndex(library, streams, i + k) : i + k;
        glm::mat4 m(1.0f);
        if (skinned) {
          m = skinMatrix(joints, readStream(library, streams, kJoints, v), readStream(library, streams, kWeights, v));
        }
        t.p[k] = glm::vec3(m * glm::vec4(glm::vec3(readStream(library, streams, kPosition, v)), 1.0f));
        t.n[k] = glm::transpose(glm::inverse(glm::mat3(m))) * glm::vec3(readStream(library, streams, kNormal, v));
        if (k == 0) t.mirrored = glm::determinant(glm::mat3(m)) < 0.0f;
      }
      out.push_back(t);
    }
  }
  return true;
}

std::vector<Tri> placed(std::vector<Tri> tris, const glm::mat4& m) {
  glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(m)));
  const bool mirrors = glm::determinant(glm::mat3(m)) < 0.0f;
  for (Tri& t : tris) {
    t.mirrored = t.mirrored != mirrors;
    for (int k = 0; k < 3; ++k) {
      t.p[k] = glm::vec3(m * glm::vec4(t.p[k], 1.0f));
      t.n[k] = nm * t.n[k];
    }
  }
  return tris;
}

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void draw(const std::vector<Tri>& tris, float yaw, std::vector<uint8_t>& image, int width, int ox, int oy,
          int tileW = kTile, int tileH = kTile) {
  glm::vec3 lo(1e30f), hi(-1e30f);
  for (const Tri& t : tris)
    for (const glm::vec3& p : t.p) {
      if (!finite(p)) continue;
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
  if (lo.x > hi.x) return;  // nothing to draw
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
    if (!finite(s[0]) || !finite(s[1]) || !finite(s[2])) continue;
    float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
    if (!(area != 0.0f)) continue;
    // Counter-clockwise in a y-down image is negative: the front, unless the matrix mirrors.
    const bool front = t.mirrored ? area > 0.0f : area < 0.0f;
    if (!front && !t.doubleSided) continue;
    const float turned = front ? 1.0f : -1.0f;
    int x0 = std::max(0, static_cast<int>(std::floor(std::max(-1.0f, std::min({s[0].x, s[1].x, s[2].x})))));
    int x1 = std::min(tileW - 1, static_cast<int>(std::ceil(std::min(1e6f, std::max({s[0].x, s[1].x, s[2].x})))));
    int y0 = std::max(0, static_cast<int>(std::floor(std::max(-1.0f, std::min({s[0].y, s[1].y, s[2].y})))));
    int y1 = std::min(tileH - 1, static_cast<int>(std::ceil(std::min(1e6f, std::max({s[0].y, s[1].y, s[2].y})))));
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
        // A normal without direction (zeros) leaves only the ambient part.
        float lit = glm::dot(turned * glm::normalize(w0 * t.n[0] + w1 * t.n[1] + w2 * t.n[2]), light);
        lit = 0.25f + 0.75f * (std::isfinite(lit) ? std::max(0.0f, lit) : 0.0f);
        glm::vec3 c = glm::clamp(t.color * lit, 0.0f, 1.0f);
        uint8_t* px8 = &image[((oy + y) * width + ox + x) * 3];
        px8[0] = static_cast<uint8_t>(c.r * 255.0f);
        px8[1] = static_cast<uint8_t>(c.g * 255.0f);
        px8[2] = static_cast<uint8_t>(c.b * 255.0f);
      }
  }
}

// The file at `path` through the engine's loader, its uris read from its own folder; false
// after printing why it does not load.
bool loadLibrary(Library& library) {
  const std::vector<char> bytes = providers::file::load(library.path);
  return !bytes.empty() && library.parse(bytes, folderOf(library.path));
}

}  // namespace

// The objects side by side at the scales the game gives them, to compare their sizes.
int scene(const std::string& dir, const char* out) {
  Library assets("assets", dir + "/assets.glb"), robot("ZiriravLib", dir + "/zirirav.glb"),
      boss("demolib", dir + "/lib.glb");
  if (!loadLibrary(assets) || !loadLibrary(robot) || !loadLibrary(boss)) return 1;
  auto at = [](glm::vec3 p, float s) { return glm::translate(glm::mat4(1.0f), p) * glm::scale(glm::mat4(1.0f), glm::vec3(s)); };
  std::vector<Tri> all;
  bool refused = false;
  auto add = [&](const Library& library, const char* name, glm::mat4 where) {
    for (size_t n = 0; n < library.nodes.size(); ++n) {
      if (library.nodes[n].name != name) continue;
      std::vector<Tri> t;
      refused = !collect(library, static_cast<int>(n), t) || refused;
      t = placed(std::move(t), where);
      all.insert(all.end(), t.begin(), t.end());
      return;
    }
    std::printf("no node \"%s\"\n", name);
    refused = true;
  };
  add(robot, "Zirirav", at({0, 1.9f, 0}, 0.5f));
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
  const bool written = stbi_write_png(out, width, height, 3, image.data(), width * 3) != 0;
  return written && !refused ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--scene") return scene(argv[2], argv[3]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE OUT.png [YAW_DEGREES] [ANIMATION_TIME]\n", argv[0]);
    return 2;
  }
  Library library("preview", argv[1]);
  if (!loadLibrary(library)) return 1;
  float yaw = argc > 3 ? glm::radians(static_cast<float>(std::atof(argv[3]))) : glm::radians(30.0f);
  if (argc > 4) animate(library, static_cast<float>(std::atof(argv[4])));
  std::vector<int> nodes;
  for (size_t n = 0; n < library.nodes.size(); ++n)
    if (library.nodes[n].mesh >= 0) nodes.push_back(static_cast<int>(n));
  int columns = std::max(1, std::min<int>(6, static_cast<int>(nodes.size())));
  int rows = std::max(1, (static_cast<int>(nodes.size()) + columns - 1) / columns);
  int width = columns * kTile, height = rows * kTile;
  std::vector<uint8_t> image(static_cast<size_t>(width) * height * 3, 40);
  bool refused = false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::printf("%zu: %s\n", i, library.nodes[static_cast<size_t>(nodes[i])].name.c_str());
    std::vector<Tri> tris;
    if (!collect(library, nodes[i], tris)) {
      refused = true;
      continue;
    }
    draw(tris, yaw, image, width, static_cast<int>(i % columns) * kTile, static_cast<int>(i / columns) * kTile);
  }
  const bool written = stbi_write_png(argv[2], width, height, 3, image.data(), width * 3) != 0;
  return written && !refused ? 0 : 1;
}
