// glTF files from outside the program, in each form their streams come in, through the real
// loader and the real mesh and skinning systems on lavapipe: each form loads and draws as its
// plain-float twin does (skinned ones at two times of their clip, which must differ), or is
// refused with its message before anything is made.
#include <gtest/gtest.h>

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
    if (Mesh* m = resolve(handle)) m->material = material;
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
      box.add(resolve(library)->loadAnimation(0));
      box.add(Skinning{skin, true});
    }
    std::vector<std::vector<uint8_t>> shots;
    double clock = 0.0;
    for (double t : times) {
      engine->deltaTime = t - clock;
      clock = t;
      shots.push_back(capture().pixels);
    }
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
    drawn[form.name] = frames(form, handle, times);
    const auto& shots = drawn[form.name];
    const Difference rest = compare(shots[0], shots[1], clear);
    EXPECT_GT(rest.covered, 1000u) << "the box is drawn";
    if (form.layout.skinned && form.layout.jointsAndWeights) {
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
  const std::vector<GltfForm> forms = gltfForms();
  auto formNamed = [&](const std::string& name) {
    for (const GltfForm& form : forms)
      if (form.name == name) return form;
    ADD_FAILURE() << name;
    return forms.front();
  };
  auto meshOf = [&](const std::string& name) -> const Primitive& {
    const GltfForm form = formNamed(name);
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

}  // namespace
