// Loads the committed content in assets/ through the program's own loaders, the way the game
// does, on the GPU with the validation layer on: the three glTF libraries, every mesh the game
// takes from them, the robot's skin and walk cycle, the sky cube maps, the pictures, the font,
// and every sound of both sound tables through the audio system.
//
// The binary lives below the repository root (build/<tree>/tests/tools/), so the upward file
// search from its folder finds the real assets/ folder, as it does for the game. Every load
// runs with standard output captured: a failure message, a parser warning or any line beyond
// the loaders' progress lines fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <stb/stb_image.h>

#include "engine/assets/AssetManager.h"
#include "engine/assets/CubeMap.h"
#include "engine/assets/Font.h"
#include "engine/assets/Library.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/Skin.h"
#include "engine/assets/Texture.h"
#include "engine/core/Utils.h"
#include "engine/render/ImageManager.h"
#include "engine/systems/audio/AudioSystem.h"
#include "engine/render/DescriptorManager.h"
#include "tests/render/GpuHarness.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The repository's own copy of a file below assets/.
fs::path repositoryAsset(const std::string& relative) {
  const char* source = std::getenv("ORBEL_SOURCE_DIR");
  return fs::path(source ? source : ".") / "assets" / relative;
}

bool sameFile(const std::string& found, const fs::path& expected) {
  std::error_code error;
  return !found.empty() && fs::equivalent(found, expected, error);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every line of `output` that matches none of the loaders' progress lines, one per line.
std::string unexpectedLines(const std::string& output, const std::vector<std::regex>& progress) {
  std::string unexpected;
  for (const std::string& line : lines(output)) {
    bool known = false;
    for (const std::regex& pattern : progress) known = known || std::regex_match(line, pattern);
    if (!known) unexpected += line + "\n";
  }
  return unexpected;
}

struct LibraryFile {
  const char* name;
  const char* path;
};
const LibraryFile kLibraries[] = {{"assets", "assets/meshes/assets.glb"},
                                  {"demolib", "assets/meshes/lib.glb"},
                                  {"ZiriravLib", "assets/meshes/zirirav.glb"}};

// Every mesh the game loads: asset name, library, the node it is looked up by.
struct MeshUse {
  const char* mesh;
  const char* library;
  const char* node;
};
const MeshUse kMeshes[] = {
    {"Drone", "assets", "Drone"},          {"Turret", "assets", "Turret"},
    {"HealthbarMesh", "assets", "Plane"},  {"Turret_head", "assets", "Turret_head"},
    {"Turret_laser", "assets", "Turret_laser"}, {"Rock", "assets", "Rock"},
    {"Tree1", "assets", "Tree1"},          {"Tree2", "assets", "Tree2"},
    {"Bush", "assets", "Bush"},            {"Torii", "assets", "Torii"},
    {"Rocket", "assets", "Rocket"},        {"Battery", "assets", "Battery"},
    {"Ram", "assets", "Ram"},              {"OilCan", "assets", "OilCan"},
    {"Bullet", "assets", "Bullet"},        {"laser_beam", "assets", "laser_beam"},
    {"Missile", "assets", "Missile"},      {"Sphere", "demolib", "Sphere"},
    {"Zirirav", "ZiriravLib", "Zirirav"},
};

const char* const kSkies[] = {"Space1", "Space2", "Space3", "Space4"};
const char* const kPictures[] = {"Title.png", "crosshair.png", "DerRiravuv.png"};

// One window and renderer for the whole binary, with the descriptor pools the engine makes at
// start, and one asset manager, as in the game: every asset is loaded once by name, and later
// loads of a name reuse it. Any validation message fails the test in which it arrived.
class ContentLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gpu = new GpuHarness();
    createDefaultPools(*gpu->renderer->descriptorManager);
    manager = new AssetManager(gpu->renderer.get());
  }
  // Without a renderer (the device refused, say) the suite's tests are skipped and failed by
  // the exception.
  static void TearDownTestSuite() {
    if (!gpu) return;
    gpu->renderer->waitIdle();
    manager->unloadAll();
    delete manager;
    manager = nullptr;
    gpu->renderer.reset();
    EXPECT_NO_VALIDATION_MESSAGES(*gpu);
    delete gpu;
    gpu = nullptr;
  }
  void TearDown() override {
    gpu->renderer->waitIdle();
    EXPECT_NO_VALIDATION_MESSAGES(*gpu);
  }

  Renderer& renderer() { return *gpu->renderer; }

  // Loads (or reuses) a library of the game, expecting silence.
  Library* library(const std::string& name) {
    for (const LibraryFile& file : kLibraries) {
      if (name != file.name) continue;
      CaptureStdout();
      AssetHandle<Library> handle = manager->load<Library>(file.name, std::string(file.path));
      EXPECT_EQ(GetCapturedStdout(), "") << file.path;
      EXPECT_EQ(handle.name, file.name);
      return manager->get<Library>(file.name);
    }
    ADD_FAILURE() << "no library " << name;
    return nullptr;
  }

  std::vector<unsigned char> readBuffer(uint32_t id, size_t offset, size_t size) {
    return readBufferBytes(renderer(), id, offset, size);
  }

  static inline GpuHarness* gpu = nullptr;
  static inline AssetManager* manager = nullptr;
};

