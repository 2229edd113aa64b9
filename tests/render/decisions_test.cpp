// The renderer's pure decisions, from the tables of the swapchain, the frame road's
// barriers and the Context's pushes, and the pipeline builder's state (no device needed
// until build).
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/PipelineManager.h"
#include "engine/render/RenderDecisions.h"

using F = vk::Format;
using CS = vk::ColorSpaceKHR;
using PM = vk::PresentModeKHR;

TEST(SwapchainFormat, PrefersSrgbBgraInTheSrgbColourSpaceElseTakesTheFirst) {
  struct Case {
    std::vector<vk::SurfaceFormatKHR> formats;
    vk::SurfaceFormatKHR expected;
  };
  const Case cases[] = {
      {{{F::eB8G8R8A8Srgb, CS::eSrgbNonlinear}}, {F::eB8G8R8A8Srgb, CS::eSrgbNonlinear}},
      {{{F::eB8G8R8A8Unorm, CS::eSrgbNonlinear}, {F::eB8G8R8A8Srgb, CS::eSrgbNonlinear}},
       {F::eB8G8R8A8Srgb, CS::eSrgbNonlinear}},
      // The right format in another colour space does not count.
      {{{F::eR8G8B8A8Unorm, CS::eSrgbNonlinear}, {F::eB8G8R8A8Srgb, CS::eExtendedSrgbLinearEXT}},
       {F::eR8G8B8A8Unorm, CS::eSrgbNonlinear}},
      {{{F::eA2B10G10R10UnormPack32, CS::eHdr10St2084EXT}}, {F::eA2B10G10R10UnormPack32, CS::eHdr10St2084EXT}},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseSwapchainFormat(c.formats), c.expected);
}

TEST(SwapchainFormat, EmptyListIsRefused) {
  try {
    chooseSwapchainFormat({});
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No surface formats available");
  }
}

TEST(PresentMode, FirstOfMailboxOrImmediateElseFifo) {
  struct Case {
    std::vector<PM> modes;
    PM expected;
  };
  const Case cases[] = {
      {{PM::eImmediate, PM::eMailbox, PM::eFifo}, PM::eImmediate},
      {{PM::eFifo, PM::eMailbox}, PM::eMailbox},
      {{PM::eFifo}, PM::eFifo},
      {{PM::eFifoRelaxed, PM::eFifo}, PM::eFifo},
      {{}, PM::eFifo},
      // What lavapipe reports here.
      {{PM::eImmediate, PM::eMailbox, PM::eFifo, PM::eFifoRelaxed}, PM::eImmediate},
  };
  for (const Case& c : cases) EXPECT_EQ(choosePresentMode(c.modes), c.expected);
}

