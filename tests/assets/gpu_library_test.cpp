// glTF libraries, meshes, materials and skins on the GPU.
#include <gtest/gtest.h>

#include <glm/gtc/type_ptr.hpp>

#include "engine/assets/Library.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/Skin.h"
#include "engine/assets/Texture.h"
#include "tests/assets/GltfBuilder.h"
#include "tests/assets/GpuAssets.h"

namespace {

using Usage = vk::BufferUsageFlagBits;

// Builds small glTF models in memory, loads them through the real manager and reads the resulting
// GPU buffers back to compare bytes. The renderer outlives each test while the manager does not,
// so buffer counts and material slots must be taken relative to what earlier tests left behind.
class GpuLibrary : public GpuAssets {
 protected:
  // `name` serves as both the file's base name and the library's asset name, which later appears
  // in messages and in the names of the library's materials.
  AssetHandle<Library> loadLibrary(const std::string& name, const GltfBuilder& b, bool binary = true) {
    const std::string path = "assets/meshes/" + name + (binary ? ".glb" : ".gltf");
    write(path, b.write(binary));
    return manager->load<Library>(name, path);
  }
  // Vulkan requires storage buffer descriptor offsets to be multiples of this device limit, so
  // 48-byte records cannot simply be packed: with a limit of 64, offset 48 would be invalid.
  // Asking the device keeps the expected offsets right on different hardware.
  uint32_t stride() {
    const auto alignment = renderer().physicalDevice.getProperties().limits.minStorageBufferOffsetAlignment;
    return Material::strideFor(static_cast<uint32_t>(alignment));
  }
  // The bytes are copied into a record rather than cast, which avoids alignment and aliasing
  // trouble with the byte vector.
  MaterialRecord recordAt(int32_t slot) {
    MaterialRecord r;
    auto bytes = readBuffer(renderer().materials.storageBuffer.id, static_cast<size_t>(slot) * stride(), sizeof r);
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
  }
};

TEST_F(GpuLibrary, BuffersAreUploadedOnceWithTheirUsage) {
  GltfBuilder b;
  b.triangleMesh("first", -1, true, 1);  // buffer 1 holds attributes and indices
  b.triangleMesh("second", -1, false, 1);
  b.floats({7, 8, 9}, TINYGLTF_TYPE_VEC3, 0);  // buffer 0: no primitive uses it
  b.node("first");
  b.node("second");
  b.model.nodes[0].mesh = 0;
  b.model.nodes[1].mesh = 1;
  auto lib = loadLibrary("shared", b);
  ASSERT_FALSE(lib.name.empty());
  Library* library = manager->get<Library>("shared");
  ASSERT_EQ(library->buffers.size(), 2u);
  EXPECT_EQ(library->buffers[0].manager, nullptr);

  // Counted after the library is loaded and before its meshes, so the difference further down
  // covers just what the two mesh loads created.
  const size_t before = renderer().bufferManager->bufferCount();
  auto first = manager->load<Mesh>("first", lib);
  auto second = manager->load<Mesh>("second", lib);
  ASSERT_FALSE(first.name.empty());
  ASSERT_FALSE(second.name.empty());
  // One GPU copy for buffer 1 (stored under index 1, though buffer 0 came first in the file),
  // plus what the materials made.
  ASSERT_NE(library->buffers[1].manager, nullptr);
  // A null manager marks a slot without a GPU buffer. No primitive reads buffer 0, so it stays
  // that way after both loads.
  EXPECT_EQ(library->buffers[0].manager, nullptr);
  const uint32_t id = library->buffers[1].id;
  const BufferState& state = renderer().bufferManager->getBuffer(id);
  // Vulkan fixes a buffer's usage at creation, so the flags must cover all its readers at once:
  // the first mesh also draws indices from this buffer, the second needs vertices alone.
  EXPECT_EQ(state.usage, Usage::eVertexBuffer | Usage::eIndexBuffer);
  EXPECT_FALSE(state.keepMapped);
  const auto& data = library->model.buffers[1].data;
  EXPECT_EQ(readBuffer(id, 0, data.size()), data);
  // The copy, the zeros and maybe the material buffer.
  EXPECT_LE(renderer().bufferManager->bufferCount() - before, 3u);

  const Mesh* mesh = manager->get<Mesh>("first");
  ASSERT_EQ(mesh->primitives.size(), 1u);
  const Primitive& p = mesh->primitives[0];
  EXPECT_TRUE(p.views.empty());
  EXPECT_EQ(p.position->bufferId, id);
  EXPECT_EQ(p.position->count, 3u);
  EXPECT_EQ(p.position->elementSize, 12u);
  EXPECT_EQ(p.texcoord->elementSize, 8u);
  ASSERT_TRUE(p.indices);
  EXPECT_EQ(p.indices->elementSize, 2u);
  EXPECT_EQ(p.indices->count, 3u);
  // No skinning: accessor 0 (three positions) is of another size than joints and weights, so
  // both are zeros, from one buffer of the library's own, for the three vertices drawn.
  EXPECT_EQ(p.joints->count, 3u);
  // Four one-byte joint numbers take 4 bytes per vertex and four float weights take 16. For three
  // vertices the weights need 48 bytes and the joints 12, so one zeroed buffer of 48 bytes can
  // serve both.
  EXPECT_EQ(p.joints->elementSize, 4u);
  EXPECT_EQ(p.weights->elementSize, 16u);
  EXPECT_EQ(p.joints->bufferId, p.weights->bufferId);
  EXPECT_NE(p.weights->bufferId, id);
  EXPECT_EQ(readBuffer(p.weights->bufferId, 0, 48), std::vector<unsigned char>(48, 0));
  // The second mesh's zeros fit the same buffer.
  EXPECT_EQ(manager->get<Mesh>("second")->primitives[0].weights->bufferId, p.weights->bufferId);
  EXPECT_FALSE(manager->get<Mesh>("second")->primitives[0].indices);
  // Both primitives share "DefaultMat", counted once per primitive.
  EXPECT_EQ(p.material.name, "DefaultMat");
  // The count is the number of users of one shared material, not the number of materials; each of
  // the two meshes has a single primitive.
  EXPECT_EQ(manager->count<Material>("DefaultMat"), 2);
}

TEST_F(GpuLibrary, MeshLoadsByNodeNameAndFailsWithMessages) {
  GltfBuilder b;
  b.triangleMesh("plane");
  b.node("Plane");
  b.model.nodes[0].mesh = 0;
  b.node("Bare");
  auto lib = loadLibrary("demolib", b, false);
  ASSERT_FALSE(lib.name.empty());

  testing::internal::CaptureStdout();
  // The third argument names the node to look up, separately from the asset's own name. The node
  // is "Plane" and the mesh "plane", so the match is on the node's name.
  auto bar = manager->load<Mesh>("HealthbarMesh", lib, std::string("Plane"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Loading \"HealthbarMesh\" mesh from library\nLoading material: DefaultMat\n");
  ASSERT_EQ(bar.name, "HealthbarMesh");
  // The asset name is already loaded, so the existing mesh is returned and the new node name is
  // ignored. Node "Bare" has no mesh and would have failed if it had been looked up.
  auto again = manager->load<Mesh>("HealthbarMesh", lib, std::string("Bare"));
  EXPECT_EQ(manager->get<Mesh>("HealthbarMesh")->nodeName, "Plane");
  EXPECT_EQ(manager->get<Mesh>("HealthbarMesh")->meshIndex, 0);

  struct Case {
    std::string mesh;
    AssetHandle<Library> library;
    std::string output;
  };
  // No node name is passed here, so the asset's name is used for the lookup. "Bare" is a node
  // without a mesh and "Nowhere" is no node at all; both give the same kind of message.
  const Case cases[] = {
      {"Orphan", {}, "Not implement how mesh loading should behave without a library"},
      {"Bare", lib, "Loading \"Bare\" mesh from library\nMesh \"Bare\": no node \"Bare\" with a mesh in library \"demolib\"\n"},
      {"Nowhere", lib,
       "Loading \"Nowhere\" mesh from library\nMesh \"Nowhere\": no node \"Nowhere\" with a mesh in library \"demolib\"\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    auto handle = manager->load<Mesh>(c.mesh, c.library);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_TRUE(handle.name.empty());
    EXPECT_FALSE(manager->has<Mesh>(c.mesh));
  }
}

TEST_F(GpuLibrary, MaterialRecordsAtTheDeviceStride) {
  GltfBuilder b;
  tinygltf::Material red;
  red.pbrMetallicRoughness.baseColorFactor = {0.8, 0.1, 0.1, 1.0};
  red.pbrMetallicRoughness.metallicFactor = 0.2;
  red.pbrMetallicRoughness.roughnessFactor = 0.7;
  // Two default materials come first so that the red one has index 2. That index goes into the
  // asset name, and an index mixed up with the record slot is more likely to show.
  b.model.materials = {tinygltf::Material(), tinygltf::Material(), red};
  b.triangleMesh("a", 2);
  b.triangleMesh("b", 2);
  b.node("a");
  b.node("b");
  b.model.nodes[0].mesh = 0;
  b.model.nodes[1].mesh = 1;
  auto lib = loadLibrary("assets", b);
  manager->load<Mesh>("a", lib);
  manager->load<Mesh>("b", lib);
  ASSERT_TRUE(manager->has<Material>("assets:material:2"));
  // Both meshes refer to material 2, so it is loaded once and counted twice.
  EXPECT_EQ(manager->count<Material>("assets:material:2"), 2);
  const Material* gltf = manager->get<Material>("assets:material:2");
  EXPECT_EQ(gltf->slotView->offset, static_cast<uint32_t>(gltf->slot) * stride());
  EXPECT_EQ(gltf->slotView->elementSize, 48u);
  const MaterialRecord r = recordAt(gltf->slot);
  EXPECT_EQ(r.hasTexture0 + r.hasTexture1 + r.hasTexture2 + r.reserved0, 0.0f);
  EXPECT_EQ(r.color, glm::vec4(0.8f, 0.1f, 0.1f, 1.0f));
  EXPECT_FLOAT_EQ(r.metallic, 0.2f);
  EXPECT_FLOAT_EQ(r.roughness, 0.7f);
  EXPECT_EQ(r.reserved1[0] + r.reserved1[1], 0.0f);

  // "DefaultMat" and a material with a texture at binding 1.
  auto white = manager->load<Texture>("texture:white");
  ASSERT_FALSE(white.name.empty());
  MaterialProperties properties;
  properties.color = glm::vec4(0.25f, 0.5f, 0.75f, 1.0f);
  properties.roughness = 0.3f;
  properties.metallic = 0.9f;
  properties.texture2 = white;
  // This handle has a name but no loaded texture behind it. The record's flag must follow what is
  // loaded, not whether a handle was given.
  properties.texture0 = AssetHandle<Texture>{"texture:missing", manager.get()};
  manager->load<Material>("DroneMat", std::move(properties));
  MaterialProperties plain;
  manager->load<Material>("DefaultMat", std::move(plain));
  const MaterialRecord drone = recordAt(manager->get<Material>("DroneMat")->slot);
  EXPECT_EQ(drone.hasTexture2, 1.0f);
  EXPECT_EQ(drone.hasTexture0, 0.0f);  // not loaded: absent
  EXPECT_EQ(drone.color, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
  EXPECT_FLOAT_EQ(drone.metallic, 0.9f);
  EXPECT_FLOAT_EQ(drone.roughness, 0.3f);
  // Untouched properties must reach the GPU as opaque white, fully rough and not metallic.
  const MaterialRecord def = recordAt(manager->get<Material>("DefaultMat")->slot);
  EXPECT_EQ(def.hasTexture0 + def.hasTexture1 + def.hasTexture2, 0.0f);
  EXPECT_EQ(def.color, glm::vec4(1.0f));
  EXPECT_EQ(def.metallic, 0.0f);
  EXPECT_EQ(def.roughness, 1.0f);
  // The shared buffer has exactly 100 records.
  const BufferState& shared = renderer().bufferManager->getBuffer(renderer().materials.storageBuffer.id);
  // The size follows the stride, not the 48 bytes of a record: at a stride of 64, for example, the
  // buffer has 6400 bytes.
  EXPECT_EQ(shared.size, 100u * stride());
  EXPECT_EQ(shared.usage, vk::Flags<Usage>(Usage::eStorageBuffer));
  EXPECT_TRUE(renderer().descriptorManager->hasLayout("layout:material"));
}

TEST_F(GpuLibrary, SkinJointMatricesFollowThePose) {
  GltfBuilder b;
  // Six nodes form one chain, j0 down to j5, each moved and turned differently, so a wrong parent
  // or a wrong order of multiplication changes the global transforms.
  for (int i = 0; i < 6; ++i) {
    b.node("j" + std::to_string(i), {float(i), 1, 0}, glm::angleAxis(0.2f * i, glm::vec3(0, 0, 1)), {1, 1, 1},
           i < 5 ? std::vector<int>{i + 1} : std::vector<int>{});
  }
  // The probe parses the same nodes before the skin is added, so the inverse bind matrices come
  // from the loader's own global transforms. Global times inverse is then the identity for the
  // unposed skin.
  Library probe("probe", "probe.glb");
  ASSERT_TRUE(probe.parse([&] {
    auto s = b.write(true);
    return std::vector<char>(s.begin(), s.end());
  }()));
  std::vector<float> matrices;
  for (int joint : {5, 2}) {
    const glm::mat4 inverse = glm::inverse(probe.globalTransform(joint));
    matrices.insert(matrices.end(), glm::value_ptr(inverse), glm::value_ptr(inverse) + 16);
  }
  tinygltf::Skin skin;
  // The joints are listed out of node order on purpose of the check: matrix 0 must belong to node
  // 5 and matrix 1 to node 2, following this list.
  skin.joints = {5, 2};
  skin.inverseBindMatrices = b.floats(matrices, TINYGLTF_TYPE_MAT4);
  b.model.skins.push_back(skin);
  auto lib = loadLibrary("ZiriravLib", b);
  // The parser refuses files with an empty joint list; put such a skin into the document.
  tinygltf::Skin empty;
  empty.inverseBindMatrices = skin.inverseBindMatrices;
  // Appended after loading, this becomes skin 1 of the library, which the "NoJoints" load below
  // refers to.
  manager->get<Library>("ZiriravLib")->model.skins.push_back(empty);

  testing::internal::CaptureStdout();
  auto handle = manager->load<Skin>("ZiriravSkinning", lib, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(handle.name.empty());
  Skin* s = manager->get<Skin>("ZiriravSkinning");
  ASSERT_EQ(s->jointCount, 2u);
  for (const auto& view : s->jointView) {
    ASSERT_TRUE(view);
    EXPECT_EQ(view->count, 2u);
    EXPECT_EQ(view->elementSize, 64u);
  }
  EXPECT_NE(s->jointView[0]->bufferId, s->jointView[1]->bufferId) << "one buffer per frame in flight";
  auto matricesOnGpu = [&](uint32_t frame) {
    auto bytes = readBuffer(s->jointView[frame]->bufferId, 0, 128);
    std::vector<glm::mat4> out(2);
    std::memcpy(out.data(), bytes.data(), 128);
    return out;
  };
  for (uint32_t frame : {0u, 1u}) {
    for (const glm::mat4& m : matricesOnGpu(frame)) {
      // The tolerance absorbs the rounding of the inversion and the product; exact ones and zeros
      // cannot be expected.
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(m[c][r], c == r ? 1.0f : 0.0f, 1e-4f) << "frame " << frame;
    }
  }
  // Turning node 2 moves both joints (5 hangs below 2); byte 0 is node 5's matrix. The pose
  // reaches a frame's buffer when that frame asks for its set; the other frame's buffer,
  // which an earlier frame may still read, keeps the bind pose until it is asked for.
  Library* library = manager->get<Library>("ZiriravLib");
  library->nodes[2].transform.rotation = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
  s->update();
  // Besides returning the set, this call writes the new pose into frame 1's buffer, so it must
  // come before the read below.
  EXPECT_EQ(s->frameSet(1).id, s->descriptorSet[1].id);
  const auto posed = matricesOnGpu(1);
  EXPECT_EQ(posed[0], library->globalTransform(5) * s->inverseBindMatrices[0]);
  EXPECT_EQ(posed[1], library->globalTransform(2) * s->inverseBindMatrices[1]);
  // Element [1][0][0] belongs to node 2, the joint that was turned. In the new pose it would be
  // about 0.55, so a value near 1 shows that frame 0 was not overwritten.
  EXPECT_NEAR(matricesOnGpu(0)[1][0][0], 1.0f, 1e-4f) << "frame 0 still holds the bind pose";
  s->frameSet(0);
  EXPECT_EQ(matricesOnGpu(0), posed);

  const size_t buffers = renderer().bufferManager->bufferCount();
  // A skin without joints still loads, but it gets no buffer and no view, since Vulkan does not
  // allow buffers of size zero.
  ASSERT_FALSE(manager->load<Skin>("NoJoints", lib, 1).name.empty());
  EXPECT_EQ(renderer().bufferManager->bufferCount(), buffers);  // no zero-size buffer
  EXPECT_FALSE(manager->get<Skin>("NoJoints")->jointView[0]);

  testing::internal::CaptureStdout();
  EXPECT_TRUE(manager->load<Skin>("Lost", AssetHandle<Library>{}, 0).name.empty());
  // The library holds skins 0 and 1, so index 4 is past the end and must be refused with a
  // message.
  EXPECT_TRUE(manager->load<Skin>("Beyond", lib, 4).name.empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Skin \"Lost\" needs a loaded library\nSkin \"Beyond\": skin 4 does not exist\n");

  testing::internal::CaptureStdout();
  manager->unload<Skin>("ZiriravSkinning");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unloading mesh...\n");
}

// Runs last in this binary: it takes every remaining material record.
TEST_F(GpuLibrary, TheHundredAndFirstMaterialFailsCleanly) {
  // A reference, not a copy: each load advances the renderer's counter, which is what ends the
  // loop. The loop starts from wherever earlier tests left the counter.
  const int32_t& next = renderer().materials.storageBufferIndex;
  while (next < Material::slotCount) {
    MaterialProperties p;
    // The name is built before the load takes a slot, so each material is named after its own slot
    // and the last one is "M99".
    ASSERT_FALSE(manager->load<Material>("M" + std::to_string(next), std::move(p)).name.empty());
  }
  const Material* last = manager->get<Material>("M99");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->slotView->offset + 48, 99u * stride() + 48);
  testing::internal::CaptureStdout();
  MaterialProperties p;
  auto extra = manager->load<Material>("Extra", std::move(p));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Loading material: Extra\nMaterial \"Extra\" not loaded: all 100 material records are taken\n");
  EXPECT_TRUE(extra.name.empty());
  // The refused load must leave the counter at 100, so no slot past the end of the buffer is
  // handed out.
  EXPECT_EQ(renderer().materials.storageBufferIndex, 100);
}

}  // namespace
