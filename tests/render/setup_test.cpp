// The renderer on the real device: construction (device lines, objects made, validation
// counted), the clear colour of the geometry pass read back, and the frame slots.
#include <cstdio>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "tests/render/GpuHarness.h"

TEST(RendererSetup, PrintsExaminedDevicesAndTheOneUsed) {
  testing::internal::CaptureStdout();
  std::string out;
  std::string usedName;
  uint32_t usedId = 0;
  {
    GpuHarness gpu;
    out = testing::internal::GetCapturedStdout();
    const vk::PhysicalDeviceProperties properties = (*gpu.renderer->physicalDevice).getProperties();
    usedName = properties.deviceName.data();
    usedId = properties.deviceID;
    gpu.renderer.reset();
    EXPECT_NO_VALIDATION_MESSAGES(gpu);
  }
  EXPECT_THAT(usedName, testing::HasSubstr("llvmpipe"));
  // The list line carries the device ID, not the position in the list.
  const std::regex expected("^Available physical devices: \n(-?[0-9]+: [^\n]+\n)*" + std::to_string(usedId) + ": " +
                            std::regex_replace(usedName, std::regex(R"([()\[\].+*?^$\\|{}])"), R"(\$&)") +
                            "\n(-?[0-9]+: [^\n]+\n)*Using device: [^\n]+\n");
  EXPECT_TRUE(std::regex_search(out, expected)) << out;
  EXPECT_THAT(out, testing::HasSubstr("Using device: " + usedName + "\n"));
}

TEST(RendererSetup, ConstructorThatFailsPartWayReleasesWhatItBuilt) {
  WindowProperties properties{"render test", 64, 64, false};
  Window window(&properties);
  WindowSurface surface(window);
  // A window that already has an OpenGL context cannot get a Vulkan surface.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  GLFWwindow* glWindow = glfwCreateWindow(64, 64, "gl", nullptr, nullptr);
  glfwDefaultWindowHints();
  ASSERT_NE(glWindow, nullptr);
  GLFWwindow* own = window.handle;
  window.handle = glWindow;
  RendererDiagnostics diagnostics;
  testing::internal::CaptureStdout();  // GLFW reports the refusal too
  try {
    Renderer renderer(RendererCreateInfo{&surface, "The Quarnel", "Orbel", &diagnostics});
    ADD_FAILURE() << "constructed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Can't create surface");
  }
  testing::internal::GetCapturedStdout();
  window.handle = own;
  glfwDestroyWindow(glWindow);
  // The instance and its messenger went in order: nothing was reported left over.
  EXPECT_EQ(diagnostics.errors.load(), 0u) << diagnostics.messages.size();
  EXPECT_EQ(diagnostics.warnings.load(), 0u);
}

class RendererSetupTest : public GpuTest {};

TEST_F(RendererSetupTest, ConstructionMakesEveryFrameObject) {
  const size_t images = r().swapchain.getImages().size();
  ASSERT_GE(images, 2u);
  EXPECT_EQ(r().swapchainImageViews.size(), images);
  EXPECT_EQ(r().depthImages.size(), images);
  EXPECT_EQ(r().depthImageViews.size(), images);
  EXPECT_EQ(r().renderFinishedSemaphores.size(), images);
  EXPECT_EQ(r().imageAvailableSemaphores.size(), 2u);
  EXPECT_EQ(r().inFlightFences.size(), 2u);
  EXPECT_EQ(r().commandBuffers.size(), 2u);

  // lavapipe's X11 surface offers B8G8R8A8_SRGB: drawn as it is, and the pipelines with it.
  EXPECT_EQ(r().swapchainFormat, vk::Format::eB8G8R8A8Srgb);
  EXPECT_EQ(r().drawFormat, vk::Format::eB8G8R8A8Srgb);
  EXPECT_EQ(r().pipelineManager->colorFormat, r().drawFormat);
  EXPECT_EQ(r().swapchainExtent, vk::Extent2D(width, height));
  EXPECT_EQ(r().getSize(), vk::Extent2D(width, height));

  // Depth images first (ids 0..n-1), then the shadow map.
  for (size_t i = 0; i < images; ++i) EXPECT_EQ(r().depthImages[i].id, i);
  EXPECT_EQ(r().shadowMap.imageId, images);
  EXPECT_EQ(r().shadowMap.viewIndex, 0u);
  EXPECT_EQ(r().imageManager->imageCount(), images + 1);
  const Image& shadow = r().imageManager->getImage(r().shadowMap.imageId);
  EXPECT_EQ(shadow.width, 2048u);
  EXPECT_EQ(shadow.height, 2048u);
  EXPECT_TRUE(r().imageManager->hasSampler("sampler:shadow_map"));
  const vk::FormatFeatureFlags depthFeatures =
      r().physicalDevice.getFormatProperties(vk::Format::eD32Sfloat).optimalTilingFeatures;
  EXPECT_EQ(r().imageManager->getSampler("sampler:shadow_map").magFilter, depthFiltering(depthFeatures).filter);
  EXPECT_EQ(r().imageManager->getSampler("sampler:shadow_map").mipmapMode, depthFiltering(depthFeatures).mipmapMode);
  EXPECT_FALSE(r().imageManager->hasSampler("sampler:default"));
  EXPECT_TRUE(r().descriptorManager->hasLayout("layout:shadow_map"));
  EXPECT_EQ(r().descriptorManager->setCount(), 0u);
  EXPECT_EQ(r().bufferManager->bufferCount(), 0u);
  EXPECT_TRUE(r().shaderManager->shaders.empty());
  EXPECT_TRUE(r().pipelineManager->pipelines.empty());

  EXPECT_EQ(r().clearColor, glm::vec4(0.01f, 0.01f, 0.01f, 1.0f));
  EXPECT_EQ(r().drawStats.drawCalls, 0u);
  EXPECT_EQ(r().drawStats.vertices, 0u);
  EXPECT_EQ(r().drawStats.instances, 0u);
  EXPECT_EQ(r().frameIndex, 0u);
  EXPECT_EQ(r().imageIndex, 0u);
  EXPECT_FALSE(r().framebufferResized);
}