TEST(SwapchainExtent, CurrentExtentWinsElseTheWindowSizeIsClamped) {
  vk::SurfaceCapabilitiesKHR caps;
  caps.minImageExtent = vk::Extent2D(200, 200);
  caps.maxImageExtent = vk::Extent2D(4096, 4096);
  caps.currentExtent = vk::Extent2D(1280, 720);
  EXPECT_EQ(chooseSwapchainExtent(caps, 5000, 100), vk::Extent2D(1280, 720));

  caps.currentExtent = vk::Extent2D(0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(chooseSwapchainExtent(caps, 5000, 100), vk::Extent2D(4096, 200));
  EXPECT_EQ(chooseSwapchainExtent(caps, 800, 600), vk::Extent2D(800, 600));
  EXPECT_EQ(chooseSwapchainExtent(caps, 0, 0), vk::Extent2D(200, 200));
}

TEST(SwapchainImageCount, OneAboveTheMinimumWithinTheMaximum) {
  vk::SurfaceCapabilitiesKHR caps;
  caps.minImageCount = 2;
  caps.maxImageCount = 0;  // no limit
  EXPECT_EQ(chooseImageCount(caps), 3u);
  caps.maxImageCount = 8;
  EXPECT_EQ(chooseImageCount(caps), 3u);
  caps.maxImageCount = 2;
  EXPECT_EQ(chooseImageCount(caps), 2u);
}

TEST(LayoutTransition, TableOfTheFrameRoad) {
  using L = vk::ImageLayout;
  using S = vk::PipelineStageFlagBits;
  using A = vk::AccessFlagBits;
  const vk::PipelineStageFlags tests = S::eEarlyFragmentTests | S::eLateFragmentTests;
  const vk::AccessFlags depth = A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite;
  struct Case {
    L from, to;
    LayoutTransition expected;
  };
  const Case cases[] = {
      {L::eUndefined, L::eColorAttachmentOptimal,
       {S::eColorAttachmentOutput, {}, S::eColorAttachmentOutput, A::eColorAttachmentWrite}},
      {L::ePresentSrcKHR, L::eColorAttachmentOptimal,
       {S::eColorAttachmentOutput, {}, S::eColorAttachmentOutput, A::eColorAttachmentWrite}},
      // Waits for the earlier frame's depth writes and shadow-map reads of the same image.
      {L::eUndefined, L::eDepthAttachmentOptimal,
       {tests | S::eFragmentShader, A::eDepthStencilAttachmentWrite, tests, depth}},
      {L::eColorAttachmentOptimal, L::ePresentSrcKHR,
       {S::eColorAttachmentOutput, A::eColorAttachmentWrite, S::eBottomOfPipe, {}}},
      // Depth writes finish in the late fragment tests too.
      {L::eDepthAttachmentOptimal, L::eShaderReadOnlyOptimal, {tests, depth, S::eFragmentShader, A::eShaderRead}},
  };
  for (const Case& c : cases) {
    const LayoutTransition t = layoutTransition(c.from, c.to);
    EXPECT_EQ(t.srcStage, c.expected.srcStage) << vk::to_string(c.from) << " -> " << vk::to_string(c.to);
    EXPECT_EQ(t.srcAccess, c.expected.srcAccess) << vk::to_string(c.from) << " -> " << vk::to_string(c.to);
    EXPECT_EQ(t.dstStage, c.expected.dstStage) << vk::to_string(c.from) << " -> " << vk::to_string(c.to);
    EXPECT_EQ(t.dstAccess, c.expected.dstAccess) << vk::to_string(c.from) << " -> " << vk::to_string(c.to);
  }
}

TEST(LayoutTransition, PairsOutsideTheTableAreRefused) {
  using L = vk::ImageLayout;
  const std::pair<L, L> refused[] = {
      {L::ePresentSrcKHR, L::eDepthAttachmentOptimal},
      {L::eShaderReadOnlyOptimal, L::eDepthAttachmentOptimal},
      {L::eColorAttachmentOptimal, L::eShaderReadOnlyOptimal},
      {L::eUndefined, L::eShaderReadOnlyOptimal},
      {L::eUndefined, L::eTransferDstOptimal},
  };
  for (auto [from, to] : refused) {
    try {
      layoutTransition(from, to);
      ADD_FAILURE() << vk::to_string(from) << " -> " << vk::to_string(to) << " accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Unsupported layout transition");
    }
  }
}

TEST(PushConstantStages, VertexAlwaysPlusEveryOverlappingRange) {
  using St = vk::ShaderStageFlagBits;
  const vk::ShaderStageFlags vf = St::eVertex | St::eFragment;
  struct Case {
    std::vector<vk::PushConstantRange> ranges;
    uint32_t size, offset;
    vk::ShaderStageFlags expected;
  };
  const Case cases[] = {
      {{{vf, 0, 68}}, 64, 0, vf},
      {{{St::eVertex, 0, 64}}, 64, 0, St::eVertex},
      {{}, 64, 0, St::eVertex},
      // Ranges that only touch the pushed bytes do not overlap them.
      {{{St::eFragment, 64, 16}}, 64, 0, St::eVertex},
      {{{St::eFragment, 64, 16}}, 4, 64, vf},
      {{{St::eVertex, 0, 64}, {St::eFragment, 64, 16}}, 80, 0, vf},
      {{{St::eTessellationEvaluation, 60, 8}}, 64, 0, St::eVertex | St::eTessellationEvaluation},
  };
  for (const Case& c : cases) EXPECT_EQ(pushConstantStages(c.ranges, c.size, c.offset), c.expected);
}

