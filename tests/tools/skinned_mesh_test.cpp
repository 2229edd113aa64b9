// Meshes of skinned nodes in untrusted glTF files: a joint index that the skinned pipelines
// would read past the skin's joint matrices refuses the mesh, with a message, before anything
// is made; everything the draw never reads, or reads unskinned, still loads. 16-bit joint
// indices are drawn from a copy narrowed to the bytes the skinned pipelines read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/assets/Library.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/Skin.h"
#include "tests/assets/GltfBuilder.h"
#include "tests/assets/GpuAssets.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A triangle (indices 0, 1, 2) on the node "Robot", skinned by skin 0 with the two joints
// "root" and "arm", plus the unskinned node "Statue" showing the same mesh. Every stream has
// a fourth vertex that no index addresses.
struct SkinnedTriangle {
  std::vector<uint16_t> joints = {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::vector<float> weights = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 0.25f, 0.75f, 0, 0, 1, 0, 0, 0};
  int skinOfRobot = 0;
  bool wideJoints = false;  // JOINTS_0 as unsigned 16-bit instead of 8-bit indices

  GltfBuilder build() const {
    GltfBuilder b;
    b.triangleMesh("robot");
    tinygltf::Primitive& p = b.model.meshes[0].primitives[0];
    p.attributes["POSITION"] = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, TINYGLTF_TYPE_VEC3);
    p.attributes["NORMAL"] = b.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, TINYGLTF_TYPE_VEC3);
    p.attributes["TEXCOORD_0"] = b.floats({0, 0, 1, 0, 0, 1, 1, 1}, TINYGLTF_TYPE_VEC2);
    p.attributes["JOINTS_0"] =
        wideJoints ? b.accessor(joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4)
                   : b.accessor(std::vector<uint8_t>(joints.begin(), joints.end()),
                                TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4);
    p.attributes["WEIGHTS_0"] = b.floats(weights, TINYGLTF_TYPE_VEC4);
    const int arm = b.node("arm", glm::vec3(0, 1, 0));
    const int root = b.node("root", glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f), {arm});
    const int robot = b.node("Robot");
    b.model.nodes[robot].mesh = 0;
    b.model.nodes[robot].skin = skinOfRobot;
    const int statue = b.node("Statue");
    b.model.nodes[statue].mesh = 0;
    tinygltf::Skin skin;
    skin.name = "rig";
    skin.joints = {root, arm};
    // The inverse bind matrices of the rest pose: root at the origin, arm one unit up.
    std::vector<float> inverseBind;
    for (float up : {0.0f, -1.0f}) {
      const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, up, 0, 1};
      inverseBind.insert(inverseBind.end(), m, m + 16);
    }
    skin.inverseBindMatrices = b.floats(inverseBind, TINYGLTF_TYPE_MAT4);
    b.model.skins.push_back(skin);
    return b;
  }
};

class SkinnedMesh : public GpuAssets {
 protected:
  AssetHandle<Library> loadLibrary(const SkinnedTriangle& model) {
    write("assets/meshes/robot.glb", model.build().write(true));
    return manager->load<Library>("RobotLib", std::string("assets/meshes/robot.glb"));
  }
};

