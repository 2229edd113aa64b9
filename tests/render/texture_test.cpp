// The upload road on the real device: textures with mip chains built by linear blits and
// cube maps, every level and layer read back, and sampling in the vertex and fragment
// stages through "sampler:default".
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/render/GpuHarness.h"
#include "tests/render/Shaders.h"

namespace {

using Texel = std::array<uint8_t, 4>;

// The tests send texels through `upload` and fetch them with `level`, so a failure may lie in the
// upload, the blits or the reading back.
class TextureTest : public GpuTest {
 protected:
  ImageManager& images() { return *r().imageManager; }

  // Uploads rows of texels (layer after layer) as a texture or cube map.
  ImageHandle upload(const std::vector<Texel>& texels, int w, int h, uint32_t levels, bool cube = false) {
    // Both are freed when `upload` returns, so the image manager has to be done with the staging
    // buffer by the time it hands back the image.
    vk::raii::Buffer staging(nullptr);
    vk::raii::DeviceMemory memory(nullptr);
    // Taken from the texels, not from w and h, because a cube map brings six faces in one array.
    const vk::DeviceSize size = texels.size() * sizeof(Texel);
    images().allocateTextureStagingBuffer(size, staging, memory);
    void* mapped = memory.mapMemory(0, size);
    std::memcpy(mapped, texels.data(), size);
    memory.unmapMemory();
    return cube ? images().createCubeMap(w, h, vk::Format::eR8G8B8A8Unorm, levels, staging)
                : images().createTexture(w, h, vk::Format::eR8G8B8A8Unorm, levels, staging);
  }

  // One level of one layer as texels; the 4 is the bytes per texel of the RGBA format used in
  // `upload`.
  std::vector<Texel> level(uint32_t id, uint32_t mip, uint32_t layer = 0) {
    const std::vector<uint8_t> bytes = images().readBack(id, mip, layer, 4);
    std::vector<Texel> texels(bytes.size() / 4);
    std::memcpy(texels.data(), bytes.data(), bytes.size());
    return texels;
  }
};

// Allows a difference of 1 per channel, since blits may round either way.
void expectTexel(const Texel& actual, const Texel& expected, const std::string& where) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], 1) << where << " channel " << c;
}

const Texel kRed{255, 0, 0, 255};
const Texel kBlue{0, 0, 255, 255};

TEST_F(TextureTest, EveryMipLevelHalvesUntilOneByOne) {
  std::vector<Texel> texels;
  // The colours meet at x = 128, which stays on a texel border in each level down to width 2. A
  // halving therefore does not mix them before the last step.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) texels.push_back(x < 128 ? kRed : kBlue);
  const ImageHandle texture = upload(texels, 256, 64, 9);

  // 256 halves eight times to reach 1, which makes nine levels. The height arrives first, at level
  // 6, and must stay at 1 instead of becoming 0.
  const std::pair<uint32_t, uint32_t> sizes[] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4},
                                                 {8, 2},    {4, 1},    {2, 1},   {1, 1}};
  for (uint32_t mip = 0; mip < 9; ++mip) {
    const auto [w, h] = sizes[mip];
    const std::vector<Texel> got = level(texture.id, mip);
    // Stops the test on a wrong size, because the indices below would run past the end.
    ASSERT_EQ(got.size(), w * h) << "level " << mip;
    // A single texel has no halves to compare. The mean of 255 and 0 is 127.5, which the tolerance
    // accepts rounded up or down.
    if (w == 1) {
      expectTexel(got[0], Texel{128, 0, 127, 255}, "1 x 1 level");  // the average of both halves
      continue;
    }
    for (uint32_t y = 0; y < h; ++y) {
      expectTexel(got[y * w], kRed, "left edge of level " + std::to_string(mip));
      // This texel and the next lie on either side of the colour border, where a shifted or too
      // wide blit would show first. At width 2 they are the same as the edges.
      expectTexel(got[y * w + w / 2 - 1], kRed, "left half of level " + std::to_string(mip));
      expectTexel(got[y * w + w / 2], kBlue, "right half of level " + std::to_string(mip));
      expectTexel(got[y * w + w - 1], kBlue, "right edge of level " + std::to_string(mip));
    }
  }
  // The view has to span the whole chain, or a sampler could not reach the smaller levels.
  const ImageView& view = images().getImageView(texture.id, 0);
  EXPECT_EQ(view.subresourceRange.levelCount, 9u);
  EXPECT_EQ(view.subresourceRange.layerCount, 1u);
}

