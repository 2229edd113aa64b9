// Checks the committed content in assets/ against what the game's loaders and systems ask of it:
// file names, node names, the glTF layout the mesh pipelines read, the robot's skin and walk
// cycle, cube-map faces, the font atlas and every sound file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <miniaudio.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <stb_truetype.h>
#include <tiny_gltf.h>

namespace {

// The root comes from an environment variable. Without it, paths are relative to the working
// directory, so the test must then run from the directory that holds assets/.
std::string sourceDir() {
  const char* dir = std::getenv("ORBEL_SOURCE_DIR");
  return dir ? dir : ".";
}

std::string asset(const std::string& relative) { return sourceDir() + "/assets/" + relative; }

// Tests that the file can be opened for reading and says nothing about its content.
bool exists(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

// A file that can't be opened gives an empty vector rather than an error, so callers check the
// size before using the bytes.
std::vector<unsigned char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The two sound tables (default and alternate file of each ID) and the boss's voice words.
const std::vector<std::pair<std::string, std::string>> kSoundTable = {
    {"background_loop.mp3", "Spazzmatica_20Polka.mp3"},
    {"Broken_Circuit.wav", "vobek-metal-pipe-falling-sound.mp3"},
    {"sci-fi_gun.mp3", "machine_gun.mp3"},
    {"swish.mp3", "fartmeme.mp3"},
    {"imHurt.mp3", "R2D2_scream.mp3"},
    {"bullet_impact.wav", "classic_hurt.mp3"},
    {"lifeUp.mp3", "ohyes.mp3"},
    {"explosion3.mp3", "to_blow_up.mp3"},
    {"explosion2.mp3", "vine-boom.mp3"},
    {"healing.wav", "undertale-heal-sound.mp3"},
    {"powerUp.mp3", "wtf-was-that-damage-my-guy.mp3"},
    {"powerDown.mp3", "patrick-coughing.mp3"},
    {"upgrade4.mp3", "im-fast-as-f-boi.mp3"},
    {"speed_down.wav", "time-has-begun-to-move-again.mp3"},
    {"Circuit_Failure.mp3", "roblox-death-sound.mp3"},
    {"laser4.mp3", "akira-bell.mp3"},
    {"Riravuv_greetings.mp3", "Riravuv_greetings.mp3"},
    {"Riravuv_aufpassen.mp3", "Riravuv_aufpassen.mp3"},
    {"Riravuv_farewell.mp3", "Riravuv_farewell.mp3"},
    {"jingles-steel_13.mp3", "emergency-meeting.mp3"},
    {"alert.mp3", "metal-gear-alert-sound.mp3"},
    {"thrusterFire_003.mp3", "yaaay.mp3"},
};
// Just the middle part of the file names: allSoundFiles() turns "banane" into
// "Riravuv_banane.mp3".
const std::vector<std::string> kVoiceWords = {"aufpassen", "auwau", "banane", "brecht", "genpool", "orange"};

// Merges both table columns and the voice words through a set, because names repeat: three rows
// have the same file in both columns, and "aufpassen" is also a voice word. The 44 table entries
// and 6 words come down to 46 distinct files, in sorted order.
std::vector<std::string> allSoundFiles() {
  std::set<std::string> files;
  for (const auto& row : kSoundTable) {
    files.insert(row.first);
    files.insert(row.second);
  }
  for (const std::string& w : kVoiceWords) files.insert("Riravuv_" + w + ".mp3");
  return {files.begin(), files.end()};
}

// The order matters: the cube-map test loads the faces in this order and refers to them by index,
// with 0 for posx and 4 for posz.
const char* kFaces[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
const char* kSkies[4] = {"Space1", "Space2", "Space3", "Space4"};

// Mesh nodes each library must have.
const std::map<std::string, std::vector<std::string>> kMeshNodes = {
    {"meshes/assets.glb",
     {"Drone", "Turret", "Turret_head", "Turret_laser", "Plane", "Rock", "Tree1", "Tree2", "Bush", "Torii", "Rocket",
      "Battery", "Ram", "OilCan", "Bullet", "laser_beam", "Missile"}},
    {"meshes/lib.glb", {"Sphere"}},
    {"meshes/zirirav.glb", {"Zirirav"}},
};

// The parsed model and the raw JSON are kept side by side because tinygltf fills absent properties
// with defaults, after which the model can't show whether the file stated them.
struct Loaded {
  tinygltf::Model model;
  nlohmann::json json;  // the GLB's JSON chunk, to see which properties the file states
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed load is
// therefore reported but still returns, possibly with an empty model, and callers have to assert
// that the nodes or skins they need are there. Warnings count as failures too.
Loaded loadGlb(const std::string& relative) {
  Loaded l;
  tinygltf::TinyGLTF loader;
  std::string err, warn;
  bool ok = loader.LoadBinaryFromFile(&l.model, &err, &warn, asset(relative));
  EXPECT_TRUE(ok) << relative << ": " << err;
  EXPECT_EQ(err, "") << relative;
  EXPECT_EQ(warn, "") << relative;
  std::vector<unsigned char> bytes = readAll(asset(relative));
  // A GLB starts with a 12-byte header, followed by the first chunk's 4-byte length, its 4-byte
  // type and then its JSON text. Hence the length is read at byte 12 and the text starts at byte
  // 20.
  if (bytes.size() >= 20) {
    uint32_t jsonLength;
    std::memcpy(&jsonLength, bytes.data() + 12, 4);
    // If the chunk claims more bytes than the file has, json stays null, and the check for
    // "materials" in the layout test then fails.
    if (20 + jsonLength <= bytes.size())
      l.json = nlohmann::json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
  }
  return l;
}

// Returns the index of the first node with this name, or -1. Names are unambiguous because the
// layout test rejects duplicates.
int findNode(const tinygltf::Model& m, const std::string& name) {
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (m.nodes[i].name == name) return static_cast<int>(i);
  return -1;
}

// Gives a typed pointer to the accessor's first element by adding up the view's and the accessor's
// offsets. It checks neither the component type nor the bounds and ignores byteStride, so callers
// step by component count and depend on the tight packing that the layout test demands. The
// pointer refers to the model's own buffer and is valid only while that model lives.
template <typename T>
const T* data(const tinygltf::Model& m, int accessor) {
  const tinygltf::Accessor& a = m.accessors[accessor];
  const tinygltf::BufferView& v = m.bufferViews[a.bufferView];
  return reinterpret_cast<const T*>(m.buffers[v.buffer].data.data() + v.byteOffset + a.byteOffset);
}

// The node transforms the way the engine keeps them: translation, rotation, scale.
struct Trs {
  glm::vec3 t{0.0f};
  // glm's constructor takes w first, so this is the identity rotation.
  glm::quat r{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 s{1.0f};
  glm::mat4 matrix() const {
    // Applied to a point from right to left: scale, then rotation, then translation, which is the
    // order glTF defines for a node.
    return glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(r) * glm::scale(glm::mat4(1.0f), s);
  }
};

// Returns one entry per node at the node's own index, so pose[i] belongs to m.nodes[i]. Properties
// a node leaves out keep the identity defaults of Trs. A node given as a matrix would come out as
// identity, which is why the layout test insists on empty matrices.
std::vector<Trs> nodeTransforms(const tinygltf::Model& m) {
  std::vector<Trs> out;
  for (const tinygltf::Node& n : m.nodes) {
    Trs x;
    if (n.translation.size() == 3) x.t = glm::vec3(n.translation[0], n.translation[1], n.translation[2]);
    // glTF stores quaternions as x, y, z, w while glm's constructor wants w first, so element 3 is
    // passed before the others.
    if (n.rotation.size() == 4)
      x.r = glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                      static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2]));
    if (n.scale.size() == 3) x.s = glm::vec3(n.scale[0], n.scale[1], n.scale[2]);
    out.push_back(x);
  }
  return out;
}

// glTF nodes list their children but not their parent, so this searches the child lists. The
// result is -1 for a node at the top of the hierarchy, which ends the loops that climb with it.
int parentOf(const tinygltf::Model& m, int node) {
  for (size_t i = 0; i < m.nodes.size(); ++i)
    for (int c : m.nodes[i].children)
      if (c == node) return static_cast<int>(i);
  return -1;
}

// Global transform composed from the parents, as the library asset does it.
glm::mat4 globalTransform(const tinygltf::Model& m, const std::vector<Trs>& pose, int node) {
  // Starts with the node's local matrix and multiplies each parent on from the left. For C under B
  // under A the result is A * B * C.
  glm::mat4 result = pose[node].matrix();
  for (int p = parentOf(m, node); p >= 0; p = parentOf(m, p)) result = pose[p].matrix() * result;
  return result;
}

// The joint argument is a position in skin.joints, not a node index, since the matrices are stored
// in that order.
glm::mat4 inverseBind(const tinygltf::Model& m, const tinygltf::Skin& skin, size_t joint) {
  const float* f = data<float>(m, skin.inverseBindMatrices) + 16 * joint;
  glm::mat4 r(1.0f);
  // Both glTF and glm store matrices by column, so element e goes to column e / 4, row e % 4.
  // Element 13, for instance, lands in r[3][1], the y translation.
  for (int e = 0; e < 16; ++e) r[e / 4][e % 4] = f[e];
  return r;
}

// Compares element by element and returns the largest absolute difference, so one tolerance covers
// the whole matrix.
float maxDifference(const glm::mat4& a, const glm::mat4& b) {
  float d = 0.0f;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) d = std::max(d, std::fabs(a[c][r] - b[c][r]));
  return d;
}

}  // namespace

