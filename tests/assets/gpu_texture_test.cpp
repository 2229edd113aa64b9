// Textures, cube maps, font atlases and shaders on the GPU.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <stb/stb_image_write.h>

#include "engine/assets/CubeMap.h"
#include "engine/assets/Font.h"
#include "engine/assets/Shader.h"
#include "engine/assets/Texture.h"
#include "tests/assets/GpuAssets.h"

namespace {

// Adds three helpers to the GPU fixture that the tests chain together: png writes a source picture
// below root, load sends it through the manager and returns what was printed, and readImage
// fetches texels back by the id the asset reports. Comparing the first with the last checks
// decoding and upload in one go.
class GpuTexture : public GpuAssets {
 protected:
  // Writes a PNG of one colour (with a distinct top-left texel) below the assets folder.
  std::string png(const std::string& relative, int width, int height, std::array<unsigned char, 4> rgba) {
    // Widening the width before the multiplication makes the whole product size_t arithmetic
    // rather than int.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    // The index counts bytes and advances by one RGBA texel; the size is a multiple of 4, so the
    // last copy ends exactly at the end of the vector.
    for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], rgba.data(), 4);
    pixels[0] = 1;  // marks the top-left texel
    const auto path = root / relative;
    // The PNG writer only opens a file and creates no folders, so this has to come before it.
    std::filesystem::create_directories(path.parent_path());
    // The last argument is the row stride in bytes, width * 4 for tightly packed rows. The writer
    // returns 0 on failure, which is recorded without stopping the helper.
    EXPECT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0);
    return path.string();
  }
  // The cast turns a negative id into a huge unsigned one, so callers pass ids of images that
  // exist. The texel argument is the size of a texel in bytes: 4 for RGBA, 1 for single-channel
  // images.
  std::vector<uint8_t> readImage(int id, uint32_t mip, uint32_t layer, uint32_t texel) {
    return renderer().imageManager->readBack(static_cast<uint32_t>(id), mip, layer, texel);
  }
  // The handle is dropped here, yet the asset stays loaded until it is unloaded by name; callers
  // learn of success through has or get.
  std::string load(const std::string& name) {
    testing::internal::CaptureStdout();
    manager->load<Texture>(name);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(GpuTexture, WhiteAndFileTexturesWithTheirMipChains) {
  // A failed load is told by an empty handle name. The assertion ends the test before the pointer
  // fetched next could be dereferenced.
  ASSERT_FALSE(manager->load<Texture>("texture:white").name.empty());
  const Texture* white = manager->get<Texture>("texture:white");
  EXPECT_GE(white->resId(), 0);
  EXPECT_EQ(readImage(white->resId(), 0, 0, 4), (std::vector<uint8_t>{255, 255, 255, 255}));

  struct Case {
    const char* file;
    int width, height;
    uint32_t mips;
  };
  // A full chain halves the longer side down to 1: 1024 gives 11 levels, and 300 gives 9 because
  // it lies between 256 and 512. The height of 200 or 16 does not add levels.
  const Case cases[] = {{"one.png", 1, 1, 1}, {"wide.png", 1024, 16, 11}, {"odd.png", 300, 200, 9}};
  for (const Case& c : cases) {
    const std::string path = png(std::string("assets/textures/") + c.file, c.width, c.height, {10, 20, 30, 255});
    // The whole output is compared, so a load that succeeds prints this one line and nothing more.
    EXPECT_EQ(load(c.file), "loading texture " + std::string(c.file) + " from: " + path + "\n");
    const Texture* t = manager->get<Texture>(c.file);
    ASSERT_NE(t, nullptr) << c.file;
    EXPECT_EQ(Texture::mipLevelsFor(c.width, c.height), c.mips);
    EXPECT_EQ(t->getImageView().subresourceRange.levelCount, c.mips) << c.file;
    const auto level0 = readImage(t->resId(), 0, 0, 4);
    // Fatal, because the texel checks after it index into the vector.
    ASSERT_EQ(level0.size(), static_cast<size_t>(c.width) * c.height * 4);
    EXPECT_EQ(level0[0], 1);  // top row first: no vertical flip
    // A 1 x 1 image has the marked texel as its last one too, so its red would be 1 and not 10.
    // For larger images, size - 4 is the red and size - 2 the blue of the last texel.
    if (level0.size() > 4) {
      EXPECT_EQ(level0[level0.size() - 4], 10);
      EXPECT_EQ(level0[level0.size() - 2], 30);
    }
  }
  // Unloading and loading again decodes the file again into a new image.
  const int first = manager->get<Texture>("one.png")->resId();
  // The id was copied out beforehand, since the Texture that held it is gone after this call.
  manager->unload<Texture>("one.png");
  EXPECT_FALSE(manager->has<Texture>("one.png"));
  load("one.png");
  EXPECT_NE(manager->get<Texture>("one.png")->resId(), first);
}

TEST_F(GpuTexture, CallerPixelsAreUploadedOrRefused) {
  std::vector<unsigned char> grey(8 * 4);
  // The largest value is 31 * 7 = 217, so no byte wraps and all 32 texels differ; a shifted row or
  // column would show in the comparison.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<unsigned char>(i * 7);
  Texture::ImageData data{grey.data(), 8, 4, vk::Format::eR8Unorm, 1};
  ASSERT_FALSE(manager->load<Texture>("noise", data).name.empty());
  EXPECT_EQ(readImage(manager->get<Texture>("noise")->resId(), 0, 0, 1), std::vector<uint8_t>(grey.begin(), grey.end()));

  struct Case {
    const char* what;
    Texture::ImageData data;
  };
  // Each entry spoils one field of the valid 8 x 4 image above. Such an image has at most 4 levels
  // (8, 4, 2, 1), so asking for 5 is one too many.
  const Case cases[] = {
      {"zero width", {grey.data(), 0, 4, vk::Format::eR8Unorm, 1}},
      {"negative height", {grey.data(), 8, -4, vk::Format::eR8Unorm, 1}},
      {"no mip levels", {grey.data(), 8, 4, vk::Format::eR8Unorm, 0}},
      {"too many mip levels", {grey.data(), 8, 4, vk::Format::eR8Unorm, 5}},
      {"unknown format", {grey.data(), 8, 4, vk::Format::eUndefined, 1}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    // The description doubles as the asset name, so every case loads under a name of its own.
    auto handle = manager->load<Texture>(c.what, c.data);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(handle.name.empty()) << c.what;
    EXPECT_NE(output.find("refused image"), std::string::npos) << c.what << output;
    // 29 is the length of the message with its newline, so this compares the end of the output,
    // after the line with the refusal.
    EXPECT_EQ(output.substr(output.size() - 29), "failed to load texture image\n") << c.what;
  }
}

TEST_F(GpuTexture, MissingAndBrokenImagesFailWithTheirMessage) {
  // A file that is not found leaves the path empty, hence the blanks where both lines would show
  // it; a broken file is named in full.
  EXPECT_EQ(load("missing.png"), "loading texture missing.png from: \nfailed to load texture image  \n");
  EXPECT_FALSE(manager->has<Texture>("missing.png"));
  const std::string path = write("assets/textures/broken.png", std::string("\x89PNG\r\n\x1a\nbroken", 14));
  EXPECT_EQ(load("broken.png"), "loading texture broken.png from: " + path + "\nfailed to load texture image " +
                                    path + " \n");
  EXPECT_FALSE(manager->has<Texture>("broken.png"));
}

TEST_F(GpuTexture, CubeMapLayersInFaceOrder) {
  // This order is the layer order expected on the GPU. Face i is painted with red 40 * i, from 0
  // for posx to 200 for negz, so the values fit a byte and tell the layers apart.
  const char* faces[] = {"posx", "negx", "posy", "negy", "posz", "negz"};
  for (int i = 0; i < 6; ++i) {
    png(std::string("assets/textures/Sky/") + faces[i] + ".png", 16, 16,
        {static_cast<unsigned char>(40 * i), 0, 0, 255});
  }
  testing::internal::CaptureStdout();
  // The name is the folder below the textures, and the second argument is the extension that
  // completes each face's file name.
  auto sky = manager->load<CubeMap>("Sky", std::string(".png"));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(sky.name.empty());
  const CubeMap* cube = manager->get<CubeMap>("Sky");
  // The cube's image is reported by resId alone: imageId is -1, and no Texture is registered under
  // the cube's name.
  EXPECT_EQ(cube->imageId, -1);
  EXPECT_GE(cube->resId(), 0);
  EXPECT_FALSE(manager->has<Texture>("Sky"));
  for (uint32_t layer = 0; layer < 6; ++layer) {
    const auto texels = readImage(cube->resId(), 0, layer, 4);
    ASSERT_EQ(texels.size(), 16u * 16u * 4u);
    // Byte 4 is the red of the second texel; the first one carries the marker 1 in every face.
    EXPECT_EQ(texels[4], 40 * layer) << layer;
  }
  // Once loaded, the cube map holds no decoded pixels on the CPU side.
  for (const auto& face : cube->faces) EXPECT_EQ(face.pixels, nullptr);
}

TEST_F(GpuTexture, CubeMapFailures) {
  const std::string base = "assets/textures/";
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int>> faces;  // face and size; height = size, except "wide"
    std::string tail;                                // the last line printed
  };
  // Writes only the faces listed, so a short list leaves the remaining files missing. It expects
  // the load to fail and hands back the printed text.
  auto run = [&](const std::string& folder, const std::vector<std::pair<std::string, std::array<int, 2>>>& files) {
    for (const auto& [face, size] : files) png(base + folder + "/" + face + ".png", size[0], size[1], {9, 9, 9, 255});
    testing::internal::CaptureStdout();
    auto handle = manager->load<CubeMap>(folder, std::string(".png"));
    EXPECT_TRUE(handle.name.empty()) << folder;
    EXPECT_FALSE(manager->has<CubeMap>(folder));
    return testing::internal::GetCapturedStdout();
  };
  // The first face is already not square, and the exact comparison shows that the load stops
  // there: no line about negx follows.
  const std::string wide = run("Wide", {{"posx", {32, 16}}, {"negx", {32, 32}}});
  EXPECT_EQ(wide, "loading cube map image Wide/posx from: " + (root / base / "Wide/posx.png").string() +
                      "\nfailed to load cube map image because this image is not a square: " +
                      (root / base / "Wide/posx.png").string() + "\n");
  // Five faces agree and the sixth differs, so the size comparison has to reach the last face. The
  // message is searched for because a loading line for each face comes before it.
  const std::string odd = run("Odd", {{"posx", {32, 32}}, {"negx", {32, 32}}, {"posy", {32, 32}},
                                      {"negy", {32, 32}}, {"posz", {32, 32}}, {"negz", {16, 16}}});
  EXPECT_NE(odd.find("failed to load cube map image because this image has a different size to initial image: " +
                     (root / base / "Odd/negz.png").string() + "\n"),
            std::string::npos);
  // posy is the third face in load order and the first one without a file.
  const std::string gap = run("Gap", {{"posx", {8, 8}}, {"negx", {8, 8}}});
  EXPECT_NE(gap.find("loading cube map image Gap/posy from: \nfailed to load cube map image  \n"), std::string::npos)
      << gap;
}

TEST_F(GpuTexture, FontAtlasIsATextureOfItsOwn) {
  // Needs the DejaVu fonts installed at this path; an absent file yields no bytes, and nothing
  // stops the test at this point.
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string path = write("assets/fonts/Arial Rounded Bold.ttf", bytes);
  testing::internal::CaptureStdout();
  auto font = manager->load<Font>("Arial Rounded Bold", path);
  // The second load raises the font's count to two, while the atlas keeps a count of one: the font
  // holds it once, however often it is loaded.
  manager->load<Font>("Arial Rounded Bold", path);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(font.name.empty());
  const Font* f = manager->get<Font>("Arial Rounded Bold");
  EXPECT_EQ(f->atlas.name, "Arial Rounded Bold:texture");
  const Texture* atlas = manager->get<Texture>("Arial Rounded Bold:texture");
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(manager->count<Texture>("Arial Rounded Bold:texture"), 1);
  // The atlas has one byte per texel, so the image read back can be compared directly with the
  // pixels the font keeps.
  EXPECT_EQ(readImage(atlas->resId(), 0, 0, 1), f->atlasPixels);
  // The font's last release lets go of its atlas.
  manager->unload<Font>("Arial Rounded Bold");
  // Two loads need two unloads: after the first, one reference remains and the atlas stays with
  // its font.
  EXPECT_TRUE(manager->has<Texture>("Arial Rounded Bold:texture"));
  manager->unload<Font>("Arial Rounded Bold");
  EXPECT_FALSE(manager->has<Font>("Arial Rounded Bold"));
  EXPECT_FALSE(manager->has<Texture>("Arial Rounded Bold:texture"));
  // A font alive at shut-down is torn down with its atlas, whichever kind goes first.
  manager->load<Font>("Again", path);
  manager->load<Texture>("texture:white");
  manager->unloadAll();
  EXPECT_TRUE(manager->assets.empty());
}

TEST_F(GpuTexture, ShadersCompileUnderTheirName) {
  const std::string vertex = "#version 450\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
  const std::string path = write("assets/shaders/model/test.vert", vertex);
  // A reference to the live map, keyed by asset name, so each count below sees the effect of the
  // load or unload just before it.
  auto& shaders = renderer().shaderManager->shaders;
  testing::internal::CaptureStdout();
  auto handle = manager->load<Shader>("model/test.vert", vk::ShaderStageFlagBits::eVertex);
  // The name alone decides whether something is loaded. This call only raises the count: nothing
  // is printed again, and the entry keeps the vertex stage of the first load.
  manager->load<Shader>("model/test.vert", vk::ShaderStageFlagBits::eFragment);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "loading shader model/test.vert from: " + path + "\n");
  ASSERT_FALSE(handle.name.empty());
  ASSERT_EQ(shaders.count("model/test.vert"), 1u);
  EXPECT_EQ(shaders.at("model/test.vert").stage, vk::ShaderStageFlagBits::eVertex);
  EXPECT_EQ(manager->count<Shader>("model/test.vert"), 2);
  manager->unload<Shader>("model/test.vert");
  manager->unload<Shader>("model/test.vert");
  EXPECT_EQ(shaders.count("model/test.vert"), 0u);
  testing::internal::CaptureStdout();
  // After the last unload has removed the entry, the same name can be compiled afresh.
  manager->load<Shader>("model/test.vert", vk::ShaderStageFlagBits::eVertex);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(shaders.count("model/test.vert"), 1u);

  // Missing, empty and broken sources fail the load.
  write("assets/shaders/empty.frag", "");
  write("assets/shaders/broken.frag", "#version 450\nvoid main() { this is not glsl }\n");
  for (const char* name : {"missing.frag", "empty.frag", "broken.frag"}) {
    testing::internal::CaptureStdout();
    auto failed = manager->load<Shader>(name, vk::ShaderStageFlagBits::eFragment);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(failed.name.empty()) << name;
    EXPECT_EQ(shaders.count(name), 0u) << name;
    // Searching backwards from position 0 matches only a prefix, which leaves open what each kind
    // of failure prints after it.
    EXPECT_EQ(output.rfind("loading shader " + std::string(name) + " from: ", 0), 0u) << output;
  }
  testing::internal::CaptureStdout();
  manager->load<Shader>("missing.frag", vk::ShaderStageFlagBits::eFragment);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "loading shader missing.frag from: \nError reading file for resource ''\n");
}

}  // namespace
