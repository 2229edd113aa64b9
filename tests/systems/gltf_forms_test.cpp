// glTF files from outside the program, in each form their streams, materials, clips and skins
// come in, through the real loader and the real mesh and skinning systems on lavapipe: each
// form loads and draws as its twin does (skinned ones at two times of their clip, which must
// differ), saying once as it loads what it draws otherwise than the file asks, or is refused
// with its message before anything is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

#include "engine/assets/Skin.h"
#include "engine/assets/Texture.h"
#include "engine/systems/skinning/SkinningSystem.h"
#include "tests/assets/GltfForms.h"
#include "tests/systems/DrawHarness.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Pixels whose channels differ by more than 8, and pixels that are not the clear colour.
struct Difference {
  size_t differing = 0;
  size_t covered = 0;
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, Rgba clear) {
  Difference d;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    if (a[i] != clear.r || a[i + 1] != clear.g || a[i + 2] != clear.b) ++d.covered;
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int(a[i + c]) - int(b[i + c])) > 8) {
        ++d.differing;
        break;
      }
    }
  }
  return d;
}

class GltfFormsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    skinning = std::make_unique<SkinningSystem>();
    engine->addSystem("skinning", skinning.get());
    executeSystems = {"skinning"};
    // Grey, so that a box drawn black still shows.
    renderer().clearColor = glm::vec4(0.25f, 0.25f, 0.25f, 1.0f);
    Obj sun = light(glm::vec3(-0.3f, -1.0f, -0.6f));
    mesh->setLights({*sun.get<LightUniform>()});
    mesh->setFog(FogUniform{glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), glm::vec4(1000.0f, 0.0f, 0.0f, 0.0f)});
    makeCamera(glm::vec3(1.5f, 1.8f, 3.0f), glm::vec3(0.3f, 0.0f, 0.0f));
    // A texture of four colours, so that the texture coordinates show.
    std::vector<unsigned char> pixels;
    const unsigned char colours[4][4] = {
        {255, 40, 40, 255}, {40, 255, 40, 255}, {40, 40, 255, 255}, {255, 255, 40, 255}};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        pixels.insert(pixels.end(), colours[(y / 2) * 2 + x / 2], colours[(y / 2) * 2 + x / 2] + 4);
    texture =
        assets().load<Texture>("FormsTexture", Texture::ImageData{pixels.data(), 4, 4, vk::Format::eR8G8B8A8Srgb, 1});
    MaterialProperties properties;
    properties.color = glm::vec4(1.0f);
    properties.texture0 = texture;
    material = assets().load<Material>("FormsMaterial", std::move(properties));
    ASSERT_FALSE(material.name.empty());
  }

  void TearDown() override {
    DrawTest::TearDown();
    skinning.reset();
  }

  static std::string pathOf(const GltfForm& form) { return "assets/meshes/forms/" + form.name + ".glb"; }

  // The form's file below the executable's folder, through the library and mesh loads; what
  // they printed, and the mesh ("Box" of the form's library) when it loaded.
  AssetHandle<Mesh> load(const GltfForm& form, const GltfBuilder& file, std::string& output) {
    writeFixture(pathOf(form), file.write(true));
    CaptureStdout();
    const AssetHandle<Library> library = assets().load<Library>(form.name, pathOf(form));
    AssetHandle<Mesh> handle;
    if (!library.name.empty()) handle = assets().load<Mesh>(form.name, library, std::string("Box"));
    output = GetCapturedStdout();
    // A form with a material of its own is drawn with it.
    if (Mesh* m = resolve(handle); m && !form.layout.material) m->material = material;
    return handle;
  }

  // The pixels of the form's box at the clip times asked for (one frame each; an unskinned
  // box looks the same at every time).
  std::vector<std::vector<uint8_t>> frames(const GltfForm& form, const AssetHandle<Mesh>& handle,
                                           const std::vector<double>& times) {
    Obj box = spawnMesh(handle, glm::vec3(0.0f));
    if (form.layout.skinned) {
      const AssetHandle<Library> library{form.name, &assets()};
      const AssetHandle<Skin> skin = assets().load<Skin>(form.name + "Skin", library, 0);
      EXPECT_FALSE(skin.name.empty());
      CaptureStdout();
      box.add(resolve(library)->loadAnimation(0));
      const std::string clipSaid = GetCapturedStdout();
      EXPECT_EQ(clipSaid,
                form.clipRefusal.empty() ? "" : expected(form.clipRefusal, pathOf(form), GltfBuilder()) + "\n");
      box.add(Skinning{skin, true});
    }
    std::vector<std::vector<uint8_t>> shots;
    double clock = 0.0;
    CaptureStdout();
    for (double t : times) {
      engine->deltaTime = t - clock;
      clock = t;
      shots.push_back(capture().pixels);
    }
    const std::string said = GetCapturedStdout();
    EXPECT_EQ(said.find("glTF file"), std::string::npos) << "frames repeat no note: " << said;
    box.get<StaticMesh>()->visible = false;
    frame();  // the box leaves the frames of later forms
    return shots;
  }

  std::unique_ptr<SkinningSystem> skinning;
  AssetHandle<Texture> texture;
  AssetHandle<Material> material;
};

