// The shadow pass on the real device: a depth-only pipeline with dynamic depth bias draws
// into the 2048 x 2048 shadow map, and the geometry pass samples the map back through
// "layout:shadow_map" and "sampler:shadow_map".
#include <gtest/gtest.h>

#include "tests/render/GpuHarness.h"
#include "tests/render/Shaders.h"

namespace {

// A plane whose depth rises from 0 to 1 over the leftmost 256 texels: z = 4 (x + 1).
const char* kShadowVertex = R"(#version 450
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position, 1.0); }
)";

// Red: the sampled depth minus the unbiased plane, scaled (0.25 without bias, 0.75 with the
// slope bias of 2 x 1/256); green: a sample outside the map; blue: a sample of the cleared
// part. The fixed-coordinate samples name their level: with anisotropic filtering, lavapipe
// returns 0 for implicit-level samples whose coordinates have no derivatives.
const char* kSampleFragment = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
layout(set = 0, binding = 0) uniform sampler2D shadowMap;
void main() {
  float u = uv.x * 0.05;
  float depth = texture(shadowMap, vec2(u, uv.y)).r;
  outColor = vec4(clamp((depth - 8.0 * u) * 64.0 + 0.25, 0.0, 1.0),
                  textureLod(shadowMap, vec2(1.5, 0.5), 0.0).r,
                  textureLod(shadowMap, vec2(0.9, 0.9), 0.0).r, 1.0);
}
)";

class ShadowTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ShaderManager& shaders = *r().shaderManager;
    ASSERT_TRUE(shaders.addGLSLShader("shadow/vert.glsl", kShadowVertex, vk::ShaderStageFlagBits::eVertex));
    ASSERT_TRUE(shaders.addGLSLShader("full/vert.glsl", kFullscreenVertex, vk::ShaderStageFlagBits::eVertex));
    ASSERT_TRUE(shaders.addGLSLShader("sample/frag.glsl", kSampleFragment, vk::ShaderStageFlagBits::eFragment));
    r().pipelineManager->construct("pipeline:test_shadow")
        .addShaders(ShaderConfig{"shadow/vert.glsl", "", "", "", "", ""})
        .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
        .setRenderingInfo({}, vk::Format::eD32Sfloat)
        .setInputAssembly(vk::PrimitiveTopology::eTriangleList, false)
        .setRasterizer(vk::PolygonMode::eFill, vk::CullModeFlagBits::eNone, vk::FrontFace::eClockwise, false, 1.0f)
        .setMultisampling(vk::SampleCountFlagBits::e1, false, 1.0f)
        .setDepthStencil(true, true, vk::CompareOp::eLessOrEqual)
        .setDepthBias(true, 0.0f, 0.0f, 0.0f)
        .setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor, vk::DynamicState::eDepthBias})
        .build();
    r().pipelineManager->construct("pipeline:test_sample")
        .setDefaults()
        .addShaders(ShaderConfig{"full/vert.glsl", "sample/frag.glsl", "", "", "", ""})
        .addDescriptorSetLayout("layout:shadow_map")
        .build();

    const float plane[9] = {-1, -1, 0, -1, 3, 0, -0.75f, -1, 1};
    BufferHandle vertices = r().bufferManager->allocate(sizeof(plane), vk::BufferUsageFlagBits::eVertexBuffer, false);
    vertices.update(plane, sizeof(plane), 0);
    planeView = vertices.access(3, 12, 0);

    r().descriptorManager->pool("pool:test", 2, {{vk::DescriptorType::eCombinedImageSampler, 2}});
    set = r().descriptorManager->allocate("pool:test", "layout:shadow_map");
    set.writeImage(r().shadowMap.imageId, "sampler:shadow_map", 0);
  }

  // `note`, when not 0, is noted as the shadow draw's input (as a system notes the contents
  // of the buffers its shadow draws read).
  const FrameCapture& run(bool drawPlane, uint32_t note = 0) {
    return gpu->capture(
        [&](Context& context) {
          if (!drawPlane) return;
          if (note != 0) context.noteShadowInput(&note, sizeof note);
          context.setPipeline("pipeline:test_shadow");
          std::vector<std::shared_ptr<BufferAccess const>> views{planeView};
          context.addBuffers(views);
          context.draw(1);
        },
        [&](Context& context) {
          context.setPipeline("pipeline:test_sample");
          context.bindDescriptorSet(set.id, 0, {});
          context.vertexCount = 3;
          context.draw(1);
        });
  }

  std::shared_ptr<BufferAccess const> planeView;
  DescriptorSetHandle set;
};