TEST_F(TextureTest, OddSizesAndSingleLevels) {
  // Every texel differs: red grows with x, green with y, blue counts the texels. Red and
  // green are linear in the texel's position, so a level blitted linearly from the whole of
  // the level above holds, at each texel centre, the value of the matching point above.
  std::vector<Texel> texels;
  for (uint8_t y = 0; y < 3; ++y)
    for (uint8_t x = 0; x < 5; ++x)
      texels.push_back({static_cast<uint8_t>(10 + 40 * x), static_cast<uint8_t>(20 + 60 * y),
                        static_cast<uint8_t>(5 * (y * 5 + x)), 255});
  const ImageHandle odd = upload(texels, 5, 3, 3);
  const std::vector<Texel> first = level(odd.id, 0);
  ASSERT_EQ(first.size(), 15u);
  // Compared exactly, unlike the other levels: level 0 is copied and not filtered.
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(first[i], texels[i]) << "texel " << i << " of level 0";
  // 5 x 3 -> 2 x 1: the centres x = 1.25 and 3.75, y = 1.5 of level 0 (texel units), that is
  // between texel columns 0 and 1 and between 3 and 4, on row 1.
  const std::vector<Texel> second = level(odd.id, 1);
  ASSERT_EQ(second.size(), 2u);
  // Texel centres lie at halves, so x = 1.25 is three quarters of the way from column 0 to column
  // 1: 10 + 0.75 * 40 = 40. x = 3.75 is a quarter past column 3: 130 + 0.25 * 40 = 140. Row 1
  // gives green 20 + 60 = 80. The blue here is not compared.
  const Texel secondExpected[2] = {{40, 80, 0, 255}, {140, 80, 0, 255}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(second[i][0], secondExpected[i][0], 2) << "red of texel " << i << " of level 1";
    EXPECT_NEAR(second[i][1], secondExpected[i][1], 2) << "green of texel " << i << " of level 1";
  }
  // Blue grows along the row, to about 29 and 41 here, so swapped texels would fail.
  EXPECT_LT(second[0][2], second[1][2]) << "level 1 keeps the order of the texels";
  // 2 x 1 -> 1 x 1: the mean of the two.
  const std::vector<Texel> third = level(odd.id, 2);
  ASSERT_EQ(third.size(), 1u);
  // (40 + 140) / 2 = 90, with room for the rounding of two blits in a row.
  EXPECT_NEAR(third[0][0], 90, 2);
  EXPECT_NEAR(third[0][1], 80, 2);

  const Texel grey{90, 90, 90, 90};
  const ImageHandle single = upload({grey}, 1, 1, 1);
  EXPECT_EQ(single.id, odd.id + 1);  // consecutive ids
  expectTexel(level(single.id, 0)[0], grey, "1 x 1");
  EXPECT_EQ(images().getImage(single.id).views.size(), 1u);
  EXPECT_EQ(images().getImage(odd.id).views.size(), 1u);
}

TEST_F(TextureTest, DefaultSamplerIsMadeOnceByTheFirstUpload) {
  // Relies on the fixture starting each test with no texture uploaded.
  EXPECT_FALSE(images().hasSampler("sampler:default"));
  upload({kRed}, 1, 1, 1);
  ASSERT_TRUE(images().hasSampler("sampler:default"));
  EXPECT_EQ(images().getSampler("sampler:default").addressModeU, vk::SamplerAddressMode::eRepeat);
  Sampler replacement;
  replacement.magFilter = vk::Filter::eNearest;
  images().createSampler("sampler:default", std::move(replacement));
  // The raw handle of the replacement, kept to show that later uploads of both kinds leave a
  // caller's sampler in place.
  const vk::Sampler callers = *images().getSampler("sampler:default").sampler;
  upload({kRed}, 1, 1, 1, false);
  upload(std::vector<Texel>(6, kRed), 1, 1, 1, true);
  EXPECT_EQ(*images().getSampler("sampler:default").sampler, callers);
  // Checked besides the handle, because a driver may give a new sampler the handle of a destroyed
  // one.
  EXPECT_EQ(images().getSampler("sampler:default").magFilter, vk::Filter::eNearest);
}