TEST_F(GltfFormsTest, EachFormLoadsAndDrawsAsItsTwinOrIsRefusedWithItsMessage) {
  const std::vector<GltfForm> forms = gltfForms();
  const std::vector<double> times = {0.25, 0.75};
  const Rgba clear = pixelAt(capture(), 0, 0);
  std::map<std::string, std::vector<std::vector<uint8_t>>> drawn;
  for (const GltfForm& form : forms) {
    SCOPED_TRACE(form.name);
    const GltfBuilder file = gltf_forms::build(form.layout);
    std::string output;
    const AssetHandle<Mesh> handle = load(form, file, output);
    if (!form.libraryRefusal.empty()) {
      EXPECT_EQ(output, expected(form.libraryRefusal, pathOf(form), file) + "\n");
      EXPECT_FALSE(assets().has<Library>(form.name));
      continue;
    }
    const std::string meshLine = "Loading \"" + form.name + "\" mesh from library\n";
    if (!form.meshRefusal.empty()) {
      EXPECT_EQ(output, meshLine + "Mesh \"" + form.name +
                            "\", primitive 0: " + expected(form.meshRefusal, pathOf(form), file) + "\n");
      EXPECT_TRUE(handle.name.empty());
      EXPECT_FALSE(assets().has<Mesh>(form.name));
      continue;
    }
    ASSERT_EQ(handle.name, form.name) << output;
    // A note comes once, from the library's load; a second load of the name reads nothing.
    const std::string note = form.note.empty() ? "" : expected(form.note, pathOf(form), file) + "\n";
    EXPECT_EQ(output.substr(0, output.find(meshLine)), note);
    EXPECT_EQ(output.find("glTF file", output.find(meshLine)), std::string::npos)
        << "the mesh load repeats no note: " << output;
    CaptureStdout();
    assets().load<Library>(form.name, pathOf(form));
    EXPECT_EQ(GetCapturedStdout(), "");
    drawn[form.name] = frames(form, handle, times);
    const auto& shots = drawn[form.name];
    const Difference rest = compare(shots[0], shots[1], clear);
    if (form.hidden) {
      EXPECT_EQ(rest.covered, 0u) << "nothing of the box is drawn";
      continue;
    }
    EXPECT_GT(rest.covered, 1000u) << "the box is drawn";
    if (!form.clipRefusal.empty()) {
      // Nothing of a refused clip plays: the box stands at rest, as the plain box does.
      EXPECT_LT(rest.differing, rest.covered / 100) << "the refused clip leaves the box at rest";
      const Difference plain = compare(shots[0], drawn.at("floats")[0], clear);
      EXPECT_LT(plain.differing, plain.covered / 100)
          << plain.differing << " of " << plain.covered << " pixels differ from the box at rest";
    } else if (form.layout.skinned && form.layout.jointsAndWeights) {
      EXPECT_GT(rest.differing, 100u) << "the clip moves the box";
    }
    if (form.twin.empty()) continue;
    ASSERT_TRUE(drawn.count(form.twin)) << "the twin comes first in the table";
    for (size_t t = 0; t < times.size(); ++t) {
      const Difference d = compare(shots[t], drawn[form.twin][t], clear);
      EXPECT_LT(d.differing, d.covered / 100) << "at time " << times[t] << ": " << d.differing << " of " << d.covered
                                              << " pixels differ from " << form.twin;
    }
  }
  // The forms drawn from plain floats and from the library's own buffers look different.
  const Difference plain = compare(drawn.at("floats")[0], drawn.at("zero_texcoords")[0], clear);
  EXPECT_GT(plain.differing, 100u) << "the texture coordinates show";
}

