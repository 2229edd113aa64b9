// The shadow pass on the real device: a depth-only pipeline with dynamic depth bias draws
// into the 2048 x 2048 shadow map, and the geometry pass samples the map back through
// "layout:shadow_map" and "sampler:shadow_map".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "tests/render/DepthPipeline.h"
#include "tests/render/GpuHarness.h"
#include "tests/render/Shaders.h"
#include "tests/render/TestDevice.h"

namespace {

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
    ASSERT_TRUE(shaders.addGLSLShader("shadow/vert.glsl", kClipPositionVertex, vk::ShaderStageFlagBits::eVertex));
    ASSERT_TRUE(shaders.addGLSLShader("full/vert.glsl", kFullscreenVertex, vk::ShaderStageFlagBits::eVertex));
    ASSERT_TRUE(shaders.addGLSLShader("sample/frag.glsl", kSampleFragment, vk::ShaderStageFlagBits::eFragment));
    depthOnly(r().pipelineManager->construct("pipeline:test_shadow"))
        .addShaders(ShaderConfig{"shadow/vert.glsl", "", "", "", "", ""})
        .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
        .setDepthBias(true, 0.0f, 0.0f, 0.0f)
        .setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor, vk::DynamicState::eDepthBias})
        .build();
    r().pipelineManager->construct("pipeline:test_sample")
        .setDefaults()
        .addShaders(ShaderConfig{"full/vert.glsl", "sample/frag.glsl", "", "", "", ""})
        .addDescriptorSetLayout("layout:shadow_map")
        .build();

    planeBuffer = r().bufferManager->allocate(sizeof(kPlane), vk::BufferUsageFlagBits::eVertexBuffer, false);
    writePlane(0);
    planeView = planeBuffer.access(3, 12, 0);

    r().descriptorManager->pool("pool:test", 2, {{vk::DescriptorType::eCombinedImageSampler, 2}});
    set = r().descriptorManager->allocate("pool:test", "layout:shadow_map");
    set.writeImage(r().shadowMap.imageId, "sampler:shadow_map", 0);
  }

  // The plane's corners, starting at corner `turn`: the same triangle from other bytes.
  void writePlane(int turn) {
    float turned[9];
    for (int corner = 0; corner < 3; ++corner) std::memcpy(turned + 3 * corner, kPlane + 3 * ((corner + turn) % 3), 12);
    r().waitIdle();  // no frame in flight reads the buffer any more
    planeBuffer.update(turned, sizeof turned, 0);
    planeTurn = turn;
  }

  // A frame that draws the plane (its corners from corner `turn` on) into the shadow map, or
  // nothing, and shows the map.
  const FrameCapture& run(bool drawPlane, int turn = 0) {
    if (drawPlane && turn != planeTurn) writePlane(turn);
    return gpu->capture(
        [&](Context& context) {
          if (!drawPlane) return;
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

  // A plane whose depth rises from 0 to 1 over the leftmost 256 texels: z = 4 (x + 1).
  static constexpr float kPlane[9] = {-1, -1, 0, -1, 3, 0, -0.75f, -1, 1};
  BufferHandle planeBuffer;
  int planeTurn = 0;
  std::shared_ptr<BufferAccess const> planeView;
  DescriptorSetHandle set;
};

TEST_F(ShadowTest, DepthWithSlopeBiasIsSampledBack) {
  const FrameCapture& frame = run(true);
  // A map whose format cannot be filtered linearly is read texel by texel: a sample may then
  // be off by half a texel's rise of the plane (1/512) as well.
  const bool nearest = r().imageManager->getSampler("sampler:shadow_map").magFilter == vk::Filter::eNearest;
  const float tolerance = 0.0015f + (nearest ? 1.0f / 512.0f : 0.0f);
  for (uint32_t y : {height / 4, height / 2, height * 3 / 4}) {
    for (uint32_t x : {width / 8, width / 2, width * 7 / 8}) {
      const Rgba p = pixelAt(frame, x, y);
      // (depth - plane) = (red - 0.25) / 64: the slope bias of 2 x 1/256, and not 0.
      EXPECT_NEAR((linearOf(p.r) - 0.25f) / 64.0f, 2.0f / 256.0f, tolerance) << x << "," << y;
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

// A frame that draws what the frame before it drew lets the next frames keep the map: they
// draw into it only when what they draw differs (the map is then cleared first), also when
// only the bytes of a buffer it draws from differ. Kept or drawn again, the picture is the
// one the draws describe.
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
    int turn;    // the plane's corners written from this one on
    bool kept;   // on a device with conditional rendering
    bool drawn;  // the plane's depth is in the map, else the clear depth
  };
  const Step steps[] = {
      {true, 0, false, true},    // the first frame draws
      {true, 0, false, true},    // the same draw again: drawn, and now steady
      {true, 0, true, true},     // kept
      {true, 0, true, true},     // kept
      {false, 0, false, false},  // nothing drawn: cleared under the condition
      {true, 1, false, true},    // drawn again
      {true, 1, false, true},    // steady
      {true, 2, false, true},    // other bytes of the same plane: drawn again
      {true, 2, false, true},   {true, 2, true, true},
  };
  int index = 0;
  for (const Step& step : steps) {
    const FrameCapture& frame = run(step.plane, step.turn);
    EXPECT_EQ(r().frameRecord.shadowMapKept, keeps && step.kept) << "frame " << index;
    if (step.drawn) {
      EXPECT_NEAR(biasOf(frame), 2.0f / 256.0f, 0.0015f) << "frame " << index;
    } else {
      EXPECT_TRUE(cleared(frame)) << "frame " << index;
    }
    ++index;
  }
}

// A shadow draw from every kind of binding: positions per vertex, a lift per instance (two
// instances drawn from the second), 16-bit indices and a scale in a storage buffer of set 0.
const char* kReadsVertex = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in float lift;
layout(std430, set = 0, binding = 0) readonly buffer Scale { float scale; } s;
void main() { gl_Position = vec4(position.xy, clamp(position.z * s.scale + lift, 0.0, 1.0), 1.0); }
)";

class ShadowReadsTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(r().shaderManager->addGLSLShader("reads/vert.glsl", kReadsVertex, vk::ShaderStageFlagBits::eVertex));
    r().descriptorManager->layout(
        "layout:test_reads",
        {vk::DescriptorSetLayoutBinding(0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eVertex)});
    depthOnly(r().pipelineManager->construct("pipeline:test_reads"))
        .addShaders(ShaderConfig{"reads/vert.glsl", "", "", "", "", ""})
        .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
        .addVertexInputBinding(1, 4, vk::VertexInputRate::eInstance)
        .addVertexInputAttribute(1, 1, vk::Format::eR32Sfloat, 0)
        .addDescriptorSetLayout("layout:test_reads")
        .setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor})
        .build();
    r().descriptorManager->pool("pool:test_reads", 2, {{vk::DescriptorType::eStorageBuffer, 2}});
    for (int i = 0; i < 2; ++i) {
      positions[i] = make(vk::BufferUsageFlagBits::eVertexBuffer, kPositions, sizeof kPositions);
      scales[i] = make(vk::BufferUsageFlagBits::eStorageBuffer, &kScale, sizeof kScale);
      sets[i] = r().descriptorManager->allocate("pool:test_reads", "layout:test_reads");
      sets[i].write(scales[i].access(1, 4, 0), 0);
    }
    lifts = make(vk::BufferUsageFlagBits::eVertexBuffer, kLifts, sizeof kLifts);
    indices = make(vk::BufferUsageFlagBits::eIndexBuffer, kIndices, sizeof kIndices);
    unbound = make(vk::BufferUsageFlagBits::eVertexBuffer, kLifts, sizeof kLifts);
    indexView = indices.access(3, 2, 0);
  }

  BufferHandle make(vk::BufferUsageFlagBits usage, const void* bytes, uint32_t size) {
    BufferHandle buffer = r().bufferManager->allocate(size, usage, false);
    buffer.update(bytes, size, 0);
    return buffer;
  }

  // Every buffer back to its first bytes, and the first copies bound.
  void reset() {
    r().waitIdle();
    for (int i = 0; i < 2; ++i) {
      positions[i].update(kPositions, sizeof kPositions, 0);
      scales[i].update(&kScale, sizeof kScale, 0);
    }
    lifts.update(kLifts, sizeof kLifts, 0);
    indices.update(kIndices, sizeof kIndices, 0);
    unbound.update(kLifts, sizeof kLifts, 0);
    copy = 0;
    setCopy = 0;
  }

  void frame(const std::function<void()>& afterTheDraw = {}) {
    gpu->frame(
        [&](Context& context) {
          context.setPipeline("pipeline:test_reads");
          context.bindDescriptorSet(sets[setCopy].id, 0, {});
          context.addBuffer(positions[copy].id, 3, 0);
          context.addBuffer(lifts.id, 1, 0);
          if (indexed) {
            context.setIndices(indexView);
          } else {
            context.vertexCount = 4;  // one vertex beyond the count the stream was added with
          }
          context.draw(2, 1);
        },
        [&](Context&) {
          if (afterTheDraw) afterTheDraw();
        });
  }

  // Four positions of which the draw's stream takes three; four lifts of which it draws the
  // second and the third.
  static constexpr float kPositions[12] = {-1, -1, 0.5f, 3, -1, 0.5f, -1, 3, 0.5f, 0, 0, 0};
  static constexpr float kLifts[4] = {0.0f, 0.1f, 0.2f, 0.0f};
  static constexpr uint16_t kIndices[3] = {0, 1, 2};
  static constexpr float kScale = 1.0f;
  BufferHandle positions[2], scales[2], lifts, indices, unbound;
  DescriptorSetHandle sets[2];
  std::shared_ptr<BufferAccess const> indexView;
  int copy = 0;
  int setCopy = 0;
  bool indexed = true;
};

