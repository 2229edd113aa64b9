// Drawing through the Context on the real device: pipelines built from run-time compiled
// GLSL, vertex and index views, pushed constants, descriptor sets of uniform and storage
// views, and the draw statistics; every result is read back from the presented image.
#include <cstring>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "tests/render/GpuHarness.h"
#include "tests/render/Shaders.h"

namespace {

struct Vertex {
  float x, y;
  float r, g, b;
};

const vk::ShaderStageFlagBits kVertexStage = vk::ShaderStageFlagBits::eVertex;
const vk::ShaderStageFlagBits kFragmentStage = vk::ShaderStageFlagBits::eFragment;

class DrawTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(r().shaderManager->addGLSLShader("color/vert.glsl", kColorVertex, kVertexStage));
    ASSERT_TRUE(r().shaderManager->addGLSLShader("color/frag.glsl", kColorFragment, kFragmentStage));
    r().pipelineManager->construct("pipeline:color")
        .setDefaults()
        .addShaders(ShaderConfig{"color/vert.glsl", "color/frag.glsl", "", "", "", ""})
        .addVertexInputBinding(0, sizeof(Vertex), vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32Sfloat, 0)
        .addVertexInputAttribute(1, 0, vk::Format::eR32G32B32Sfloat, 8)
        .addPushConstantRange(64, 0, kVertexStage)
        .build();
  }

  std::shared_ptr<BufferAccess const> vertices(const std::vector<Vertex>& data) {
    const uint32_t size = static_cast<uint32_t>(data.size() * sizeof(Vertex));
    BufferHandle buffer = r().bufferManager->allocate(size, vk::BufferUsageFlagBits::eVertexBuffer, false);
    buffer.update(data.data(), size, 0);
    return buffer.access(static_cast<uint32_t>(data.size()), sizeof(Vertex), 0);
  }

  static std::vector<Vertex> quad(float x0, float x1, float r, float g, float b) {
    return {{x0, -1, r, g, b}, {x1, -1, r, g, b}, {x1, 1, r, g, b}, {x0, 1, r, g, b}};
  }
};

TEST_F(DrawTest, TriangleWithPushedModelMatrix) {
  auto view = vertices({{-0.25f, -0.5f, 1, 0, 0}, {0.25f, -0.5f, 1, 0, 0}, {0.0f, 0.5f, 1, 0, 0}});
  std::vector<std::shared_ptr<BufferAccess const>> views{view};
  const glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 0.0f));
  const FrameCapture& frame = gpu->capture([&](Context& context) {
    context.setPipeline("pipeline:color");
    context.pushModelConstant(model);
    context.addBuffers(views);
    context.draw(1);
  });
  // Moved right by a quarter of the width: the centre is clear, three quarters is red.
  const Rgba centre = pixelAt(frame, width / 2, height / 2);
  EXPECT_NEAR(centre.r, srgbByte(0.01f), 1);
  const Rgba moved = pixelAt(frame, width * 3 / 4, height / 2);
  EXPECT_EQ(moved.r, 255);
  EXPECT_EQ(moved.g, 0);
  EXPECT_EQ(moved.b, 0);
  EXPECT_EQ(r().drawStats.drawCalls, 1u);
  EXPECT_EQ(r().drawStats.vertices, 3u);
  EXPECT_EQ(r().drawStats.instances, 1u);
}

// The frame record counts what the frame recorded and that it was submitted and presented;
// a new frame starts it again.
TEST_F(DrawTest, TheFrameRecordCountsWhatTheFrameRecorded) {
  auto view = vertices({{-0.25f, -0.5f, 1, 0, 0}, {0.25f, -0.5f, 1, 0, 0}, {0.0f, 0.5f, 1, 0, 0}});
  std::vector<std::shared_ptr<BufferAccess const>> views{view};
  auto twoDraws = [&](Context& context) {
    context.setPipeline("pipeline:color");
    context.pushModelConstant(glm::mat4(1.0f));
    context.addBuffers(views);
    context.draw(1);
    context.addBuffers(views);
    context.draw(2);
  };
  gpu->geometryFrame(twoDraws);
  const FrameRecord first = r().frameRecord;
  gpu->geometryFrame(twoDraws);
  const FrameRecord& record = r().frameRecord;
  EXPECT_EQ(record.pipelineBinds, 1u);
  EXPECT_EQ(record.pushes, 1u);
  EXPECT_EQ(record.vertexBufferBinds, 2u);
  EXPECT_EQ(record.indexBufferBinds, 0u);
  EXPECT_EQ(record.descriptorSetBinds, 0u);
  // The shadow map's two transitions, the colour and depth images' and the one to present.
  EXPECT_EQ(record.barriers, 5u);
  EXPECT_EQ(record.queries, 0u);
  EXPECT_EQ(record.submits, 1u);
  // Held back or not, the second frame's end presents one frame, and the record has the time
  // that presentation took; a frame that presents nothing (the first, when it is held back)
  // has none.
  EXPECT_EQ(record.presents, 1u);
  EXPECT_GT(record.presentMs, 0.0);
  EXPECT_EQ(first.presentMs > 0.0, first.presents > 0) << first.presents << " presents";
  gpu->frame();
  EXPECT_EQ(r().frameRecord.pipelineBinds, 0u);
  EXPECT_EQ(r().frameRecord.vertexBufferBinds, 0u);
}