TEST_F(TextureTest, CubeMapFacesLandInTheirLayers) {
  // Six different colours, so that any two faces exchanged would be noticed.
  const Texel faces[6] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                          {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
  std::vector<Texel> texels;
  // Each face is 4 x 4 = 16 texels, so face n starts at texel 16 * n of the buffer.
  for (const Texel& face : faces)
    for (int i = 0; i < 16; ++i) texels.push_back(face);
  const ImageHandle cube = upload(texels, 4, 4, 1, true);
  for (uint32_t layer = 0; layer < 6; ++layer) {
    const std::vector<Texel> got = level(cube.id, 0, layer);
    ASSERT_EQ(got.size(), 16u);
    // The first and last texels together also catch a copy that starts a few texels off and runs
    // into the neighbouring face.
    expectTexel(got[0], faces[layer], "first texel of face " + std::to_string(layer));
    expectTexel(got[15], faces[layer], "last texel of face " + std::to_string(layer));
  }
  const ImageView& view = images().getImageView(cube.id, 0);
  EXPECT_EQ(view.subresourceRange.layerCount, 6u);
  EXPECT_EQ(images().getImage(cube.id).views.size(), 1u);
}

// The vertex stage reads the texture's right half (as the terrain reads its height map
// outside the fragment stage); the fragment stage samples the texture across the screen.
const char* kTexturedVertex = R"(#version 450
layout(location = 0) out vec2 uv;
layout(location = 1) out vec4 fromVertex;
layout(set = 0, binding = 0) uniform sampler2D image;
void main() {
  uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  fromVertex = textureLod(image, vec2(0.75, 0.5), 0.0);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The upper half of the screen shows what this stage samples, the lower half what the vertex stage
// read. All three vertices read the same point, so the interpolated colour is constant.
const char* kTexturedFragment = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 fromVertex;
layout(location = 0) out vec4 outColor;
layout(set = 0, binding = 0) uniform sampler2D image;
void main() { outColor = uv.y < 0.5 ? texture(image, uv) : fromVertex; }
)";

TEST_F(TextureTest, SampledInTheVertexAndFragmentStages) {
  std::vector<Texel> texels;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) texels.push_back(x < 32 ? kRed : kBlue);
  // Comes before the descriptor is written: this upload makes the "sampler:default" that
  // writeImage names.
  const ImageHandle texture = upload(texels, 64, 16, 7);

  // The binding must be visible to both stages, as each shader declares it and reads from it.
  const vk::ShaderStageFlags stages = vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment;
  DescriptorManager& d = *r().descriptorManager;
  d.pool("pool:test", 1, {{vk::DescriptorType::eCombinedImageSampler, 1}});
  d.layout("layout:test_texture", {{0, vk::DescriptorType::eCombinedImageSampler, 1, stages}});
  DescriptorSetHandle set = d.allocate("pool:test", "layout:test_texture");
  set.writeImage(texture.id, "sampler:default", 0);
  ASSERT_TRUE(r().shaderManager->addGLSLShader("tex/vert.glsl", kTexturedVertex, vk::ShaderStageFlagBits::eVertex));
  ASSERT_TRUE(
      r().shaderManager->addGLSLShader("tex/frag.glsl", kTexturedFragment, vk::ShaderStageFlagBits::eFragment));
  r().pipelineManager->construct("pipeline:test_texture")
      .setDefaults()
      .addShaders(ShaderConfig{"tex/vert.glsl", "tex/frag.glsl", "", "", "", ""})
      .addDescriptorSetLayout("layout:test_texture")
      .build();

  const FrameCapture& frame = gpu->capture([&](Context& context) {
    context.setPipeline("pipeline:test_texture");
    context.bindDescriptorSet(set.id, 0, {});
    // The shader builds one triangle from the vertex index, with uv from 0 to 2, which covers the
    // whole screen without a vertex buffer.
    context.vertexCount = 3;
    context.draw(1);
  });
  // uv is about (0.125, 0.25) here: the sampled half of the screen and the red half of the
  // texture. At 7/8 of the width, u is 0.875 and falls in the blue half.
  const Rgba topLeft = pixelAt(frame, width / 8, height / 4);
  EXPECT_EQ(topLeft.r, 255);
  EXPECT_EQ(topLeft.b, 0);
  const Rgba topRight = pixelAt(frame, width * 7 / 8, height / 4);
  EXPECT_EQ(topRight.r, 0);
  EXPECT_EQ(topRight.b, 255);
  // The texture is red at this u, so blue can only have come from the vertex stage, which read at
  // u = 0.75.
  const Rgba bottomLeft = pixelAt(frame, width / 8, height * 3 / 4);
  EXPECT_EQ(bottomLeft.r, 0);
  EXPECT_EQ(bottomLeft.b, 255);
}

}  // namespace