float maxDifference(const glm::mat4& a, const glm::mat4& b) {
  float d = 0.0f;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) d = std::max(d, std::fabs(a[c][r] - b[c][r]));
  return d;
}

TEST_F(ContentLoad, LibrariesLoadSilentlyFromTheRepositoryAssets) {
  for (const LibraryFile& file : kLibraries) {
    SCOPED_TRACE(file.name);
    // The upward search from the test's folder finds the repository's file, and only it.
    std::vector<std::string> candidates;
    const std::string found = findFileInParentDir(getExecutableDir(), file.path, candidates);
    EXPECT_TRUE(sameFile(found, repositoryAsset(std::string(file.path).substr(7)))) << found;
    EXPECT_EQ(candidates.size(), 1u);

    Library* lib = library(file.name);
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(lib->loaded);
    EXPECT_EQ(lib->path, file.path);
    EXPECT_FALSE(lib->model.meshes.empty());
    ASSERT_EQ(lib->nodes.size(), lib->model.nodes.size());
    for (size_t n = 0; n < lib->nodes.size(); ++n) {
      EXPECT_EQ(lib->nodes[n].name, lib->model.nodes[n].name);
      EXPECT_EQ(lib->nodes[n].mesh, lib->model.nodes[n].mesh);
    }
    EXPECT_GE(lib->buffers.capacity(), lib->model.buffers.size());
  }
}

TEST_F(ContentLoad, EveryMeshTheGameUsesLoadsWithItsPrimitivesAndMaterials) {
  const std::vector<std::regex> progress = {std::regex(R"(Loading "[A-Za-z0-9_]+" mesh from library)"),
                                            std::regex(R"(Loading material: (assets|demolib|ZiriravLib):material:\d+)"),
                                            std::regex(R"(Loading material: DefaultMat)")};
  for (const MeshUse& use : kMeshes) {
    SCOPED_TRACE(use.mesh);
    Library* lib = library(use.library);
    ASSERT_NE(lib, nullptr);
    AssetHandle<Library> libraryHandle{use.library, manager};
    CaptureStdout();
    AssetHandle<Mesh> handle = std::string(use.mesh) == use.node
                                   ? manager->load<Mesh>(use.mesh, libraryHandle)
                                   : manager->load<Mesh>(use.mesh, libraryHandle, std::string(use.node));
    const std::string output = GetCapturedStdout();
    EXPECT_EQ(unexpectedLines(output, progress), "");
    ASSERT_FALSE(lines(output).empty());
    EXPECT_EQ(lines(output)[0], std::string("Loading \"") + use.mesh + "\" mesh from library");
    ASSERT_EQ(handle.name, use.mesh);

    const Mesh* mesh = manager->get<Mesh>(use.mesh);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->nodeName, use.node);
    ASSERT_GE(mesh->meshIndex, 0);
    const tinygltf::Mesh& source = lib->model.meshes.at(mesh->meshIndex);
    ASSERT_EQ(mesh->primitives.size(), source.primitives.size());
    ASSERT_FALSE(mesh->primitives.empty());
    for (size_t p = 0; p < mesh->primitives.size(); ++p) {
      const Primitive& primitive = mesh->primitives[p];
      const tinygltf::Primitive& gltf = source.primitives[p];
      // The content gives every primitive all five streams and indices.
      const auto streams = {std::make_pair(primitive.position, "POSITION"), std::make_pair(primitive.normal, "NORMAL"),
                            std::make_pair(primitive.texcoord, "TEXCOORD_0"),
                            std::make_pair(primitive.joints, "JOINTS_0"), std::make_pair(primitive.weights, "WEIGHTS_0")};
      for (const auto& [view, attribute] : streams) {
        ASSERT_TRUE(view) << attribute;
        ASSERT_TRUE(gltf.attributes.count(attribute)) << attribute;
        EXPECT_EQ(view->count, lib->model.accessors[gltf.attributes.at(attribute)].count) << attribute;
        EXPECT_EQ(view->count, primitive.position->count) << attribute;
      }
      EXPECT_EQ(primitive.position->elementSize, 12u);
      EXPECT_EQ(primitive.texcoord->elementSize, 8u);
      EXPECT_EQ(primitive.joints->elementSize, 4u);
      EXPECT_EQ(primitive.weights->elementSize, 16u);
      ASSERT_TRUE(primitive.indices);
      EXPECT_EQ(primitive.indices->count % 3, 0u);
      EXPECT_TRUE(primitive.views.empty());
      // Its own glTF material, loaded.
      EXPECT_EQ(primitive.material.name, std::string(use.library) + ":material:" + std::to_string(gltf.material));
      EXPECT_NE(manager->get<Material>(primitive.material.name), nullptr);
    }
  }
  // The glTF materials and the program's own seven fit the shared material records.
  size_t gltfMaterials = 0;
  for (const LibraryFile& file : kLibraries) gltfMaterials += manager->get<Library>(file.name)->model.materials.size();
  EXPECT_LE(gltfMaterials + 7, static_cast<size_t>(Material::slotCount));
}