// The map is kept while every range a shadow draw reads holds the same bytes, wherever they
// are kept, and drawn again when any of them changes, also by a write after the draw was
// recorded (what counts is what the device will read); bytes the draw does not read change
// nothing.
TEST_F(ShadowReadsTest, TheMapFollowsTheContentOfEveryRangeTheDrawReads) {
  if (!r().keepsUnchangedShadowMaps()) GTEST_SKIP() << "the device cannot keep a shadow map";
  const float other = 0.25f;
  const uint16_t turned[3] = {1, 2, 0};
  struct Case {
    const char* what;
    std::function<void()> change;
    bool afterTheDraw;
    bool drawn;
    bool indexed = true;
  };
  const Case cases[] = {
      {"positions rewritten with other bytes", [&] { positions[0].update(&other, 4, 8); }, false, true},
      {"positions rewritten with the same bytes", [&] { positions[0].update(kPositions, sizeof kPositions, 0); }, false,
       false},
      {"the same positions in another buffer", [&] { copy = 1; }, false, false},
      {"a position past the stream's count", [&] { positions[0].update(&other, 4, 36); }, false, false},
      {"without indices, a position drawn past the stream's count", [&] { positions[0].update(&other, 4, 36); }, false,
       true, false},
      {"the lift of a drawn instance", [&] { lifts.update(&other, 4, 8); }, false, true},
      {"the lift of an instance not drawn", [&] { lifts.update(&other, 4, 12); }, false, false},
      {"the indices", [&] { indices.update(turned, sizeof turned, 0); }, false, true},
      {"the set's buffer", [&] { scales[0].update(&other, 4, 0); }, false, true},
      {"another set holding the same bytes", [&] { setCopy = 1; }, false, false},
      {"the set's buffer after the draw", [&] { scales[0].update(&other, 4, 0); }, true, true},
      {"a buffer the draw does not bind", [&] { unbound.update(&other, 4, 4); }, false, false},
  };
  for (const Case& c : cases) {
    reset();
    indexed = c.indexed;
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_TRUE(r().frameRecord.shadowMapKept) << c.what << ": steady before the change";
    if (c.afterTheDraw) {
      frame([&] {
        r().waitIdle();
        c.change();
      });
    } else {
      r().waitIdle();
      c.change();
      frame();
    }
    EXPECT_EQ(r().frameRecord.shadowMapKept, !c.drawn) << c.what;
  }
}