// The streams the library makes for the forms it converts or fills in: converted copies in
// the pipelines' forms, made once per accessor, and zeros shared within the library.
TEST_F(GltfFormsTest, ConvertedCopiesAndZerosHoldWhatThePipelinesRead) {
  auto meshOf = [&](const std::string& name) -> const Primitive& {
    const GltfForm& form = formNamed(name);
    std::string output;
    const AssetHandle<Mesh> handle = load(form, gltf_forms::build(form.layout), output);
    EXPECT_FALSE(handle.name.empty()) << output;
    return resolve(handle)->primitives.at(0);
  };
  auto floatsOf = [&](const BufferAccess& view) {
    std::vector<float> out(view.count * view.elementSize / 4);
    const auto bytes = readBufferBytes(renderer(), view.bufferId, view.offset, out.size() * 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  };
  const gltf_forms::Box box;

  const Primitive& packed = meshOf("packed");
  EXPECT_EQ(packed.weights->elementSize, 16u);
  EXPECT_EQ(floatsOf(*packed.weights), box.weights);
  EXPECT_EQ(packed.texcoord->elementSize, 8u);
  EXPECT_EQ(floatsOf(*packed.texcoord), box.uvs);
  EXPECT_EQ(packed.joints->elementSize, 4u);
  EXPECT_EQ(packed.indices->elementSize, 2u);
  const auto indices = readBufferBytes(renderer(), packed.indices->bufferId, packed.indices->offset, 72);
  std::vector<uint16_t> read(36);
  std::memcpy(read.data(), indices.data(), 72);
  EXPECT_EQ(std::vector<uint32_t>(read.begin(), read.end()), box.indices);
  const BufferState& copy = renderer().bufferManager->getBuffer(packed.indices->bufferId);
  EXPECT_EQ(copy.usage, vk::Flags<vk::BufferUsageFlagBits>(vk::BufferUsageFlagBits::eIndexBuffer));

  // Absent texture coordinates, joints and weights of an unskinned box: one zero buffer,
  // large enough for all of them.
  const Primitive& bare = meshOf("no_texcoords");
  EXPECT_EQ(bare.texcoord->bufferId, bare.weights->bufferId);
  EXPECT_EQ(bare.texcoord->count, 24u);
  EXPECT_EQ(floatsOf(*bare.weights), std::vector<float>(24 * 4, 0.0f));
  // Accessor 0 (the positions) stands in for the normals.
  const Primitive& unlit = meshOf("no_normals");
  EXPECT_EQ(unlit.normal->bufferId, unlit.position->bufferId);
  EXPECT_EQ(unlit.normal->offset, unlit.position->offset);
}

// A mesh refused for want of material records takes none: the meshes after it in the file,
// with a material of their own or the default one, load and draw.
TEST_F(GltfFormsTest, ARefusedMeshLeavesTheMaterialRecordsToTheMeshesAfterIt) {
  GltfBuilder b;
  b.triangleMesh("Many", 0);
  tinygltf::Primitive shared = b.model.meshes[0].primitives[0];
  b.model.meshes[0].primitives.clear();
  for (int m = 0; m < 200; ++m) {
    shared.material = m;
    b.model.meshes[0].primitives.push_back(shared);
  }
  b.model.meshes.push_back(b.model.meshes[0]);
  b.model.meshes[1].primitives = {shared};
  b.model.meshes[1].primitives[0].material = 200;
  b.model.meshes.push_back(b.model.meshes[1]);
  b.model.meshes[2].primitives[0].material = -1;
  b.model.materials.resize(201);
  b.model.materials[200].pbrMetallicRoughness.baseColorFactor = {0.9, 0.6, 0.3, 1.0};
  const char* names[] = {"Many", "Own", "Plain"};
  for (int n = 0; n < 3; ++n) b.model.nodes[static_cast<size_t>(b.node(names[n]))].mesh = n;
  const std::string path = writeFixture("drawing-fixtures/material_records.glb", b.write(true));
  const AssetHandle<Library> library = assets().load<Library>("RecordsLib", path);
  ASSERT_FALSE(library.name.empty());

  const int32_t taken = renderer().materials.storageBufferIndex;
  const int32_t free = Material::slotCount - taken;
  ASSERT_GT(free, 2);
  CaptureStdout();
  EXPECT_TRUE(assets().load<Mesh>("Many", library, std::string("Many")).name.empty());
  EXPECT_EQ(GetCapturedStdout(), "Loading \"Many\" mesh from library\nMesh \"Many\", primitive " +
                                     std::to_string(free) + ": material \"RecordsLib:material:" + std::to_string(free) +
                                     "\" finds no free material record (the mesh needs 200 new ones, " +
                                     std::to_string(free) +
                                     " of the 100 records are free); nothing of the mesh is "
                                     "loaded\n");
  EXPECT_EQ(renderer().materials.storageBufferIndex, taken) << "the refused mesh took no material record";
  EXPECT_FALSE(assets().has<Material>("RecordsLib:material:0"));

  const Rgba clear = pixelAt(capture(), 0, 0);
  const int32_t added = assets().has<Material>("DefaultMat") ? 1 : 2;  // earlier tests may have loaded it
  for (const char* name : {"Own", "Plain"}) {
    SCOPED_TRACE(name);
    const AssetHandle<Mesh> handle = assets().load<Mesh>(name, library, std::string(name));
    ASSERT_FALSE(handle.name.empty());
    Obj triangle = spawnMesh(handle, glm::vec3(-0.5f, -0.5f, 0.0f), glm::vec3(2.0f));
    const std::vector<uint8_t> pixels = capture().pixels;
    EXPECT_GT(compare(pixels, pixels, clear).covered, 200u) << "the mesh is drawn";
    triangle.get<StaticMesh>()->visible = false;
  }
  EXPECT_EQ(renderer().materials.storageBufferIndex, taken + added);
}

}  // namespace