TEST_F(ContentLoad, RobotSkinGivesIdentityJointMatricesInTheBindPose) {
  Library* lib = library("ZiriravLib");
  ASSERT_NE(lib, nullptr);
  CaptureStdout();
  AssetHandle<Skin> handle = manager->load<Skin>("ZiriravSkinning", AssetHandle<Library>{"ZiriravLib", manager}, 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_EQ(handle.name, "ZiriravSkinning");
  Skin* skin = manager->get<Skin>("ZiriravSkinning");
  ASSERT_NE(skin, nullptr);
  ASSERT_FALSE(lib->model.skins.empty());
  ASSERT_EQ(skin->jointCount, lib->model.skins[0].joints.size());
  ASSERT_GT(skin->jointCount, 1u);
  // The robot's node carries this skin, so the skinned draw pairs them.
  bool robotNode = false;
  for (const Library::Node& node : lib->nodes) {
    if (node.name != "Zirirav") continue;
    robotNode = true;
    EXPECT_EQ(node.skin, 0);
  }
  EXPECT_TRUE(robotNode);

  skin->update();
  skin->frameSet(0);
  renderer().waitIdle();
  const auto& view = skin->jointView[0];
  ASSERT_TRUE(view);
  ASSERT_EQ(view->count, skin->jointCount);
  const std::vector<unsigned char> uploaded = readBuffer(view->bufferId, view->offset, skin->jointCount * 64u);
  for (uint32_t j = 0; j < skin->jointCount; ++j) {
    const std::string joint = lib->nodes[skin->gltfSkin.joints[j]].name;
    EXPECT_LT(maxDifference(skin->jointMatrices[j], glm::mat4(1.0f)), 1e-4f) << joint;
    glm::mat4 gpuMatrix;
    std::memcpy(&gpuMatrix, uploaded.data() + 64 * j, 64);
    EXPECT_LT(maxDifference(gpuMatrix, glm::mat4(1.0f)), 1e-4f) << joint << " on the GPU";
  }
}

TEST_F(ContentLoad, WalkCycleLoadsAsAClipWithChannelsOnTheRobotsJoints) {
  Library* lib = library("ZiriravLib");
  ASSERT_NE(lib, nullptr);
  ASSERT_FALSE(lib->model.animations.empty());
  CaptureStdout();
  const Animation clip = lib->loadAnimation(0);
  EXPECT_EQ(GetCapturedStdout(), "") << "no channel may be skipped";
  EXPECT_EQ(clip.name, lib->model.animations[0].name);
  EXPECT_GT(clip.duration, 0.0f);
  EXPECT_EQ(clip.speed, 1.0f);
  EXPECT_TRUE(clip.loop);
  EXPECT_TRUE(clip.playing);
  ASSERT_FALSE(clip.channels.empty());
  std::set<int> targets;
  for (const tinygltf::AnimationChannel& c : lib->model.animations[0].channels) targets.insert(c.target_node);
  EXPECT_EQ(clip.channels.size(), targets.size());
  const std::set<int> joints(lib->model.skins.at(0).joints.begin(), lib->model.skins.at(0).joints.end());
  float lastKey = 0.0f;
  for (const NodeAnimation& channel : clip.channels) {
    SCOPED_TRACE(lib->nodes.at(channel.node).name);
    EXPECT_TRUE(joints.count(channel.node));
    EXPECT_FALSE(channel.translations.empty() && channel.rotations.empty());
    for (size_t k = 1; k < channel.translations.size(); ++k)
      EXPECT_GT(channel.translations[k].time, channel.translations[k - 1].time);
    for (size_t k = 1; k < channel.rotations.size(); ++k)
      EXPECT_GT(channel.rotations[k].time, channel.rotations[k - 1].time);
    for (const auto& key : channel.rotations) EXPECT_NEAR(glm::length(key.value), 1.0f, 1e-4f);
    if (!channel.translations.empty()) lastKey = std::max(lastKey, channel.translations.back().time);
    if (!channel.rotations.empty()) lastKey = std::max(lastKey, channel.rotations.back().time);
  }
  EXPECT_FLOAT_EQ(clip.duration, lastKey);
}

TEST_F(ContentLoad, SkyCubeMapsLoadSixFacesIntoOneCubeImage) {
  for (const char* sky : kSkies) {
    SCOPED_TRACE(sky);
    CaptureStdout();
    AssetHandle<CubeMap> handle = manager->load<CubeMap>(sky, std::string(".png"));
    const std::vector<std::string> output = lines(GetCapturedStdout());
    ASSERT_EQ(handle.name, sky);
    const char* faces[] = {"posx", "negx", "posy", "negy", "posz", "negz"};
    ASSERT_EQ(output.size(), 6u);
    int size = 0;
    for (int f = 0; f < 6; ++f) {
      const std::string relative = std::string("textures/") + sky + "/" + faces[f] + ".png";
      const std::string prefix = std::string("loading cube map image ") + sky + "/" + faces[f] + " from: ";
      ASSERT_EQ(output[f].rfind(prefix, 0), 0u) << output[f];
      EXPECT_TRUE(sameFile(output[f].substr(prefix.size()), repositoryAsset(relative))) << output[f];
      int w = 0, h = 0, n = 0;
      ASSERT_TRUE(stbi_info(repositoryAsset(relative).c_str(), &w, &h, &n)) << relative;
      size = w;
    }
    CubeMap* cube = manager->get<CubeMap>(sky);
    ASSERT_NE(cube, nullptr);
    ASSERT_GE(cube->resId(), 0);
    const Image& image = renderer().imageManager->getImage(static_cast<uint32_t>(cube->resId()));
    EXPECT_EQ(image.width, static_cast<uint32_t>(size));
    EXPECT_EQ(image.height, static_cast<uint32_t>(size));
    ASSERT_EQ(image.views.size(), 1u);
    EXPECT_EQ(image.views[0].subresourceRange.layerCount, 6u);
  }
}

TEST_F(ContentLoad, PicturesLoadAsTexturesWithTheirMipChains) {
  for (const char* picture : kPictures) {
    SCOPED_TRACE(picture);
    CaptureStdout();
    AssetHandle<Texture> handle = manager->load<Texture>(picture);
    const std::vector<std::string> output = lines(GetCapturedStdout());
    ASSERT_EQ(handle.name, picture);
    ASSERT_EQ(output.size(), 1u);
    const std::string prefix = std::string("loading texture ") + picture + " from: ";
    ASSERT_EQ(output[0].rfind(prefix, 0), 0u) << output[0];
    const fs::path file = repositoryAsset(std::string("textures/") + picture);
    EXPECT_TRUE(sameFile(output[0].substr(prefix.size()), file)) << output[0];
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info(file.c_str(), &w, &h, &n));
    Texture* texture = manager->get<Texture>(picture);
    ASSERT_NE(texture, nullptr);
    ASSERT_GE(texture->resId(), 0);
    const Image& image = renderer().imageManager->getImage(static_cast<uint32_t>(texture->resId()));
    EXPECT_EQ(image.width, static_cast<uint32_t>(w));
    EXPECT_EQ(image.height, static_cast<uint32_t>(h));
    EXPECT_EQ(image.views.at(0).subresourceRange.levelCount, Texture::mipLevelsFor(w, h));
  }
}