TEST_F(SkinnedMesh, JointIndicesOutsideTheSkinRefuseTheMesh) {
  struct Case {
    const char* what;
    std::function<void(SkinnedTriangle&)> change;
    std::string message;  // empty: the mesh loads
  };
  auto wide = [](SkinnedTriangle& m) { m.wideJoints = true; };
  const Case cases[] = {
      {"16-bit indices that name joints", wide, ""},
      // Read as bytes, the first three vertices' 24 bytes end inside vertex 1 and miss this.
      {"16-bit index outside the skin",
       [&](SkinnedTriangle& m) {
         wide(m);
         m.joints[4 * 2 + 1] = 5;
       },
       "JOINTS_0: vertex 2 uses joint 5, but its skin has 2 joints"},
      {"16-bit index above a byte",
       [&](SkinnedTriangle& m) {
         wide(m);
         m.joints[4 * 1] = 256;
       },
       "JOINTS_0: vertex 1 uses joint 256, but the skinned pipelines address at most 256 joints"},
      {"every index names a joint", [](SkinnedTriangle&) {}, ""},
      {"index equal to the joint count", [](SkinnedTriangle& m) { m.joints[4 * 2 + 1] = 2; },
       "JOINTS_0: vertex 2 uses joint 2, but its skin has 2 joints"},
      {"out of range with weight 0 is still fetched", [](SkinnedTriangle& m) { m.joints[4 * 1 + 3] = 7; },
       "JOINTS_0: vertex 1 uses joint 7, but its skin has 2 joints"},
      {"largest byte", [](SkinnedTriangle& m) { m.joints[0] = 255; },
       "JOINTS_0: vertex 0 uses joint 255, but its skin has 2 joints"},
      {"a vertex no index addresses is never read", [](SkinnedTriangle& m) { m.joints[4 * 3] = 200; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkinnedTriangle model;
    c.change(model);
    auto lib = loadLibrary(model);
    ASSERT_EQ(lib.name, "RobotLib");
    CaptureStdout();
    auto mesh = manager->load<Mesh>("Robot", lib);
    const std::string output = GetCapturedStdout();
    if (c.message.empty()) {
      EXPECT_EQ(mesh.name, "Robot");
      EXPECT_EQ(output, "Loading \"Robot\" mesh from library\nLoading material: DefaultMat\n");
      ASSERT_NE(manager->get<Mesh>("Robot"), nullptr);
      EXPECT_EQ(manager->get<Mesh>("Robot")->primitives.size(), 1u);
    } else {
      EXPECT_EQ(mesh.name, "");
      EXPECT_EQ(output, "Loading \"Robot\" mesh from library\nMesh \"Robot\", primitive 0: " + c.message + "\n");
      EXPECT_EQ(manager->get<Mesh>("Robot"), nullptr);
      EXPECT_EQ(manager->count<Material>("DefaultMat"), 0) << "a refused mesh takes no material";
      // The same mesh through the unskinned node is drawn without joints and loads.
      auto statue = manager->load<Mesh>("Statue", lib);
      EXPECT_EQ(statue.name, "Statue");
    }
    // The skin itself is not affected by its meshes.
    auto skin = manager->load<Skin>("RobotSkin", lib, 0);
    ASSERT_EQ(skin.name, "RobotSkin");
    EXPECT_EQ(manager->get<Skin>("RobotSkin")->jointCount, 2u);
    renderer().waitIdle();
    manager->unloadAll();
  }
}

TEST_F(SkinnedMesh, SixteenBitJointsAreDrawnFromANarrowedCopy) {
  SkinnedTriangle model;
  model.wideJoints = true;
  // The fourth vertex is never drawn: its large index is narrowed without a complaint.
  model.joints = {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 700, 0, 0, 1};
  auto lib = loadLibrary(model);
  ASSERT_EQ(lib.name, "RobotLib");
  CaptureStdout();
  auto robot = manager->load<Mesh>("Robot", lib);
  auto statue = manager->load<Mesh>("Statue", lib);
  GetCapturedStdout();
  ASSERT_EQ(robot.name, "Robot");
  ASSERT_EQ(statue.name, "Statue");
  const Primitive& p = manager->get<Mesh>("Robot")->primitives.at(0);
  ASSERT_TRUE(p.joints);
  EXPECT_EQ(p.joints->elementSize, 4u);  // the stride the skinned pipelines read
  EXPECT_EQ(p.joints->count, 4u);
  EXPECT_EQ(p.joints->offset, 0u);
  const std::vector<unsigned char> bytes = readBuffer(p.joints->bufferId, 0, 16);
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 255, 0, 0, 1}));
  // Made once per accessor: the other node's mesh draws from the same copy.
  const Primitive& q = manager->get<Mesh>("Statue")->primitives.at(0);
  EXPECT_EQ(q.joints->bufferId, p.joints->bufferId);
  // The other streams still point into the document's buffer.
  EXPECT_EQ(p.weights->bufferId, p.position->bufferId);
  EXPECT_NE(p.joints->bufferId, p.position->bufferId);
}

TEST_F(SkinnedMesh, NodeNamingAMissingSkinRefusesTheMesh) {
  SkinnedTriangle model;
  model.skinOfRobot = 3;
  auto lib = loadLibrary(model);
  ASSERT_EQ(lib.name, "RobotLib");
  CaptureStdout();
  auto mesh = manager->load<Mesh>("Robot", lib);
  EXPECT_EQ(GetCapturedStdout(),
            "Loading \"Robot\" mesh from library\nMesh \"Robot\": node \"Robot\" names skin 3, which does not exist\n");
  EXPECT_EQ(mesh.name, "");
  // Looked up through the unskinned node under another asset name, the mesh loads.
  auto statue = manager->load<Mesh>("StatueMesh", lib, std::string("Statue"));
  EXPECT_EQ(statue.name, "StatueMesh");
}

}  // namespace