// The map's depth at its centre, as red: what a shadow draw left there.
const char* kCentreDepthFragment = R"(#version 450
layout(location = 0) out vec4 outColor;
layout(set = 0, binding = 0) uniform sampler2D shadowMap;
void main() { outColor = vec4(textureLod(shadowMap, vec2(0.5), 0.0).r, 0.0, 0.0, 1.0); }
)";

// A triangle over the whole map at a depth of as many quarters as its specialization
// constant says.
const char* kQuarterDepthVertex = R"(#version 450
layout(constant_id = 0) const int quarters = 1;
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position.xy, 0.25 * float(quarters), 1.0); }
)";

// One depth-only pipeline, "pipeline:test_note", drawing a triangle over the whole map (its
// corners run clockwise on screen), with the cull mode and front face as dynamic state; each
// frame draws it with the settings a test gives and reads the map's depth back.
class ShadowNoteTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ShaderManager& shaders = *r().shaderManager;
    ASSERT_TRUE(shaders.addGLSLShader("quarter/vert.glsl", kQuarterDepthVertex, vk::ShaderStageFlagBits::eVertex));
    ASSERT_TRUE(shaders.addGLSLShader("full/vert.glsl", kFullscreenVertex, vk::ShaderStageFlagBits::eVertex));
    ASSERT_TRUE(shaders.addGLSLShader("centre/frag.glsl", kCentreDepthFragment, vk::ShaderStageFlagBits::eFragment));
    build(1);
    r().pipelineManager->construct("pipeline:test_centre")
        .setDefaults()
        .addShaders(ShaderConfig{"full/vert.glsl", "centre/frag.glsl", "", "", "", ""})
        .addDescriptorSetLayout("layout:shadow_map")
        .build();
    const float triangle[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
    triangleBuffer = r().bufferManager->allocate(sizeof triangle, vk::BufferUsageFlagBits::eVertexBuffer, false);
    triangleBuffer.update(triangle, sizeof triangle, 0);
    r().descriptorManager->pool("pool:test", 1, {{vk::DescriptorType::eCombinedImageSampler, 1}});
    set = r().descriptorManager->allocate("pool:test", "layout:shadow_map");
    set.writeImage(r().shadowMap.imageId, "sampler:shadow_map", 0);
  }

  // Builds (again) the pipeline that draws at `quarters` quarters of the depth range.
  void build(int quarters) {
    depthOnly(r().pipelineManager->construct("pipeline:test_note"))
        .addShaders(ShaderConfig{"quarter/vert.glsl", "", "", "", "", ""})
        .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
        .setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor, vk::DynamicState::eCullMode,
                          vk::DynamicState::eFrontFace})
        .setSpecialization(vk::ShaderStageFlagBits::eVertex, {quarters})
        .build();
  }

  // A frame that draws the triangle with these faces culled and this front face; the map's
  // depth at its centre (1 where nothing was drawn).
  float frame(vk::CullModeFlags cull, vk::FrontFace front) {
    const FrameCapture& shot = gpu->capture(
        [&](Context& context) {
          context.setPipeline("pipeline:test_note");
          context.setCullMode(cull);
          context.setFrontFace(front);
          context.addBuffer(triangleBuffer.id, 3, 0);
          context.draw(1);
        },
        [&](Context& context) {
          context.setPipeline("pipeline:test_centre");
          context.bindDescriptorSet(set.id, 0, {});
          context.vertexCount = 3;
          context.draw(1);
        });
    return linearOf(pixelAt(shot, width / 2, height / 2).r);
  }

  BufferHandle triangleBuffer;
  DescriptorSetHandle set;
};