TEST_F(ContentLoad, FontBakesEveryPrintableCharacterIntoItsAtlas) {
  // Found the way the interface finds it, from the executable's folder upwards.
  const std::string path = findAssetFile("assets/fonts/Arial Rounded Bold.ttf");
  ASSERT_TRUE(sameFile(path, repositoryAsset("fonts/Arial Rounded Bold.ttf"))) << path;
  CaptureStdout();
  AssetHandle<Font> handle = manager->load<Font>("Arial Rounded Bold", path);
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_EQ(handle.name, "Arial Rounded Bold");
  const Font* font = manager->get<Font>("Arial Rounded Bold");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->bakedCount, Font::charCount) << "every character fits into the atlas";
  ASSERT_EQ(font->atlas.name, "Arial Rounded Bold:texture");
  const Texture* atlas = manager->get<Texture>(font->atlas.name);
  ASSERT_NE(atlas, nullptr);
  const Image& image = renderer().imageManager->getImage(static_cast<uint32_t>(atlas->resId()));
  EXPECT_EQ(image.width, 512u);
  EXPECT_EQ(image.height, 512u);
  // Every visible character has ink and moves the pen; the space only moves it.
  for (int c = 33; c <= 125; ++c) {
    const std::string text(1, static_cast<char>(c));
    const stbtt_aligned_quad q = font->getQuads(text, true).at(0);
    EXPECT_GT(q.x1, q.x0) << text;
    EXPECT_GT(q.y1, q.y0) << text;
    EXPECT_GT(q.s1, q.s0) << text;
  }
  const std::vector<stbtt_aligned_quad> quads = font->getQuads("Score: 10", true);
  ASSERT_EQ(quads.size(), 9u);
  EXPECT_GT(quads[8].x0, quads[0].x1);
}