// A software device gets a pass that draws many triangles in parts (a timestamp written
// after enough of them starts its rasterizer on what came before); the picture is the same.
TEST_F(DrawTest, ManyTrianglesReachASoftwareDeviceInParts) {
  auto view = vertices({{-0.25f, -0.5f, 1, 0, 0}, {0.25f, -0.5f, 1, 0, 0}, {0.0f, 0.5f, 1, 0, 0}});
  std::vector<std::shared_ptr<BufferAccess const>> views{view};
  const FrameCapture& frame = gpu->capture([&](Context& context) {
    context.setPipeline("pipeline:color");
    context.pushModelConstant(glm::mat4(1.0f));
    context.addBuffers(views);
    context.draw(10000);  // the same triangle 10,000 times: not enough yet
    context.addBuffers(views);
    context.draw(10000, 5);
    context.addBuffers(views);
    context.draw(30000);
  });
  const bool software = r().physicalDevice.getProperties().deviceType == vk::PhysicalDeviceType::eCpu;
  // After the second draw (20,000 triangles) and after the third (30,000); lavapipe's figure, a
  // CPU device whose queue writes timestamps (one without them hands nothing over).
  EXPECT_EQ(r().frameRecord.queries, software ? 2u : 0u);
  const Rgba centre = pixelAt(frame, width / 2, height / 2);
  EXPECT_EQ(centre.r, 255);
  EXPECT_EQ(centre.g, 0);
  const Rgba corner = pixelAt(frame, 2, 2);
  EXPECT_NEAR(corner.r, srgbByte(0.01f), 1);
  EXPECT_EQ(r().drawStats.instances, 50000u);
}

TEST_F(DrawTest, SixteenAndThirtyTwoBitIndexViewsShareOneBuffer) {
  std::vector<Vertex> data = quad(-1.0f, 0.0f, 0, 1, 0);
  const std::vector<Vertex> right = quad(0.0f, 1.0f, 0, 0, 1);
  data.insert(data.end(), right.begin(), right.end());
  auto vertexView = vertices(data);

  const uint16_t shortIndices[6] = {0, 1, 2, 2, 3, 0};
  const uint32_t longIndices[6] = {4, 5, 6, 6, 7, 4};
  BufferHandle indices = r().bufferManager->allocate(12 + 24, vk::BufferUsageFlagBits::eIndexBuffer, false);
  indices.update(shortIndices, sizeof(shortIndices), 0);
  indices.update(longIndices, sizeof(longIndices), 12);
  auto shortView = indices.access(6, 2, 0);
  auto longView = indices.access(6, 4, 12);

  std::vector<std::shared_ptr<BufferAccess const>> views{vertexView};
  const FrameCapture& frame = gpu->capture([&](Context& context) {
    context.setPipeline("pipeline:color");
    context.pushModelConstant(glm::mat4(1.0f));
    context.addBuffers(views);
    context.setIndices(shortView);
    EXPECT_EQ(context.indexType, vk::IndexType::eUint16);
    context.draw(1);
    EXPECT_FALSE(context.indexBuffer);
    EXPECT_TRUE(context.vertexBuffers.empty());
    context.addBuffers(views);
    context.setIndices(longView);
    EXPECT_EQ(context.indexType, vk::IndexType::eUint32);
    EXPECT_EQ(context.indexOffset, 12u);
    context.draw(2);
  });
  const Rgba left = pixelAt(frame, width / 4, height / 2);
  EXPECT_EQ(left.g, 255);
  EXPECT_EQ(left.b, 0);
  const Rgba rightPixel = pixelAt(frame, width * 3 / 4, height / 2);
  EXPECT_EQ(rightPixel.g, 0);
  EXPECT_EQ(rightPixel.b, 255);
  // The vertices statistic takes the vertex count, not the index count.
  EXPECT_EQ(r().drawStats.drawCalls, 2u);
  EXPECT_EQ(r().drawStats.vertices, 16u);
  EXPECT_EQ(r().drawStats.instances, 3u);
}