TEST_F(RendererSetupTest, ValidationMessagesAreCounted) {
  // A sampler asking for more anisotropy than the device allows is a validation error; the
  // counter must see it, or no other test could fail on one.
  vk::SamplerCreateInfo info;
  info.anisotropyEnable = VK_TRUE;
  info.maxAnisotropy = r().imageManager->deviceProperties.limits.maxSamplerAnisotropy * 4.0f;
  info.maxLod = 1.0f;
  { vk::raii::Sampler sampler(r().device, info); }
  EXPECT_GE(gpu->diagnostics.errors.load(), 1u);
  gpu->diagnostics.errors = 0;
  gpu->diagnostics.messages.clear();
}

TEST_F(RendererSetupTest, DefaultClearColourIsStoredSrgbEncoded) {
  const FrameCapture& frame = gpu->capture();
  ASSERT_EQ(frame.width, width);
  ASSERT_EQ(frame.height, height);
  const int expected = srgbByte(0.01f);  // 25 or 26, not the 3 a linear store would give
  for (auto [x, y] : {std::pair{0u, 0u}, {width / 2, height / 2}, {width - 1, height - 1}}) {
    const Rgba p = pixelAt(frame, x, y);
    EXPECT_NEAR(p.r, expected, 1);
    EXPECT_NEAR(p.g, expected, 1);
    EXPECT_NEAR(p.b, expected, 1);
    EXPECT_EQ(p.a, 255);
  }
}

TEST_F(RendererSetupTest, ClearColourChangeShowsInTheNextFrame) {
  gpu->frame();
  r().clearColor = glm::vec4(1.0f, 0.5f, 0.0f, 1.0f);
  const Rgba p = pixelAt(gpu->capture(), 10, 10);
  EXPECT_EQ(p.r, 255);
  EXPECT_NEAR(p.g, srgbByte(0.5f), 1);
  EXPECT_EQ(p.b, 0);
  r().clearColor = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
  const Rgba q = pixelAt(gpu->capture(), 10, 10);
  EXPECT_EQ(q.r, 0);
  EXPECT_EQ(q.b, 255);
}

TEST_F(RendererSetupTest, FrameSlotsAlternateAndStatisticsRestart) {
  std::vector<uint32_t> slots;
  for (int i = 0; i < 6; ++i) {
    gpu->frame();
    slots.push_back(r().frameIndex);
  }
  EXPECT_EQ(slots, (std::vector<uint32_t>{1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(r().swapchainRebuilds, 0u);
  r().drawStats = DrawStats{7, 7, 7};
  Context context = r().beginFrame();
  EXPECT_EQ(r().drawStats.drawCalls, 0u);
  EXPECT_EQ(context.renderer, &r());
  EXPECT_EQ(context.commandBuffer, &r().commandBuffers[r().frameIndex]);
  EXPECT_FALSE(context.pipeline);
  EXPECT_FALSE(context.indexBuffer);
  EXPECT_EQ(context.vertexCount, 0u);
  r().beginShadowPass();
  r().endShadowPass();
  r().beginGeometryPass();
  r().endGeometryPass();
  r().endFrame();
}

TEST_F(RendererSetupTest, EnginePoolsAreMadeOnce) {
  DescriptorManager& descriptors = *r().descriptorManager;
  EXPECT_FALSE(descriptors.hasPool("pool:default"));
  descriptors.pool("pool:default", 32, {{vk::DescriptorType::eUniformBuffer, 10}});
  EXPECT_TRUE(descriptors.hasPool("pool:default"));
  EXPECT_EQ(descriptors.pools.at("pool:default").maxSets, 32u);
  // Replacing an unused pool is allowed; one that gave out sets is refused.
  descriptors.pool("pool:default", 16, {{vk::DescriptorType::eCombinedImageSampler, 4}});
  EXPECT_EQ(descriptors.pools.at("pool:default").maxSets, 16u);
  descriptors.allocate("pool:default", "layout:shadow_map");
  EXPECT_THROW(descriptors.pool("pool:default", 8, {{vk::DescriptorType::eUniformBuffer, 1}}), std::logic_error);
}