// The audio system with no device: frames are mixed only when the test reads them.
AudioOutput offline() { return AudioOutput{AudioOutput::offline, 1, 48000}; }

// The loudest sample mixed within the first `seconds` of the engine's output; sounds load
// asynchronously, so while nothing is heard the reader waits a moment before the next frames.
float peakWithin(AudioSystem& audio, double seconds, float enough) {
  const uint64_t budget = static_cast<uint64_t>(seconds * 48000.0);
  std::vector<float> chunk(480);
  float peak = 0.0f;
  uint64_t mixed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (mixed < budget && peak < enough && std::chrono::steady_clock::now() < deadline) {
    const uint64_t read = audio.mix(chunk.data(), chunk.size());
    float chunkPeak = 0.0f;
    for (uint64_t i = 0; i < read; ++i) chunkPeak = std::max(chunkPeak, std::fabs(chunk[i]));
    peak = std::max(peak, chunkPeak);
    if (peak == 0.0f) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // still loading: do not count it
    } else {
      mixed += read;
    }
  }
  return peak;
}

TEST(ContentSounds, EverySoundOfBothTablesPlaysThroughTheAudioSystem) {
  for (int set = 0; set < 2; ++set) {
    SCOPED_TRACE(set == 0 ? "default set" : "alternate set");
    std::vector<std::pair<std::string, std::string>> sounds;
    {
      AudioSystem tables(50, 100, offline());
      ASSERT_TRUE(tables.ready());
      if (set == 1) tables.setSuperiorSounds();
      ASSERT_EQ(tables.soundFiles.size(), 21u);
      sounds.assign(tables.soundFiles.begin(), tables.soundFiles.end());
    }
    for (const auto& [id, file] : sounds) {
      SCOPED_TRACE(id + " = " + file);
      EXPECT_TRUE(sameFile(findAssetFile("assets/audios/" + file), repositoryAsset("audios/" + file)));
      // A fresh system per sound, so that what is heard is this sound alone.
      AudioSystem audio(50, 100, offline());
      ASSERT_TRUE(audio.ready());
      if (set == 1) audio.setSuperiorSounds();
      CaptureStdout();
      audio.playSound(id);
      EXPECT_EQ(GetCapturedStdout(), "");
      EXPECT_GT(peakWithin(audio, 6.0, 0.1f), 0.1f) << "not heard";
    }
  }
}

TEST(ContentSounds, MusicOfBothSetsLoopsThroughTheMusicGroup) {
  for (int set = 0; set < 2; ++set) {
    AudioSystem audio(100, 100, offline());
    ASSERT_TRUE(audio.ready());
    if (set == 1) audio.setSuperiorSounds();
    const std::string file = audio.musicFiles.at("background_music");
    SCOPED_TRACE(file);
    EXPECT_TRUE(sameFile(findAssetFile("assets/audios/" + file), repositoryAsset("audios/" + file)));
    CaptureStdout();
    audio.playMusic("background_music");
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_TRUE(audio.holdsMusic());
    EXPECT_TRUE(audio.musicPlaying());
    EXPECT_TRUE(audio.musicLooping());
    EXPECT_GT(peakWithin(audio, 10.0, 0.1f), 0.1f) << "not heard";
  }
}

}  // namespace