class PipelineBuilderStateTest : public ::testing::Test {
 protected:
  PipelineManager manager{nullptr, nullptr, nullptr};
  PipelineBuilder builder = manager.construct("pipeline:test");
  PipelineBuilderState& s = builder.state;
};

TEST_F(PipelineBuilderStateTest, FreshStateIsZeroedWithOneSample) {
  EXPECT_EQ(builder.name, "pipeline:test");
  EXPECT_EQ(builder.manager, &manager);
  EXPECT_TRUE(s.colorAttachmentFormats.empty());
  EXPECT_EQ(s.depthAttachmentFormat, vk::Format::eUndefined);
  EXPECT_EQ(s.inputAssemblyInfo.topology, vk::PrimitiveTopology::ePointList);
  EXPECT_EQ(s.rasterizationInfo.lineWidth, 0.0f);
  EXPECT_EQ(s.rasterizationInfo.frontFace, vk::FrontFace::eCounterClockwise);
  EXPECT_EQ(s.depthStencilInfo.depthCompareOp, vk::CompareOp::eNever);
  EXPECT_EQ(s.multisampleInfo.rasterizationSamples, vk::SampleCountFlagBits::e1);
  EXPECT_FALSE(s.colorBlendAttachment.colorWriteMask);
  EXPECT_TRUE(s.dynamicStates.empty());
}

TEST_F(PipelineBuilderStateTest, DefaultsAppendSoTwiceGivesTwoOfEach) {
  builder.setDefaults();
  EXPECT_EQ(s.colorAttachmentFormats, std::vector<vk::Format>{vk::Format::eB8G8R8A8Srgb});
  EXPECT_EQ(s.depthAttachmentFormat, vk::Format::eD32Sfloat);
  EXPECT_EQ(s.inputAssemblyInfo.topology, vk::PrimitiveTopology::eTriangleList);
  EXPECT_EQ(s.rasterizationInfo.frontFace, vk::FrontFace::eClockwise);
  EXPECT_EQ(s.rasterizationInfo.lineWidth, 1.0f);
  EXPECT_EQ(s.depthStencilInfo.depthCompareOp, vk::CompareOp::eLessOrEqual);
  EXPECT_FALSE(s.depthStencilInfo.depthTestEnable);
  EXPECT_EQ(s.depthStencilInfo.front.compareOp, vk::CompareOp::eAlways);
  EXPECT_EQ(s.colorBlendAttachment.srcColorBlendFactor, vk::BlendFactor::eSrcAlpha);
  EXPECT_EQ(s.colorBlendAttachment.dstColorBlendFactor, vk::BlendFactor::eOneMinusSrcAlpha);
  EXPECT_EQ(s.colorBlendAttachment.colorWriteMask,
            vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG | vk::ColorComponentFlagBits::eB |
                vk::ColorComponentFlagBits::eA);
  builder.setDefaults();
  EXPECT_EQ(s.colorAttachmentFormats.size(), 2u);
  using D = vk::DynamicState;
  EXPECT_EQ(s.dynamicStates, (std::vector<D>{D::eViewport, D::eScissor, D::eViewport, D::eScissor}));
}

TEST_F(PipelineBuilderStateTest, DynamicStatesAppendInCallOrder) {
  using D = vk::DynamicState;
  builder.setDefaults().setDynamicState({D::eDepthBias});
  EXPECT_EQ(s.dynamicStates, (std::vector<D>{D::eViewport, D::eScissor, D::eDepthBias}));
}