// Open surfaces: faces the file asks to be drawn from both sides, faces their material hides,
// and faces placed by matrices that mirror (the entity's, every joint of a skin, or some of
// them), through the real mesh system in both passes.
class GltfFacesTest : public GltfFormsTest {
 protected:
  // A square of edge `size` in the plane z = 0, wound with its front towards +z
  // (`towardsPlusZ`) or -z and its normal that way, on the node "Quad" with a glTF material of
  // colour (0.9, 0.6, 0.3) (then changed by `material`), doubleSided as asked. With `joints` >
  // 0 it hangs fully on joint `hungOn` of a skin of that many joints (nodes "J0", "J1", ...,
  // each standing at `at` turned by `turn`), of which those listed in `mirrored` are scaled by
  // (-1, 1, 1); or, not `weighted`, its weights are all zero.
  struct QuadForm {
    bool towardsPlusZ = true;
    bool doubleSided = false;
    int joints = 0;
    std::vector<int> mirrored;
    int hungOn = 0;
    float size = 2.0f;
    bool weighted = true;
    glm::vec3 at{0.0f};
    glm::quat turn{1, 0, 0, 0};
    std::function<void(tinygltf::Material&)> material;
  };

  AssetHandle<Mesh> quad(const std::string& name, const QuadForm& form) {
    GltfBuilder b;
    const float h = form.size / 2;
    const float nz = form.towardsPlusZ ? 1.0f : -1.0f;
    tinygltf::Primitive p;
    p.attributes["POSITION"] = b.floats({-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}, TINYGLTF_TYPE_VEC3);
    p.attributes["NORMAL"] = b.floats({0, 0, nz, 0, 0, nz, 0, 0, nz, 0, 0, nz}, TINYGLTF_TYPE_VEC3);
    p.attributes["TEXCOORD_0"] = b.floats({0, 0, 1, 0, 1, 1, 0, 1}, TINYGLTF_TYPE_VEC2);
    const std::vector<uint16_t> front = {0, 1, 2, 0, 2, 3}, back = {0, 2, 1, 0, 3, 2};
    p.indices =
        b.accessor(form.towardsPlusZ ? front : back, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
    if (form.joints > 0) {
      p.attributes["JOINTS_0"] = b.accessor(std::vector<uint8_t>(16, static_cast<uint8_t>(form.hungOn)),
                                            TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4);
      const float w = form.weighted ? 1.0f : 0.0f;
      p.attributes["WEIGHTS_0"] = b.floats({w, 0, 0, 0, w, 0, 0, 0, w, 0, 0, 0, w, 0, 0, 0}, TINYGLTF_TYPE_VEC4);
    }
    p.material = 0;
    tinygltf::Material material;
    material.pbrMetallicRoughness.baseColorFactor = {0.9, 0.6, 0.3, 1.0};
    material.doubleSided = form.doubleSided;
    if (form.material) form.material(material);
    b.model.materials.push_back(material);
    tinygltf::Mesh m;
    m.primitives.push_back(p);
    b.model.meshes.push_back(m);
    const int node = b.node("Quad");
    b.model.nodes[node].mesh = 0;
    if (form.joints > 0) {
      tinygltf::Skin skin;
      for (int j = 0; j < form.joints; ++j) {
        const bool mirrors = std::find(form.mirrored.begin(), form.mirrored.end(), j) != form.mirrored.end();
        skin.joints.push_back(
            b.node("J" + std::to_string(j), form.at, form.turn, mirrors ? glm::vec3(-1, 1, 1) : glm::vec3(1.0f)));
      }
      std::vector<float> identities;
      for (int j = 0; j < form.joints; ++j)
        identities.insert(identities.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
      skin.inverseBindMatrices = b.floats(identities, TINYGLTF_TYPE_MAT4);
      b.model.skins.push_back(skin);
      b.model.nodes[node].skin = 0;
    }
    const std::string path = writeFixture("drawing-fixtures/" + name + ".glb", b.write(true));
    const AssetHandle<Library> library = assets().load<Library>(name + "Lib", path);
    EXPECT_FALSE(library.name.empty());
    const AssetHandle<Mesh> handle = assets().load<Mesh>(name, library, std::string("Quad"));
    EXPECT_FALSE(handle.name.empty());
    return handle;
  }

  static QuadForm facing(bool towardsPlusZ, bool doubleSided = false) {
    QuadForm form;
    form.towardsPlusZ = towardsPlusZ;
    form.doubleSided = doubleSided;
    return form;
  }

  // A quad on a skin of `joints` joints, those in `mirrored` mirroring, hung on `hungOn`.
  static QuadForm skinned(bool towardsPlusZ, int joints, std::vector<int> mirrored, int hungOn = 0,
                          bool doubleSided = false) {
    QuadForm form = facing(towardsPlusZ, doubleSided);
    form.joints = joints;
    form.mirrored = std::move(mirrored);
    form.hungOn = hungOn;
    return form;
  }

  Obj spawnSkinned(const AssetHandle<Mesh>& handle, const std::string& name) {
    Obj obj = spawnMesh(handle, glm::vec3(0.0f));
    const AssetHandle<Skin> skin = assets().load<Skin>(name + "Skin", AssetHandle<Library>{name + "Lib", &assets()}, 0);
    EXPECT_FALSE(skin.name.empty());
    obj.add(Skinning{skin, false});
    return obj;
  }

  // The one light, which also casts the shadow map, travelling along `direction`.
  void sunAlong(glm::vec3 direction) {
    Obj sun = scene->query<LightUniform, ShadowCaster>().front();
    sun.get<LightUniform>()->direction = glm::vec4(direction, 0.0f);
    mesh->setLights({*sun.get<LightUniform>()});
  }

  // The pixel at the centre of the frame with only `shown` visible.
  Rgba centreWith(std::vector<Obj> all, const Obj& shown) {
    for (Obj& o : all) o.get<StaticMesh>()->visible = o.id == shown.id;
    return pixelAt(capture(), kWidth / 2, kHeight / 2);
  }
};

int brightness(Rgba c) { return c.r + c.g + c.b; }

// Whether two pixels match within 8 in each channel.
bool alike(Rgba a, Rgba b) { return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8; }

TEST_F(GltfFacesTest, ADoubleSidedQuadSeenFromBehindIsDrawnAndLitAsItsFront) {
  // The eye looks along +z, the light comes from behind it.
  makeCamera(glm::vec3(0.0f, 0.0f, -3.0f), glm::vec3(0.0f));
  sunAlong(glm::vec3(0.0f, -0.3f, 1.0f));
  const Rgba clear = pixelAt(capture(), 0, 0);
  Obj doubleSided = spawnMesh(quad("DoubleSidedAway", facing(true, true)), glm::vec3(0.0f));
  Obj singleSided = spawnMesh(quad("SingleSidedAway", facing(true)), glm::vec3(0.0f));
  Obj towards = spawnMesh(quad("SingleSidedFacing", facing(false)), glm::vec3(0.0f));
  const std::vector<Obj> all = {doubleSided, singleSided, towards};
  const Rgba back = centreWith(all, doubleSided);
  const Rgba front = centreWith(all, towards);
  const Rgba culled = centreWith(all, singleSided);
  EXPECT_EQ(rgbaText(culled), rgbaText(clear)) << "a single-sided quad shows nothing from behind";
  EXPECT_GT(brightness(front), 200) << rgbaText(front);
  EXPECT_TRUE(alike(back, front)) << rgbaText(back) << " vs " << rgbaText(front);
}

TEST_F(GltfFacesTest, EachQuadCastsTheShadowOfTheFacesItDraws) {
  // A quad above the ground, turned to lie flat (its front up, towards the light, or down),
  // placed by its entity or, skinned, by its joints (its vertices without weight by the
  // entity); the light falls along (1, -1, 0), so its shadow lies 1.9 units along +x on the
  // ground. Only the faces the geometry pass would draw, seen from the light, cast one: the
  // front of a single-sided quad (turned round by a matrix that mirrors), both faces of a
  // double-sided one, nothing of one its MASK material hides.
  sunAlong(glm::vec3(1.0f, -1.0f, 0.0f));
  spawnMesh(cubeMesh("FacesGround", glm::vec4(1.0f)), glm::vec3(0.0f, -1.0f, 0.0f), glm::vec3(20.0f, 0.1f, 20.0f));
  const glm::quat flat = glm::angleAxis(glm::radians(-90.0f), glm::vec3(1, 0, 0));  // +z turns to +y
  const glm::vec3 above(0.0f, 1.0f, 0.0f), mirror(-1.0f, 1.0f, 1.0f);
  struct Case {
    const char* name;
    QuadForm form;
    glm::vec3 scale;  // of the entity
    bool shadow;
  };
  auto masked = [](double alpha) {
    QuadForm form = facing(true);
    form.material = ::masked(alpha);
    return form;
  };
  auto unweighted = [](bool up) {
    QuadForm form = skinned(up, 1, {});
    form.weighted = false;
    return form;
  };
  const std::vector<Case> cases = {
      {"single-sided, facing the light", facing(true), glm::vec3(1.0f), true},
      {"single-sided, facing away", facing(false), glm::vec3(1.0f), false},
      {"double-sided, facing away", facing(false, true), glm::vec3(1.0f), true},
      {"mirrored by its entity, facing the light", facing(true), mirror, true},
      {"mirrored by its entity, facing away", facing(false), mirror, false},
      {"MASK below its cutoff", masked(0.4), glm::vec3(1.0f), false},
      {"MASK at its cutoff", masked(0.5), glm::vec3(1.0f), true},
      {"on a mirrored joint, facing the light", skinned(true, 1, {0}), glm::vec3(1.0f), true},
      {"on a mirrored joint, facing away", skinned(false, 1, {0}), glm::vec3(1.0f), false},
      {"mirrored in part, on its plain joint, facing the light", skinned(true, 2, {1}, 0), glm::vec3(1.0f), true},
      {"mirrored in part, on its plain joint, facing away", skinned(false, 2, {1}, 0), glm::vec3(1.0f), false},
      {"mirrored in part, on its mirrored joint, facing the light", skinned(true, 2, {1}, 1), glm::vec3(1.0f), true},
      {"mirrored in part, on its mirrored joint, facing away", skinned(false, 2, {1}, 1), glm::vec3(1.0f), false},
      {"mirrored in part, double-sided, facing away", skinned(false, 2, {1}, 0, true), glm::vec3(1.0f), true},
      {"skinned without weights, facing the light", unweighted(true), glm::vec3(1.0f), true},
      {"skinned without weights, facing away", unweighted(false), glm::vec3(1.0f), false},
  };
  std::vector<Obj> all;
  for (size_t i = 0; i < cases.size(); ++i) {
    QuadForm form = cases[i].form;
    form.size = 1.0f;
    form.at = above;
    form.turn = flat;
    const std::string name = "ShadowQuad" + std::to_string(i);
    const AssetHandle<Mesh> handle = quad(name, form);
    Obj obj = form.joints > 0 ? spawnSkinned(handle, name) : spawnMesh(handle, above);
    obj.get<Transform>()->position = above;
    obj.get<Transform>()->rotation = flat;
    obj.get<Transform>()->scale = cases[i].scale;
    all.push_back(obj);
  }
  makeCamera(glm::vec3(0.0f, 8.0f, 6.0f), glm::vec3(1.9f, -0.9f, 0.0f));
  for (Obj o : all) o.get<StaticMesh>()->visible = false;
  const int open = brightness(pixelAt(capture(), kWidth / 2, kHeight / 2));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const int shade = brightness(centreWith(all, all[i]));
    if (cases[i].shadow) {
      EXPECT_LT(shade * 2, open) << "a shadow: " << shade << " vs " << open;
    } else {
      EXPECT_NEAR(shade, open, 8) << "no shadow";
    }
  }
  EXPECT_TRUE(renderer().pipelineManager->has("pipeline:skinned_model_shadow_map:per_fragment"));
}

TEST_F(GltfFacesTest, ASkinThatMirrorsInPartShowsEachFaceAsTheMatrixPlacingItAsks) {
  // Quads on a skin of two joints of which the second mirrors, hung on either, seen by an eye
  // looking along +z with the light from behind it: each shows its front only (its normal
  // towards the eye), or, double-sided, its back too, lit as the front.
  makeCamera(glm::vec3(0.0f, 0.0f, -3.0f), glm::vec3(0.0f));
  sunAlong(glm::vec3(0.0f, -0.3f, 1.0f));
  const Rgba clear = pixelAt(capture(), 0, 0);
  Obj reference = spawnSkinned(quad("PlainSkinQuad", skinned(false, 1, {})), "PlainSkinQuad");
  struct Case {
    const char* name;
    QuadForm form;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {"on the plain joint, facing away", skinned(true, 2, {1}, 0), false},
      {"on the mirrored joint, facing away", skinned(true, 2, {1}, 1), false},
      {"on the plain joint, facing the eye", skinned(false, 2, {1}, 0), true},
      {"on the mirrored joint, facing the eye", skinned(false, 2, {1}, 1), true},
      {"double-sided on the plain joint, facing away", skinned(true, 2, {1}, 0, true), true},
      {"double-sided on the mirrored joint, facing away", skinned(true, 2, {1}, 1, true), true},
  };
  std::vector<Obj> all = {reference};
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "PartMirroredQuad" + std::to_string(i);
    all.push_back(spawnSkinned(quad(name, cases[i].form), name));
  }
  const Rgba front = centreWith(all, reference);
  EXPECT_GT(brightness(front), 200) << rgbaText(front);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Rgba seen = centreWith(all, all[i + 1]);
    if (cases[i].drawn) {
      EXPECT_TRUE(alike(seen, front)) << rgbaText(seen) << " vs " << rgbaText(front);
    } else {
      EXPECT_EQ(rgbaText(seen), rgbaText(clear)) << "culled from behind";
    }
  }
  EXPECT_TRUE(renderer().pipelineManager->has("pipeline:mesh:skinned:PartMirroredQuad0Lib:material:0:per_fragment"));
}