// Checks 78 files: the 8 listed here, 4 skies with 6 faces each, and 46 sounds. It uses EXPECT so
// that one run reports every missing file.
TEST(Content, EveryFileTheGameNamesExists) {
  std::vector<std::string> files = {"meshes/assets.glb", "meshes/lib.glb", "meshes/zirirav.glb",
                                    "textures/Title.png", "textures/crosshair.png", "textures/DerRiravuv.png",
                                    "fonts/Arial Rounded Bold.ttf", "fonts/OFL.txt"};
  for (const char* sky : kSkies)
    for (const char* face : kFaces) files.push_back(std::string("textures/") + sky + "/" + face + ".png");
  for (const std::string& s : allSoundFiles()) files.push_back("audios/" + s);
  for (const std::string& f : files) EXPECT_TRUE(exists(asset(f))) << f;
}

TEST(Content, ModelsHaveTheNodesAndTheLayoutTheMeshPipelinesRead) {
  // Declared outside the loop so that a name used in two different files is caught as well as one
  // used twice in the same file.
  std::map<std::string, std::string> nodeOwner;  // node name -> file, across the three files
  size_t materialCount = 0;
  for (const auto& [file, required] : kMeshNodes) {
    SCOPED_TRACE(file);
    Loaded l = loadGlb(file);
    const tinygltf::Model& m = l.model;
    for (const std::string& name : required) {
      int n = findNode(m, name);
      ASSERT_GE(n, 0) << name;
      // A node without a mesh has the index -1 here.
      EXPECT_GE(m.nodes[n].mesh, 0) << name;
    }
    for (const tinygltf::Node& n : m.nodes) {
      // nodeTransforms() reads just the three separate properties and would miss a transform
      // stored as a matrix.
      EXPECT_TRUE(n.matrix.empty()) << n.name << " must use translation, rotation and scale";
      EXPECT_FALSE(n.name.empty());
      EXPECT_TRUE(nodeOwner.emplace(n.name, file).second) << "node name " << n.name << " used twice";
      // mat4_cast assumes a unit quaternion; any other length would distort the rotation matrix.
      // An absent rotation is an empty array and needs no check.
      if (n.rotation.size() == 4) {
        double len = std::sqrt(n.rotation[0] * n.rotation[0] + n.rotation[1] * n.rotation[1] +
                               n.rotation[2] * n.rotation[2] + n.rotation[3] * n.rotation[3]);
        EXPECT_NEAR(len, 1.0, 1e-5) << n.name;
      }
    }
    // Every accessor has a view of its own, tightly packed and 4-byte aligned in its buffer.
    std::set<int> views;
    // These checks establish what data() takes for granted: a valid view index, no stride between
    // elements and plain, non-sparse storage. A stride of 0 means tightly packed.
    for (const tinygltf::Accessor& a : m.accessors) {
      ASSERT_GE(a.bufferView, 0);
      EXPECT_TRUE(views.insert(a.bufferView).second) << "buffer view shared by two accessors";
      const tinygltf::BufferView& v = m.bufferViews[a.bufferView];
      EXPECT_EQ(v.byteStride, 0u);
      EXPECT_EQ(v.byteOffset % 4, 0u);
      EXPECT_EQ(a.byteOffset, 0u);
      EXPECT_FALSE(a.sparse.isSparse);
      EXPECT_LE(v.byteOffset + v.byteLength, m.buffers[v.buffer].data.size());
      // Bytes per element: a float VEC3 takes 4 * 3 = 12, so 10 of them need a view of at least
      // 120 bytes.
      size_t element = static_cast<size_t>(tinygltf::GetComponentSizeInBytes(a.componentType)) *
                       static_cast<size_t>(tinygltf::GetNumComponentsInType(a.type));
      EXPECT_LE(a.count * element, v.byteLength);
    }
    // Materials state their factors explicitly.
    ASSERT_TRUE(l.json.contains("materials"));
    // Looks at the raw JSON, because in the parsed model a missing factor looks the same as one
    // written with its default value.
    for (const nlohmann::json& mat : l.json["materials"]) {
      ASSERT_TRUE(mat.contains("pbrMetallicRoughness")) << mat.dump();
      const nlohmann::json& pbr = mat["pbrMetallicRoughness"];
      EXPECT_TRUE(pbr.contains("baseColorFactor") && pbr.contains("metallicFactor") && pbr.contains("roughnessFactor"))
          << mat.dump();
    }
    materialCount += m.materials.size();
    // Only this file's meshes are bound to a skin with several joints. The others carry the same
    // attributes but are held to joint 0 below.
    bool skinned = file == "meshes/zirirav.glb";
    for (const tinygltf::Mesh& mesh : m.meshes) {
      ASSERT_FALSE(mesh.primitives.empty()) << mesh.name;
      for (const tinygltf::Primitive& p : mesh.primitives) {
        SCOPED_TRACE(mesh.name);
        EXPECT_EQ(p.mode, TINYGLTF_MODE_TRIANGLES);
        EXPECT_GE(p.material, 0);
        // The same five attributes are required of skinned and unskinned meshes alike, so both
        // kinds share one vertex layout.
        const struct {
          const char* name;
          int componentType, type;
        } expected[] = {{"POSITION", TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3},
                        {"NORMAL", TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3},
                        {"TEXCOORD_0", TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2},
                        {"JOINTS_0", TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4},
                        {"WEIGHTS_0", TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4}};
        // The position count is the reference that the other attributes are measured against; a
        // shorter attribute would be read past its end in the vertex loop below.
        size_t vertices = m.accessors[p.attributes.at("POSITION")].count;
        for (const auto& e : expected) {
          ASSERT_TRUE(p.attributes.count(e.name)) << e.name;
          const tinygltf::Accessor& a = m.accessors[p.attributes.at(e.name)];
          EXPECT_EQ(a.componentType, e.componentType) << e.name;
          EXPECT_EQ(a.type, e.type) << e.name;
          EXPECT_EQ(a.count, vertices) << e.name;
        }
        ASSERT_GE(p.indices, 0);
        const tinygltf::Accessor& ia = m.accessors[p.indices];
        EXPECT_TRUE(ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
                    ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
        EXPECT_EQ(ia.type, TINYGLTF_TYPE_SCALAR);
        // A triangle list uses three indices per triangle, so a remainder would mean an incomplete
        // one.
        EXPECT_EQ(ia.count % 3, 0u);
        for (size_t i = 0; i < ia.count; ++i) {
          // The index width must follow the component type: two 16-bit indices read as one 32-bit
          // value would give a meaningless vertex number.
          uint32_t idx = ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? data<uint16_t>(m, p.indices)[i]
                                                                                    : data<uint32_t>(m, p.indices)[i];
          ASSERT_LT(idx, vertices);
        }
        const float* normals = data<float>(m, p.attributes.at("NORMAL"));
        const uint8_t* joints = data<uint8_t>(m, p.attributes.at("JOINTS_0"));
        const float* weights = data<float>(m, p.attributes.at("WEIGHTS_0"));
        // Unskinned meshes count as having a single joint, so the range check below accepts only
        // index 0 for them.
        size_t jointCount = skinned ? m.skins.at(0).joints.size() : 1;
        for (size_t v = 0; v < vertices; ++v) {
          glm::vec3 n(normals[v * 3], normals[v * 3 + 1], normals[v * 3 + 2]);
          ASSERT_NEAR(glm::length(n), 1.0f, 1e-3f) << "vertex " << v;
          // The weights must add up to one, or the blended joint matrices would scale the vertex.
          float sum = weights[v * 4] + weights[v * 4 + 1] + weights[v * 4 + 2] + weights[v * 4 + 3];
          ASSERT_NEAR(sum, 1.0f, 1e-4f) << "vertex " << v;
          for (int k = 0; k < 4; ++k) {
            ASSERT_GE(weights[v * 4 + k], 0.0f);
            // A joint index with zero weight has no influence on the vertex, so its value isn't
            // range-checked here.
            if (weights[v * 4 + k] > 0.0f) {
              ASSERT_LT(joints[v * 4 + k], jointCount);
            }
          }
          if (!skinned) {
            // Combining the four indices with OR gives 0 only if all of them are 0. Together with
            // a first weight of exactly 1, this ties the vertex wholly to joint 0.
            ASSERT_EQ(joints[v * 4] | joints[v * 4 + 1] | joints[v * 4 + 2] | joints[v * 4 + 3], 0);
            ASSERT_EQ(weights[v * 4], 1.0f);
          }
        }
      }
    }
  }
  // The program's own materials (seven) and the glTF materials must fit the 100 material slots.
  EXPECT_LE(materialCount + 7, 100u);
}

// The game scales most models and gives them colliders of fixed sizes; each model must fill
// its collider, divided by the scale, without spilling far out of it.
TEST(Content, ModelsFitTheCollidersTheGameGivesThem) {
  // The values index the measured[] array further down, so both must keep the same order.
  enum Extent { kRadiusXZ, kTop, kBottom, kSphere, kMinZ, kMaxZ };
  // One row checks one extent of one node, so a model may have several rows. For the Tree1 radius
  // the expected value is 3 / 1.5 = 2, and the ratios 0.8 and 1.06 allow a measured radius from
  // 1.6 to 2.12.
  struct Fit {
    const char* file;
    const char* node;
    Extent extent;
    float expected;  // in model units
    float low, high;  // allowed ratio of measured to expected
  };
  // Negative expectations work as ratios too, since both signs cancel: for the bottom at -3.8, the
  // limits 0.99 and 1.01 allow about -3.76 to -3.84. Where the expected value is 0, the two limits
  // go unused.
  const Fit fits[] = {
      {"meshes/assets.glb", "Drone", kSphere, 1.0f, 0.8f, 1.06f},              // sphere 1
      {"meshes/assets.glb", "Turret", kRadiusXZ, 1.0f, 0.8f, 1.06f},           // cylinder radius 1
      {"meshes/assets.glb", "Tree1", kRadiusXZ, 3.0f / 1.5f, 0.8f, 1.06f},     // cylinder radius 3, scale 1.5
      {"meshes/assets.glb", "Tree1", kTop, 11.0f / 1.5f, 0.85f, 1.06f},        // cylinder up to 6 + 5
      {"meshes/assets.glb", "Tree2", kRadiusXZ, 3.5f / 1.5f, 0.8f, 1.06f},     // crown sphere radius 3.5
      {"meshes/assets.glb", "Tree2", kTop, 11.0f / 1.5f, 0.85f, 1.06f},        // crown top at 7.5 + 3.5
      {"meshes/assets.glb", "Torii", kRadiusXZ, 4.0f / 1.5f, 0.8f, 1.06f},     // beam box 8 wide
      {"meshes/assets.glb", "Torii", kTop, 7.75f / 1.5f, 0.9f, 1.06f},         // beam box up to 6.5 + 1.25
      {"meshes/assets.glb", "Rocket", kRadiusXZ, 5.0f / 3.0f, 0.8f, 1.02f},    // cylinder radius 5, scale 3
      {"meshes/assets.glb", "Rocket", kTop, 20.0f / 3.0f, 0.9f, 1.02f},        // cylinder up to 10 + 10
      {"meshes/assets.glb", "Battery", kSphere, 1.0f / 0.6f, 0.6f, 1.0f},      // pick-ups: sphere 1, scale 0.6
      {"meshes/assets.glb", "Ram", kSphere, 1.0f / 0.6f, 0.6f, 1.0f},
      {"meshes/assets.glb", "OilCan", kSphere, 1.0f / 0.6f, 0.6f, 1.0f},
      {"meshes/assets.glb", "Turret_laser", kMinZ, 0.0f, 1.0f, 1.0f},          // the beam is scaled by
      {"meshes/assets.glb", "Turret_laser", kMaxZ, 1.0f, 0.99f, 1.01f},        // minus its length
      {"meshes/assets.glb", "Plane", kRadiusXZ, std::sqrt(2.0f), 0.99f, 1.01f}, // 2 x 2
      {"meshes/lib.glb", "Sphere", kSphere, 1.0f, 0.99f, 1.01f},               // sphere 10, scale 10
      {"meshes/zirirav.glb", "Zirirav", kRadiusXZ, 2.0f, 0.8f, 1.02f},         // capsule radius 1, scale 0.5
      {"meshes/zirirav.glb", "Zirirav", kTop, 3.8f, 0.95f, 1.06f},             // capsule 1.8 + 2 x 1 high
      {"meshes/zirirav.glb", "Zirirav", kBottom, -3.8f, 0.99f, 1.01f},
  };
  std::map<std::string, Loaded> files;
  for (const Fit& f : fits) {
    SCOPED_TRACE(std::string(f.node) + " extent " + std::to_string(f.extent));
    // Several rows use the same file, so each GLB is loaded once and then reused.
    if (!files.count(f.file)) files.emplace(f.file, loadGlb(f.file));
    const tinygltf::Model& m = files.at(f.file).model;
    int n = findNode(m, f.node);
    ASSERT_GE(n, 0);
    // The radii start at 0 because distances can't be negative. The signed extents start far
    // beyond any model size, so the first vertex replaces them.
    float radius = 0.0f, top = -1e9f, bottom = 1e9f, sphere = 0.0f, minZ = 1e9f, maxZ = -1e9f;
    for (const tinygltf::Primitive& p : m.meshes.at(m.nodes[n].mesh).primitives) {
      const float* pos = data<float>(m, p.attributes.at("POSITION"));
      for (size_t v = 0; v < m.accessors[p.attributes.at("POSITION")].count; ++v) {
        // Vertices are measured as stored in the mesh, without the node's own transform.
        glm::vec3 q(pos[v * 3], pos[v * 3 + 1], pos[v * 3 + 2]);
        // Distance from the vertical axis, so a box is measured to its corners: the 2 x 2 plane
        // reaches sqrt(1 + 1), which is the value its row expects.
        radius = std::max(radius, std::sqrt(q.x * q.x + q.z * q.z));
        top = std::max(top, q.y);
        bottom = std::min(bottom, q.y);
        sphere = std::max(sphere, glm::length(q));
        minZ = std::min(minZ, q.z);
        maxZ = std::max(maxZ, q.z);
      }
    }
    const float measured[] = {radius, top, bottom, sphere, minZ, maxZ};
    float value = measured[f.extent];
    // A ratio to zero is undefined, so this case uses an absolute tolerance instead.
    if (f.expected == 0.0f) {
      EXPECT_NEAR(value, 0.0f, 0.01f);
    } else {
      EXPECT_GE(value / f.expected, f.low) << value;
      EXPECT_LE(value / f.expected, f.high) << value;
    }
  }
}

// The mesh pipelines cull back faces, so every model must show only outward faces: each
// triangle is wound counter-clockwise about the normals of its corners, no primitive is turned
// inside out (its signed volume is not negative) and no node mirrors what it carries.
TEST(Content, ModelsAreWoundOutwardsForBackFaceCulling) {
  for (const auto& [file, required] : kMeshNodes) {
    SCOPED_TRACE(file);
    Loaded l = loadGlb(file);
    const tinygltf::Model& m = l.model;
    for (const tinygltf::Node& n : m.nodes) {
      // An odd number of negative factors mirrors the node and reverses the winding of its
      // triangles. Two negative factors amount to a half turn, and their product is rightly
      // positive.
      if (n.scale.size() == 3) {
        EXPECT_GT(n.scale[0] * n.scale[1] * n.scale[2], 0.0) << n.name << " is mirrored";
      }
    }
    for (const tinygltf::Mesh& mesh : m.meshes) {
      for (size_t pi = 0; pi < mesh.primitives.size(); ++pi) {
        SCOPED_TRACE(mesh.name + " primitive " + std::to_string(pi));
        const tinygltf::Primitive& p = mesh.primitives[pi];
        ASSERT_GE(p.indices, 0);
        ASSERT_EQ(p.mode, TINYGLTF_MODE_TRIANGLES);
        const float* pos = data<float>(m, p.attributes.at("POSITION"));
        const float* nor = data<float>(m, p.attributes.at("NORMAL"));
        const tinygltf::Accessor& ia = m.accessors[p.indices];
        auto index = [&](size_t k) -> size_t {
          if (ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) return data<uint16_t>(m, p.indices)[k];
          return data<uint32_t>(m, p.indices)[k];
        };
        auto at = [](const float* f, size_t v) { return glm::vec3(f[v * 3], f[v * 3 + 1], f[v * 3 + 2]); };
        size_t against = 0;
        double volume = 0.0;
        for (size_t t = 0; t + 2 < ia.count; t += 3) {
          const size_t i0 = index(t), i1 = index(t + 1), i2 = index(t + 2);
          const glm::vec3 a = at(pos, i0), b = at(pos, i1), c = at(pos, i2);
          // The cross product points to the side from which the corners a, b, c appear
          // counter-clockwise.
          const glm::vec3 face = glm::cross(b - a, c - a);
          // The sum of the corner normals stands in for their average, as only the sign matters. A
          // triangle without area gives 0 and isn't counted.
          if (glm::dot(face, at(nor, i0) + at(nor, i1) + at(nor, i2)) < 0.0f) ++against;
          // Adds the signed volume of the tetrahedron between the triangle and the origin. With a,
          // b, c at 1 on the x, y and z axes it is +1/6, and swapping two corners makes it -1/6.
          // Over a closed surface the sum is the enclosed volume, positive when the faces point
          // outwards. This catches a primitive whose winding and normals are both flipped, which
          // the comparison with the normals can't see.
          volume += glm::dot(a, glm::cross(b, c)) / 6.0;
        }
        EXPECT_EQ(against, 0u) << "triangles wound against their normals";
        // The small negative tolerance absorbs rounding for flat pieces, whose volume can be zero.
        EXPECT_GE(volume, -1e-6) << "turned inside out";
      }
    }
  }
}

// A joint matrix is the joint's global transform times its inverse bind matrix. With the nodes at
// the transforms stored in the file, the two must cancel out, so that skinning leaves the mesh in
// its modelled shape.
TEST(Content, RobotSkinGivesIdentityJointMatricesInTheBindPose) {
  Loaded l = loadGlb("meshes/zirirav.glb");
  const tinygltf::Model& m = l.model;
  ASSERT_FALSE(m.skins.empty());
  const tinygltf::Skin& skin = m.skins[0];
  int meshNode = findNode(m, "Zirirav");
  ASSERT_GE(meshNode, 0);
  EXPECT_EQ(m.nodes[meshNode].skin, 0);
  int root = findNode(m, "root"), torso = findNode(m, "torso");
  ASSERT_GE(root, 0);
  ASSERT_GE(torso, 0);
  std::set<int> joints(skin.joints.begin(), skin.joints.end());
  EXPECT_TRUE(joints.count(root));
  EXPECT_TRUE(joints.count(torso));
  // Every joint hangs under "root" (or is it).
  for (int j : skin.joints) {
    // Climbs until it meets "root" or runs out of parents, in which case n is -1 and the check
    // below fails.
    int n = j;
    while (n >= 0 && n != root) n = parentOf(m, n);
    EXPECT_EQ(n, root) << m.nodes[j].name;
  }
  std::vector<Trs> pose = nodeTransforms(m);
  // Must hold before the loop, because inverseBind() would otherwise read past the stored
  // matrices.
  ASSERT_EQ(m.accessors[skin.inverseBindMatrices].count, skin.joints.size());
  for (size_t j = 0; j < skin.joints.size(); ++j) {
    // The two calls count differently: globalTransform() takes the node index skin.joints[j],
    // inverseBind() the position j.
    glm::mat4 jointMatrix = globalTransform(m, pose, skin.joints[j]) * inverseBind(m, skin, j);
    EXPECT_LT(maxDifference(jointMatrix, glm::mat4(1.0f)), 1e-4f) << m.nodes[skin.joints[j]].name;
  }
}

// The player controller writes the player's transform into "root" and the aim into "torso":
//   root  = lookAt(facing) * (0, -0.7071, 0, 0.7071) * (-0.5, -0.5, -0.5, 0.5)
//   torso = inverse(root) * (0, 0.7071, 0, 0.7071) * lookAt(aim)
// with facing the opposite of the walking direction. Posed like that, the robot must stand
// upright and look where it walks.
TEST(Content, RobotPosedByThePlayerControllerStandsUpAndFacesItsWay) {
  Loaded l = loadGlb("meshes/zirirav.glb");
  const tinygltf::Model& m = l.model;
  ASSERT_FALSE(m.skins.empty());
  const tinygltf::Skin& skin = m.skins[0];
  // Returns the position within skin.joints, which the inverse bind matrices need, and not the
  // node index that findNode() gives.
  auto jointIndex = [&](const std::string& name) {
    for (size_t j = 0; j < skin.joints.size(); ++j)
      if (m.nodes[skin.joints[j]].name == name) return static_cast<int>(j);
    return -1;
  };
  int head = jointIndex("head"), footL = jointIndex("foot.L");
  ASSERT_GE(head, 0);
  ASSERT_GE(footL, 0);
  // These are the constants from the comment above with w moved to the front for glm. The first
  // and third are quarter turns about the vertical axis in opposite directions.
  const glm::quat qA(0.70710677f, 0.0f, -0.70710677f, 0.0f), qB(0.5f, -0.5f, -0.5f, -0.5f);
  const glm::quat qC(0.70710677f, 0.0f, 0.70710677f, 0.0f);
  // Two axis directions and a diagonal, so that a swapped axis or a wrong sign can't pass by
  // symmetry.
  for (glm::vec3 walk : {glm::vec3(0, 0, -1), glm::vec3(1, 0, 0), glm::normalize(glm::vec3(-1, 0, 1))}) {
    SCOPED_TRACE(testing::Message() << "walking towards " << walk.x << ", " << walk.z);
    // Starts again from the file's transforms on each pass, so nothing carries over from the
    // previous direction.
    std::vector<Trs> pose = nodeTransforms(m);
    int root = findNode(m, "root"), torso = findNode(m, "torso");
    pose[root].t = glm::vec3(5.0f, 2.0f, -3.0f);
    pose[root].r = glm::quatLookAtRH(-walk, glm::vec3(0, 1, 0)) * qA * qB;
    pose[root].s = glm::vec3(0.5f);
    // Multiplying by the inverse cancels the root's rotation: root * torso leaves just qC times
    // the aim, so the aim isn't turned a second time by the walking direction.
    pose[torso].r = glm::inverse(pose[root].r) * qC * glm::quatLookAtRH(walk, glm::vec3(0, 1, 0));
    // Moves a bind-space point as if it were bound to this one joint with full weight.
    auto skinned = [&](int joint, glm::vec3 bindPoint) {
      glm::mat4 jm = globalTransform(m, pose, skin.joints[joint]) * inverseBind(m, skin, joint);
      return glm::vec3(jm * glm::vec4(bindPoint, 1.0f));
    };
    // In the bind space the robot faces +Z with its head at y = 3.1 and its soles at -3.8.
    glm::vec3 visor = skinned(head, {0.0f, 3.1f, 0.7f}), backOfHead = skinned(head, {0.0f, 3.1f, -0.7f});
    glm::vec3 toe = skinned(footL, {0.65f, -3.8f, 0.85f}), heel = skinned(footL, {0.65f, -3.8f, -0.4f});
    // Runs from the middle of the foot to the middle of the head. The left foot sits 0.65 to the
    // side, so the line leans slightly even in the bind pose, where its y is about 0.995; the
    // limit of 0.99 leaves room for that.
    glm::vec3 up = glm::normalize((visor + backOfHead) * 0.5f - (toe + heel) * 0.5f);
    EXPECT_GT(up.y, 0.99f);
    // A dot product above 0.99 between unit vectors means they are within about 8 degrees of each
    // other.
    EXPECT_GT(glm::dot(glm::normalize(visor - backOfHead), walk), 0.99f);
    EXPECT_GT(glm::dot(glm::normalize(toe - heel), walk), 0.99f);
    // Feet on the capsule's bottom: radius 1 plus half the height 1.8 below the centre.
    EXPECT_NEAR(toe.y, 2.0f - 1.9f, 0.05f);
  }
}

TEST(Content, WalkCycleLoopsWithOrderedKeysAndLeavesRootAndTorsoToTheController) {
  Loaded l = loadGlb("meshes/zirirav.glb");
  const tinygltf::Model& m = l.model;
  ASSERT_FALSE(m.animations.empty());
  const tinygltf::Animation& walk = m.animations[0];
  ASSERT_FALSE(walk.channels.empty());
  std::set<int> joints(m.skins.at(0).joints.begin(), m.skins.at(0).joints.end());
  bool translation = false, rotation = false;
  for (const tinygltf::AnimationChannel& c : walk.channels) {
    const std::string& node = m.nodes.at(c.target_node).name;
    SCOPED_TRACE(node + " " + c.target_path);
    EXPECT_TRUE(joints.count(c.target_node));
    // Keys on these two nodes would compete with the transforms the controller writes into them.
    EXPECT_NE(node, "root");
    EXPECT_NE(node, "torso");
    ASSERT_TRUE(c.target_path == "translation" || c.target_path == "rotation");
    translation |= c.target_path == "translation";
    rotation |= c.target_path == "rotation";
    const tinygltf::AnimationSampler& s = walk.samplers.at(c.sampler);
    // Linear sampling stores one value per key, which is why the input and output counts must
    // match below. A cubic spline would store three.
    EXPECT_EQ(s.interpolation, "LINEAR");
    const tinygltf::Accessor& in = m.accessors[s.input];
    const tinygltf::Accessor& out = m.accessors[s.output];
    EXPECT_EQ(in.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
    EXPECT_EQ(out.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
    ASSERT_EQ(in.count, out.count);
    ASSERT_GE(in.count, 2u);
    const float* times = data<float>(m, s.input);
    EXPECT_EQ(times[0], 0.0f);
    // Times must strictly increase: two equal times would leave a zero-length span to divide by
    // when interpolating.
    for (size_t k = 1; k < in.count; ++k) EXPECT_GT(times[k], times[k - 1]);
    int width = c.target_path == "rotation" ? 4 : 3;
    EXPECT_EQ(out.type, width == 4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3);
    const float* values = data<float>(m, s.output);
    // The width test in the condition skips the loop for translations, whose values have no unit
    // length to keep.
    for (size_t k = 0; k < out.count && width == 4; ++k) {
      glm::vec4 q(values[k * 4], values[k * 4 + 1], values[k * 4 + 2], values[k * 4 + 3]);
      EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    }
    // The last key repeats the first, so the wrap-around is seamless.
    for (int e = 0; e < width; ++e) EXPECT_NEAR(values[e], values[(out.count - 1) * width + e], 1e-5f);
  }
  // The flags are collected over all channels: the cycle as a whole has to move some joints and
  // rotate some.
  EXPECT_TRUE(translation);
  EXPECT_TRUE(rotation);
}

TEST(Content, CubeMapFacesAreSquareOfOneSizeAndMeetAtTheirEdges) {
  for (const char* sky : kSkies) {
    SCOPED_TRACE(sky);
    std::vector<std::vector<unsigned char>> faces;
    int size = -1;
    for (const char* face : kFaces) {
      int w = 0, h = 0, n = 0;
      std::string path = asset(std::string("textures/") + sky + "/" + face + ".png");
      // Asks for four channels whatever the file holds, so the offsets below can count on 4 bytes
      // per pixel.
      unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
      ASSERT_NE(pixels, nullptr) << face;
      EXPECT_EQ(w, h) << face;
      // The first face sets the size that the other five must match.
      if (size < 0) size = w;
      EXPECT_EQ(w, size) << face;
      // The pixels are copied, so stb's buffer can be freed right away.
      faces.emplace_back(pixels, pixels + static_cast<size_t>(w) * h * 4);
      stbi_image_free(pixels);
    }
    ASSERT_GT(size, 0);
    // Around the horizon +Z, +X, -Z, -X follow each other: the right column of one face and the
    // left column of the next show the same directions. Compare their mean difference with the
    // difference between two neighbouring columns inside a face.
    auto column = [&](int face, int x, int y) {
      const unsigned char* p = &faces[face][(static_cast<size_t>(y) * size + x) * 4];
      return glm::vec3(p[0], p[1], p[2]);
    };
    // Indices into kFaces: posz, posx, negz, negx. The modulo below closes the ring from negx back
    // to posz.
    const int ring[4] = {4, 0, 5, 1};
    for (int k = 0; k < 4; ++k) {
      int a = ring[k], b = ring[(k + 1) % 4];
      double across = 0.0, inside = 0.0;
      for (int y = 0; y < size; ++y) {
        across += glm::length(column(a, size - 1, y) - column(b, 0, y));
        inside += glm::length(column(a, size - 2, y) - column(a, size - 1, y));
      }
      // Both sums run over all rows, so adding size allows one extra colour step per row. With a
      // mean inside difference of 3, the mean across the edge must stay below 3 * 2 + 1 = 7. The
      // extra step keeps evenly coloured edges, where the inside difference is near 0, from
      // failing over tiny deviations.
      EXPECT_LT(across, inside * 2.0 + size) << kFaces[a] << " to " << kFaces[b];
    }
  }
}

TEST(Content, PicturesDecode) {
  for (const char* name : {"Title.png", "crosshair.png", "DerRiravuv.png"}) {
    int w = 0, h = 0, n = 0;
    std::string path = asset(std::string("textures/") + name);
    unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
    // stbi_load returns null when the file is missing or can't be decoded, so this must come
    // before the sizes are looked at.
    ASSERT_NE(pixels, nullptr) << name;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    stbi_image_free(pixels);
  }
}

TEST(Content, FontBakesPrintableAsciiIntoTheAtlas) {
  std::vector<unsigned char> font = readAll(asset("fonts/Arial Rounded Bold.ttf"));
  ASSERT_FALSE(font.empty());
  stbtt_fontinfo info;
  // The font info refers to the loaded bytes instead of copying them, so the font vector has to
  // outlive it.
  ASSERT_TRUE(stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0)));
  // Glyph index 0 stands for a missing character. The loop starts after the space, which has
  // nothing to draw.
  for (int c = 33; c <= 125; ++c) EXPECT_NE(stbtt_FindGlyphIndex(&info, c), 0) << "no glyph for " << c;
  std::vector<unsigned char> atlas(512 * 512);
  // 94 characters starting at code 32 cover 32 to 125, so "}" is the last one and "~" is left out.
  stbtt_bakedchar baked[94];
  int result = stbtt_BakeFontBitmap(font.data(), 0, 64.0f, atlas.data(), 512, 512, 32, 94, baked);
  // The bake call returns a positive number when everything fits. Otherwise it returns the negated
  // count of characters that did, which the message turns back, or 0 if none fitted.
  EXPECT_GT(result, 0) << "only " << -result << " characters fit into the atlas";
  // Looks for a non-empty box in the atlas. The array starts at code 32, so "A" (65) is entry 33
  // and "}" (125) is the last entry, 93.
  for (int c : {'A', 'g', '0', '}'}) EXPECT_GT(baked[c - 32].x1, baked[c - 32].x0) << static_cast<char>(c);
}

TEST(Content, EverySoundDecodesInTheFormatItsNameSays) {
  for (const std::string& file : allSoundFiles()) {
    SCOPED_TRACE(file);
    bool mp3 = file.size() > 4 && file.compare(file.size() - 4, 4, ".mp3") == 0;
    // Decoding to mono at a fixed rate makes one sample equal one frame, so the sample count
    // divided by 44100 is the length in seconds. The 4096-float chunk also holds exactly 4096
    // frames for that reason.
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 1, 44100);
    // Naming the encoding stops miniaudio from trying its other decoders, so a WAV file saved
    // under an .mp3 name fails to open here.
    config.encodingFormat = mp3 ? ma_encoding_format_mp3 : ma_encoding_format_wav;
    ma_decoder decoder;
    ASSERT_EQ(ma_decoder_init_file(asset("audios/" + file).c_str(), &config, &decoder), MA_SUCCESS);
    std::vector<float> samples;
    float chunk[4096];
    for (;;) {
      ma_uint64 read = 0;
      ma_result result = ma_decoder_read_pcm_frames(&decoder, chunk, 4096, &read);
      // Appends before looking at the result, so frames delivered together with an end-of-file
      // result are kept.
      samples.insert(samples.end(), chunk, chunk + read);
      if (result != MA_SUCCESS || read == 0) break;
    }
    ma_decoder_uninit(&decoder);
    double seconds = static_cast<double>(samples.size()) / 44100.0;
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    // The two files of the background music row are long loops and get their own length limits;
    // the rest are short effects.
    bool music = file == "background_loop.mp3" || file == "Spazzmatica_20Polka.mp3";
    if (music) {
      EXPECT_GT(seconds, 30.0);
      EXPECT_LT(seconds, 120.0);
    } else {
      EXPECT_GT(seconds, 0.03);
      EXPECT_LT(seconds, 6.0);
    }
    // Float samples have their full scale at 1.0, so the peak must reach a quarter of it without
    // going beyond it.
    EXPECT_GT(peak, 0.25f) << "too quiet";
    EXPECT_LE(peak, 1.0f);
  }
}