TEST_F(ShadowTest, DepthWithSlopeBiasIsSampledBack) {
  const FrameCapture& frame = run(true);
  for (uint32_t y : {height / 4, height / 2, height * 3 / 4}) {
    for (uint32_t x : {width / 8, width / 2, width * 7 / 8}) {
      const Rgba p = pixelAt(frame, x, y);
      // (depth - plane) = (red - 0.25) / 64: the slope bias of 2 x 1/256, and not 0.
      EXPECT_NEAR((linearOf(p.r) - 0.25f) / 64.0f, 2.0f / 256.0f, 0.0015f) << x << "," << y;
      EXPECT_EQ(p.g, 255) << "outside the map reads the white border";
      EXPECT_EQ(p.b, 255) << "the untouched part holds the clear depth 1.0";
    }
  }
}

TEST_F(ShadowTest, FrameWithoutShadowDrawsLeavesTheClearDepth) {
  run(true);
  const FrameCapture& frame = run(false);
  const Rgba p = pixelAt(frame, width / 2, height / 2);
  EXPECT_EQ(p.r, 255);  // depth 1.0 everywhere: far above the plane
  EXPECT_EQ(p.g, 255);
  EXPECT_EQ(p.b, 255);
}

// A frame that notes what the frame before it noted lets the next frames keep the map: they
// draw into it only when their own notes differ (the map is then cleared first). Kept or
// drawn again, the picture is the one the notes describe.
TEST_F(ShadowTest, TheMapIsKeptWhileTheShadowDrawsStayTheSame) {
  const bool keeps = r().keepsUnchangedShadowMaps();
  // lavapipe, on which the tests run, has conditional rendering: the keeping is tested there.
  if (r().physicalDevice.getProperties().deviceType == vk::PhysicalDeviceType::eCpu) {
    ASSERT_TRUE(keeps);
  }
  auto biasOf = [&](const FrameCapture& frame) {
    return (linearOf(pixelAt(frame, width / 2, height / 2).r) - 0.25f) / 64.0f;
  };
  auto cleared = [&](const FrameCapture& frame) { return pixelAt(frame, width / 2, height / 2).r == 255; };
  struct Step {
    bool plane;
    uint32_t note;
    bool kept;   // on a device with conditional rendering
    bool drawn;  // the plane's depth is in the map, else the clear depth
  };
  const Step steps[] = {
      {true, 1, false, true},    // the first frame draws
      {true, 1, false, true},    // the same notes again: drawn, and now steady
      {true, 1, true, true},     // kept
      {true, 1, true, true},     // kept
      {false, 0, false, false},  // nothing drawn: cleared under the condition
      {true, 2, false, true},    // drawn again
      {true, 2, false, true},    // steady
      {true, 3, false, true},    // another note, same draws: drawn again
      {true, 3, false, true},   {true, 3, true, true},
  };
  int index = 0;
  for (const Step& step : steps) {
    const FrameCapture& frame = run(step.plane, step.note);
    EXPECT_EQ(r().frameRecord.shadowMapKept, keeps && step.kept) << "frame " << index;
    if (step.drawn) {
      EXPECT_NEAR(biasOf(frame), 2.0f / 256.0f, 0.0015f) << "frame " << index;
    } else {
      EXPECT_TRUE(cleared(frame)) << "frame " << index;
    }
    ++index;
  }
}

}  // namespace