TEST_F(PipelineBuilderStateTest, ColourBlendResetsAlphaBlend) {
  builder.setAlphaColorBlend(vk::BlendFactor::eSrcAlpha, vk::BlendFactor::eDstAlpha, vk::BlendOp::eMax);
  EXPECT_EQ(s.colorBlendAttachment.alphaBlendOp, vk::BlendOp::eMax);
  builder.setColorBlend(true, vk::ColorComponentFlagBits::eR, vk::BlendFactor::eOne, vk::BlendFactor::eOne,
                        vk::BlendOp::eAdd);
  EXPECT_EQ(s.colorBlendAttachment.srcAlphaBlendFactor, vk::BlendFactor::eOne);
  EXPECT_EQ(s.colorBlendAttachment.dstAlphaBlendFactor, vk::BlendFactor::eZero);
  EXPECT_EQ(s.colorBlendAttachment.alphaBlendOp, vk::BlendOp::eAdd);
  EXPECT_TRUE(s.colorBlendAttachment.blendEnable);
}

TEST_F(PipelineBuilderStateTest, DynamicViewportDropsTheStaticOneButNotTheReverse) {
  const vk::Viewport viewport(0, 0, 10, 10, 0, 1);
  const vk::Rect2D scissor({0, 0}, {10, 10});
  builder.setViewportState(viewport, scissor).setDynamicState({vk::DynamicState::eViewport});
  EXPECT_EQ(s.viewportInfo.pViewports, nullptr);
  EXPECT_EQ(s.viewportInfo.pScissors, nullptr);
  EXPECT_EQ(s.viewportInfo.viewportCount, 1u);

  PipelineBuilder other = manager.construct("pipeline:other");
  other.setDynamicState({vk::DynamicState::eViewport}).setViewportState(viewport, scissor);
  EXPECT_EQ(other.state.viewportInfo.pViewports, &other.state.viewport);
  EXPECT_EQ(other.state.viewport, viewport);
}

TEST_F(PipelineBuilderStateTest, RangesBindingsAndAttributesKeepCallOrder) {
  builder.addPushConstantRange(64, 0, vk::ShaderStageFlagBits::eVertex)
      .addPushConstantRange(16, 64, vk::ShaderStageFlagBits::eFragment)
      .addVertexInputBinding(0, 20, vk::VertexInputRate::eVertex)
      .addVertexInputBinding(1, 64, vk::VertexInputRate::eInstance)
      .addVertexInputAttribute(0, 0, vk::Format::eR32G32Sfloat, 0)
      .addVertexInputAttributes({{1, 0, vk::Format::eR32G32B32Sfloat, 8}, {2, 1, vk::Format::eR32Sfloat, 0}})
      .setTessellationState(4, {})
      .setDepthBias(true, 1.0f, 0.0f, 2.0f);
  ASSERT_EQ(s.pushConstantRanges.size(), 2u);
  // Size comes first in the call; the range stores {stages, offset, size}.
  EXPECT_EQ(s.pushConstantRanges[1], vk::PushConstantRange(vk::ShaderStageFlagBits::eFragment, 64, 16));
  ASSERT_EQ(s.vertexBindings.size(), 2u);
  EXPECT_EQ(s.vertexBindings[1].inputRate, vk::VertexInputRate::eInstance);
  ASSERT_EQ(s.vertexAttributes.size(), 3u);
  EXPECT_EQ(s.vertexAttributes[1].offset, 8u);
  EXPECT_EQ(s.vertexAttributes[2].binding, 1u);
  EXPECT_EQ(s.tessellationInfo.patchControlPoints, 4u);
  EXPECT_TRUE(s.rasterizationInfo.depthBiasEnable);
  EXPECT_EQ(s.rasterizationInfo.depthBiasSlopeFactor, 2.0f);
}