TEST_F(GltfFacesTest, WhetherASkinMirrorsFollowsItsCurrentPose) {
  // One-joint skins of quads facing the eye and facing away, whose joint is mirrored (scaled
  // by (-1, 1, 1)) after the load, or mirrored at the load and set straight after it: each
  // shows its front, whichever way the pose turns its winding on screen.
  makeCamera(glm::vec3(0.0f, 0.0f, -3.0f), glm::vec3(0.0f));
  const Rgba clear = pixelAt(capture(), 0, 0);
  struct Case {
    const char* name;
    bool towardsEye, mirroredAtLoad;
  };
  const Case cases[] = {{"facing the eye, mirrored after the load", true, false},
                        {"facing away, mirrored after the load", false, false},
                        {"facing the eye, set straight after the load", true, true},
                        {"facing away, set straight after the load", false, true}};
  std::vector<Obj> all;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "PosedQuad" + std::to_string(i);
    const Case& c = cases[i];
    all.push_back(spawnSkinned(
        quad(name, skinned(!c.towardsEye, 1, c.mirroredAtLoad ? std::vector<int>{0} : std::vector<int>{})), name));
  }
  for (Obj& o : all) centreWith(all, o);  // drawn once in the load pose
  for (size_t i = 0; i < std::size(cases); ++i) {
    Library& library = *resolve(AssetHandle<Library>{"PosedQuad" + std::to_string(i) + "Lib", &assets()});
    for (Library::Node& node : library.nodes) {
      if (node.name == "J0") node.transform.scale = cases[i].mirroredAtLoad ? glm::vec3(1.0f) : glm::vec3(-1, 1, 1);
    }
    resolve(all[i].get<Skinning>()->skin)->update();
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Rgba seen = centreWith(all, all[i]);
    if (cases[i].towardsEye) {
      EXPECT_NE(rgbaText(seen), rgbaText(clear)) << "its front is drawn";
    } else {
      EXPECT_EQ(rgbaText(seen), rgbaText(clear)) << "culled from behind";
    }
  }
}

TEST_F(GltfFacesTest, VerticesWithoutWeightFollowTheModelMatrixAndItsMirror) {
  // A skinned quad facing the eye whose vertices no joint weighs: they follow the entity's
  // model matrix, which mirrors in x (the quad keeps its place, its winding turns round),
  // while the skin's one joint does not mirror.
  makeCamera(glm::vec3(0.0f, 0.0f, -3.0f), glm::vec3(0.0f));
  const Rgba clear = pixelAt(capture(), 0, 0);
  QuadForm form = skinned(false, 1, {});
  form.weighted = false;
  Obj quadObj = spawnSkinned(quad("UnweightedQuad", form), "UnweightedQuad");
  quadObj.get<Transform>()->scale = glm::vec3(-1.0f, 1.0f, 1.0f);
  EXPECT_NE(rgbaText(pixelAt(capture(), kWidth / 2, kHeight / 2)), rgbaText(clear));
}