TEST_F(DrawTest, DrawWithoutNewAddsRepeatsTheLastVertexCount) {
  auto view = vertices({{-1, -1, 1, 1, 0}, {1, -1, 1, 1, 0}, {0, 1, 1, 1, 0}});
  BufferHandle instance = r().bufferManager->allocate(64, vk::BufferUsageFlagBits::eVertexBuffer, false);
  std::vector<std::shared_ptr<BufferAccess const>> views{view};
  gpu->geometryFrame([&](Context& context) {
    context.setPipeline("pipeline:color");
    context.pushModelConstant(glm::mat4(1.0f));
    context.addBuffers(views);
    context.draw(1);
    context.draw(1);  // nothing new added: no bind, non-indexed, still 3 vertices
    // An instance buffer added after the attribute views makes the count 1.
    context.addBuffers(views);
    context.addBuffer(instance.id, 1, 0);
    EXPECT_EQ(context.vertexCount, 1u);
    EXPECT_EQ(context.vertexBuffers.size(), 2u);
    EXPECT_EQ(context.vertexOffsets.size(), 2u);
    context.vertexBuffers.clear();
    context.vertexOffsets.clear();
  });
  EXPECT_EQ(r().drawStats.drawCalls, 2u);
  EXPECT_EQ(r().drawStats.vertices, 6u);
}

TEST_F(DrawTest, UnknownNamesAndIdsThrowOutOfRange) {
  gpu->geometryFrame([&](Context& context) {
    EXPECT_THROW(context.setPipeline("pipeline:missing"), std::out_of_range);
    EXPECT_THROW(context.addBuffer(999, 3, 0), std::out_of_range);
    EXPECT_THROW(context.bindDescriptorSet(999, 0, {}), std::out_of_range);
    EXPECT_FALSE(context.pipeline);
  });
  PipelineBuilder builder = r().pipelineManager->construct("pipeline:broken");
  EXPECT_THROW(builder.addShader("missing.glsl", kVertexStage), std::out_of_range);
  EXPECT_THROW(builder.addDescriptorSetLayout("layout:missing"), std::out_of_range);
  EXPECT_THROW(r().pipelineManager->get("pipeline:broken"), std::out_of_range);
  EXPECT_FALSE(r().pipelineManager->has("pipeline:broken"));
}

// Colour = a + b + c of a uniform block at byte 256 of its buffer, plus a storage value,
// in two sets; with push constants reaching the fragment stage too.
const char* kDescriptorFragment = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
layout(set = 0, binding = 0) uniform Block { vec4 a; vec4 b; vec4 c; } block;
layout(set = 1, binding = 0) readonly buffer Extra { vec4 add; } extra;
layout(push_constant) uniform Push { mat4 model; vec4 scale; } push;
void main() { outColor = (block.a + block.b + block.c + extra.add) * push.scale; }
)";

class DescriptorDrawTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    DescriptorManager& d = *r().descriptorManager;
    d.pool("pool:test", 8, {{vk::DescriptorType::eUniformBuffer, 4}, {vk::DescriptorType::eStorageBuffer, 4}});
    d.layout("layout:test_block", {{0, vk::DescriptorType::eUniformBuffer, 1, kFragmentStage}});
    d.layout("layout:test_extra", {{0, vk::DescriptorType::eStorageBuffer, 1, kFragmentStage}});
    ASSERT_TRUE(r().shaderManager->addGLSLShader("full/vert.glsl", kFullscreenVertex, kVertexStage));
    ASSERT_TRUE(r().shaderManager->addGLSLShader("descriptor/frag.glsl", kDescriptorFragment, kFragmentStage));
    r().pipelineManager->construct("pipeline:descriptor")
        .setDefaults()
        .addShaders(ShaderConfig{"full/vert.glsl", "descriptor/frag.glsl", "", "", "", ""})
        .addDescriptorSetLayout("layout:test_block")
        .addDescriptorSetLayout("layout:test_extra")
        .addPushConstantRange(80, 0, kVertexStage | kFragmentStage)
        .build();

    std::vector<float> bytes(128, 1.0f);  // 512 bytes of ones; the view skips the first 256
    const float block[12] = {0.25f, 0, 0, 1, 0.25f, 0, 0, 0, 0, 0.5f, 0, 0};
    std::memcpy(&bytes[64], block, sizeof(block));
    BufferHandle uniform = r().bufferManager->allocate(512, vk::BufferUsageFlagBits::eUniformBuffer, true);
    uniform.update(bytes.data(), 512, 0);
    blockView = uniform.access(3, 16, 256);
    const float extra[4] = {0, 0, 0.25f, 0};
    BufferHandle storage = r().bufferManager->allocate(16, vk::BufferUsageFlagBits::eStorageBuffer, false);
    storage.update(extra, 16, 0);
    extraView = storage.access(1, 16, 0);
    dummy = r().bufferManager->allocate(16, vk::BufferUsageFlagBits::eVertexBuffer, false);

    sets = d.allocate("pool:test", std::vector<std::string>{"layout:test_block", "layout:test_extra"});
    ASSERT_EQ(sets.size(), 2u);
    sets[0].write(blockView, 0);
    sets[1].write(std::vector<std::shared_ptr<BufferAccess const>>{extraView}, 0);
  }

  void draw(Context& context, bool together, const std::string& pipeline = "pipeline:descriptor") {
    context.setPipeline(pipeline);
    if (together) {
      context.bindDescriptorSets({sets[0].id, sets[1].id}, 0);
    } else {
      context.bindDescriptorSet(sets[0].id, 0, {});
      context.bindDescriptorSet(sets[1].id, 1, {});
    }
    const glm::mat4 model(1.0f);
    const glm::vec4 scale(1.0f, 1.0f, 2.0f, 1.0f);
    context.pushModelConstant(model);
    context.pushConstants(&scale, sizeof(scale), 64);
    context.addBuffer(dummy.id, 3, 0);
    context.draw(1);
  }

  std::shared_ptr<BufferAccess const> blockView, extraView;
  BufferHandle dummy;
  std::vector<DescriptorSetHandle> sets;
};

TEST_F(DescriptorDrawTest, UniformAndStorageViewsReachTheFragmentShader) {
  for (bool together : {false, true}) {
    const FrameCapture& frame = gpu->capture([&](Context& context) { draw(context, together); });
    const Rgba p = pixelAt(frame, width / 2, height / 2);
    EXPECT_NEAR(p.r, srgbByte(0.5f), 1) << together;
    EXPECT_NEAR(p.g, srgbByte(0.5f), 1) << together;
    EXPECT_NEAR(p.b, srgbByte(0.5f), 1) << together;  // 0.25 from storage, doubled by the push
    EXPECT_EQ(p.a, 255);
  }
}

// What is bound already is not recorded again: a second name of the same state shares the
// pipeline and its layout, so its draw needs no new bind, sets or pushes; a pipeline of
// another layout gets them all again. The pictures show the kept sets and pushes in use.
TEST_F(DescriptorDrawTest, WhatIsBoundAlreadyIsNotRecordedAgain) {
  auto build = [&](const std::string& name, uint32_t pushBytes) {
    r().pipelineManager->construct(name)
        .setDefaults()
        .addShaders(ShaderConfig{"full/vert.glsl", "descriptor/frag.glsl", "", "", "", ""})
        .addDescriptorSetLayout("layout:test_block")
        .addDescriptorSetLayout("layout:test_extra")
        .addPushConstantRange(pushBytes, 0, kVertexStage | kFragmentStage)
        .build();
  };
  build("pipeline:descriptor:same", 80);
  build("pipeline:descriptor:own", 96);
  const FrameRecord& record = r().frameRecord;
  struct Case {
    const char* second;
    uint32_t pipelineBinds, setBinds, pushes;
  };
  for (const Case& c : {Case{"pipeline:descriptor", 1, 2, 2}, Case{"pipeline:descriptor:same", 1, 2, 2},
                        Case{"pipeline:descriptor:own", 2, 4, 4}}) {
    const FrameCapture& frame = gpu->capture([&](Context& context) {
      draw(context, false);
      draw(context, true, c.second);
    });
    const Rgba p = pixelAt(frame, width / 2, height / 2);
    EXPECT_NEAR(p.r, srgbByte(0.5f), 1) << c.second;
    EXPECT_NEAR(p.b, srgbByte(0.5f), 1) << c.second;
    EXPECT_EQ(record.pipelineBinds, c.pipelineBinds) << c.second;
    EXPECT_EQ(record.descriptorSetBinds, c.setBinds) << c.second;
    EXPECT_EQ(record.pushes, c.pushes) << c.second;
  }
}

}  // namespace