// Two frames whose shadow draws differ only by the cull mode or only by the front face draw
// different maps: the kept map follows both.
TEST_F(ShadowNoteTest, TheMapFollowsTheCullModeAndTheFrontFace) {
  if (!r().keepsUnchangedShadowMaps()) GTEST_SKIP() << "the device cannot keep a shadow map";
  const auto none = vk::CullModeFlagBits::eNone, back = vk::CullModeFlagBits::eBack;
  const auto clockwise = vk::FrontFace::eClockwise, counterClockwise = vk::FrontFace::eCounterClockwise;
  struct Step {
    vk::CullModeFlags cull;
    vk::FrontFace front;
    bool kept;
    float depth;
  };
  const Step steps[] = {
      {none, counterClockwise, false, 0.25f}, {none, counterClockwise, false, 0.25f},
      {none, counterClockwise, true, 0.25f},
      {back, counterClockwise, false, 1.0f},  // the cull mode alone differs: culled as turned away
      {back, counterClockwise, false, 1.0f},  {back, counterClockwise, true, 1.0f},
      {back, clockwise, false, 0.25f},  // the front face alone differs: drawn as turned towards
      {back, clockwise, false, 0.25f},        {back, clockwise, true, 0.25f},
  };
  int index = 0;
  for (const Step& step : steps) {
    const float depth = frame(step.cull, step.front);
    EXPECT_EQ(r().frameRecord.shadowMapKept, step.kept) << "frame " << index;
    EXPECT_NEAR(depth, step.depth, 0.01f) << "frame " << index;
    ++index;
  }
}

