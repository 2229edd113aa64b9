// Many thousand frames on the real device with draws, descriptor binds and pushes every
// frame: nothing the frame road owns may grow, and no validation message may appear.
#include <gtest/gtest.h>

#include "tests/render/GpuHarness.h"
#include "tests/render/Shaders.h"

namespace {

// Draws the same small scene for thousands of frames and compares the number of live objects
// before and after. The fixture takes a snapshot of the managers' counts once some frames have
// run, and the memberwise comparison fails if a single count has grown or shrunk by the end.
// Meanwhile the clear colour and one vertex colour change from frame to frame, and a final
// captured frame shows that the last values written are the ones drawn.
struct Counts {
  size_t images, views, samplers, sets, buffers, bufferViews, pipelines, semaphores;
  bool operator==(const Counts&) const = default;
};

class SoakTest : public GpuTest {
 protected:
  // Set in the constructor, which gtest runs before SetUp. The pixels read at the end of the test
  // are chosen for this size.
  SoakTest() {
    width = 64;
    height = 48;
  }

  Counts counts() {
    // The values are matched to the fields of Counts by position, and all are size_t, so a swapped
    // pair would still compile.
    return {r().imageManager->imageCount(),
            r().imageManager->viewCount(),
            r().imageManager->samplerCount(),
            r().descriptorManager->setCount(),
            r().bufferManager->bufferCount(),
            r().bufferManager->viewCount(),
            r().pipelineManager->pipelines.size(),
            r().renderFinishedSemaphores.size() + r().imageAvailableSemaphores.size()};
  }
};

TEST_F(SoakTest, ThousandsOfFramesKeepEveryCountStable) {
  ASSERT_TRUE(r().shaderManager->addGLSLShader("color/vert.glsl", kColorVertex, vk::ShaderStageFlagBits::eVertex));
  ASSERT_TRUE(r().shaderManager->addGLSLShader("color/frag.glsl", kColorFragment, vk::ShaderStageFlagBits::eFragment));
  r().pipelineManager->construct("pipeline:color")
      .setDefaults()
      .addShaders(ShaderConfig{"color/vert.glsl", "color/frag.glsl", "", "", "", ""})
      .addVertexInputBinding(0, 20, vk::VertexInputRate::eVertex)
      .addVertexInputAttribute(0, 0, vk::Format::eR32G32Sfloat, 0)
      .addVertexInputAttribute(1, 0, vk::Format::eR32G32B32Sfloat, 8)
      .addPushConstantRange(64, 0, vk::ShaderStageFlagBits::eVertex)
      .build();
  // Three corners of 20 bytes each, two position floats and then three colour floats, all green.
  const float triangle[15] = {-1, -1, 0, 1, 0, 1, -1, 0, 1, 0, 0, 1, 0, 1, 0};
  BufferHandle vertices = r().bufferManager->allocate(sizeof(triangle), vk::BufferUsageFlagBits::eVertexBuffer, true);
  vertices.update(triangle, sizeof(triangle), 0);
  const uint16_t indices[3] = {0, 1, 2};
  BufferHandle indexBuffer = r().bufferManager->allocate(sizeof(indices), vk::BufferUsageFlagBits::eIndexBuffer, false);
  indexBuffer.update(indices, sizeof(indices), 0);
  std::vector<std::shared_ptr<BufferAccess const>> views{vertices.access(3, 20, 0)};
  auto indexView = indexBuffer.access(3, 2, 0);

  r().descriptorManager->pool("pool:test", 1, {{vk::DescriptorType::eCombinedImageSampler, 1}});
  DescriptorSetHandle set = r().descriptorManager->allocate("pool:test", "layout:shadow_map");
  set.writeImage(r().shadowMap.imageId, "sampler:shadow_map", 0);

  auto draw = [&](Context& context) {
    context.setPipeline("pipeline:color");
    context.pushModelConstant(glm::mat4(1.0f));
    context.addBuffers(views);
    context.draw(1);
    context.addBuffers(views);
    context.setIndices(indexView);
    context.draw(2);
  };
  // Whatever the first frames create belongs to the baseline and does not count as growth.
  for (int i = 0; i < 50; ++i) gpu->geometryFrame(draw);
  const Counts before = counts();
  for (int i = 0; i < 4000; ++i) {
    // The frame's colour changes each frame; the triangle's vertex colour is rewritten too.
    r().clearColor = glm::vec4(static_cast<float>(i % 10) / 10.0f, 0.0f, 0.0f, 1.0f);
    const float green = static_cast<float>(i % 7) / 7.0f;
    // Byte 12 is the first corner's green: 8 bytes of position, then 4 of red.
    vertices.update(&green, sizeof(float), 12);
    gpu->geometryFrame(draw);
    ASSERT_EQ(r().drawStats.drawCalls, 2u) << "frame " << i;
    // One instance from the first draw and two from the indexed one, counted per frame: a running
    // total would fail at the second frame.
    ASSERT_EQ(r().drawStats.instances, 3u) << "frame " << i;
  }
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(r().swapchainRebuilds, 0u);  // lavapipe's figure: its unchanged surface asks for none
  // The triangle (green, its first corner rewritten) over the last clear colour (red).
  const FrameCapture& frame = gpu->capture(draw);
  const Rgba inside = pixelAt(frame, 32, 4);
  EXPECT_EQ(inside.r, 0);
  EXPECT_GT(inside.g, 100);
  EXPECT_EQ(inside.b, 0);
  // The last i is 3999, and 3999 % 10 = 9 gives a red of 0.9. This pixel lies at the lower left,
  // outside the triangle.
  EXPECT_NEAR(pixelAt(frame, 2, 44).r, srgbByte(0.9f), 1);
}

}  // namespace
