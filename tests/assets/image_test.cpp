// The decoding side of textures and cube maps, without a GPU: messages, refusals and, under
// the sanitizers, that every decoded face is freed on every failure.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include "engine/assets/AssetManager.h"
#include "engine/assets/CubeMap.h"
#include "engine/assets/Texture.h"
#include "tests/assets/AssetTree.h"

namespace {

// Runs the loads against a manager that has no renderer, so what is reached is the file search,
// the decoding and the checks on pixels.
class Images : public AssetTree {
 protected:
  // Every byte is 200, as these tests look at sizes and messages and never at colours.
  std::string png(const std::string& relative, int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4, 200);
    const auto path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0);
    return path.string();
  }
  // For loads that must fail: it checks that the handle is empty and nothing is registered, then
  // returns the printed text.
  std::string loadCube(const std::string& name) {
    testing::internal::CaptureStdout();
    auto handle = manager.load<CubeMap>(name, std::string(".png"));
    EXPECT_TRUE(handle.name.empty());
    EXPECT_FALSE(manager.has<CubeMap>(name));
    return testing::internal::GetCapturedStdout();
  }
  // The null renderer means that even six good faces cannot become a cube map.
  AssetManager manager{nullptr};
};

TEST_F(Images, CubeMapFreesDecodedFacesWhenALaterFaceFails) {
  const char* faces[] = {"posx", "negx", "posy", "negy", "posz"};
  for (const char* face : faces) png(std::string("assets/textures/Late/") + face + ".png", 8, 8);
  // Written last in face order and at another size, so five decoded faces are held when the
  // failure comes.
  const std::string late = png("assets/textures/Late/negz.png", 4, 4);
  const std::string output = loadCube("Late");
  // Cuts off the loading lines before the first failure, leaving the final message with the path
  // of the odd face.
  EXPECT_EQ(output.substr(output.find("failed")),
            "failed to load cube map image because this image has a different size to initial image: " + late + "\n");
  // The same load again starts from nothing and fails the same way.
  EXPECT_EQ(loadCube("Late"), output);

  // All six faces decode, but there is no device to take them: freed, and the load fails.
  png("assets/textures/Late/negz.png", 8, 8);
  // 24 is the length of the closing message with its newline.
  const std::string noDevice = loadCube("Late");
  EXPECT_EQ(noDevice.substr(noDevice.size() - 24), "failed to load cube map\n");
}

TEST_F(Images, TextureFileFailuresAndRefusedPixels) {
  // A PNG signature and nothing after it: the file is found, so the message names its path, but
  // there is no picture to decode.
  const std::string broken = write("assets/textures/broken.png", std::string("\x89PNG\r\n\x1a\n", 8));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(manager.load<Texture>("broken.png").name.empty());
  EXPECT_TRUE(manager.load<Texture>("missing.png").name.empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "loading texture broken.png from: " + broken + "\nfailed to load texture image " + broken +
                " \nloading texture missing.png from: \nfailed to load texture image  \n");

  unsigned char texel[4] = {1, 2, 3, 4};
  testing::internal::CaptureStdout();
  // A height of 0 and, next, a level count of 0 are refused with the numbers given, before the
  // lack of a renderer matters.
  EXPECT_TRUE(manager.load<Texture>("flat", Texture::ImageData{texel, 1, 0, vk::Format::eR8G8B8A8Srgb, 1}).name.empty());
  EXPECT_TRUE(manager.load<Texture>("nomip", Texture::ImageData{texel, 1, 1, vk::Format::eR8G8B8A8Srgb, 0}).name.empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Texture \"flat\": refused image of 1 x 0 texels, 1 mip levels\nfailed to load texture image\n"
            "Texture \"nomip\": refused image of 1 x 1 texels, 0 mip levels\nfailed to load texture image\n");

  struct Mips {
    int width, height;
    uint32_t levels;
  };
  // Only the longer side counts: 256 x 128 and 300 x 200 both give 9 levels, and a new level comes
  // at the next power of two, 512.
  for (const Mips& m : {Mips{1, 1, 1}, Mips{256, 128, 9}, Mips{300, 200, 9}, Mips{512, 512, 10}, Mips{1024, 16, 11}}) {
    EXPECT_EQ(Texture::mipLevelsFor(m.width, m.height), m.levels) << m.width << "x" << m.height;
  }
}

}  // namespace