// The same where a pipeline made after another was destroyed gets the destroyed one's handle,
// as a driver may hand it out again: here every time, by construction, as the tests' own layer
// hands out pipeline handles (TestDevice.h), and the validation layer passes them on rather
// than its own (which are never handed out twice).
class ShadowRecycledHandlesTest : public ShadowNoteTest {
 protected:
  void SetUp() override {
    device = std::make_unique<TestDevice>(DeviceShortfalls{.recycledPipelineHandles = true});
    const char* before = std::getenv("VK_LAYER_DISABLES");
    const std::string kept = before ? before : "";
    setenv("VK_LAYER_DISABLES", "VK_VALIDATION_FEATURE_DISABLE_UNIQUE_HANDLES_EXT", 1);
    ShadowNoteTest::SetUp();
    if (before) {
      setenv("VK_LAYER_DISABLES", kept.c_str(), 1);
    } else {
      unsetenv("VK_LAYER_DISABLES");
    }
  }
  std::unique_ptr<TestDevice> device;
};

// A name built again, twice between two frames, makes a pipeline that draws elsewhere with the
// handle of the one the map was drawn with: the map is drawn again with it.
TEST_F(ShadowRecycledHandlesTest, APipelineBuiltAgainWithTheOldHandleDrawsTheMapAgain) {
  if (!r().keepsUnchangedShadowMaps()) GTEST_SKIP() << "the device cannot keep a shadow map";
  const auto none = vk::CullModeFlagBits::eNone;
  const auto front = vk::FrontFace::eCounterClockwise;
  int quarters = 1;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 3; ++i) frame(none, front);
    ASSERT_TRUE(r().frameRecord.shadowMapKept);
    const vk::Pipeline before = r().pipelineManager->get("pipeline:test_note").pipeline;
    const uint64_t serial = r().pipelineManager->get("pipeline:test_note").serial;
    r().waitIdle();  // no frame in flight uses the pipeline
    build(2);        // made while the one drawn with lives, which then goes
    quarters = 4 - quarters;
    build(quarters);  // takes the handle of the one drawn with
    ASSERT_EQ(r().pipelineManager->get("pipeline:test_note").pipeline, before) << "the handle was not handed out again";
    EXPECT_NE(r().pipelineManager->get("pipeline:test_note").serial, serial);
    EXPECT_NEAR(frame(none, front), 0.25f * static_cast<float>(quarters), 0.01f);
    EXPECT_FALSE(r().frameRecord.shadowMapKept);
  }
}

}  // namespace
