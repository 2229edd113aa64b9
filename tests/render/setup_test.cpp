// The renderer on the real device: construction (device lines, objects made, validation
// counted), the clear colour of the geometry pass read back, the frame slots, and the device
// and format choices on devices that lack what lavapipe has (through the tests' own layer).
#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "tests/render/GpuHarness.h"
#include "tests/render/Shaders.h"
#include "tests/render/TestDevice.h"

namespace {

bool listsMutableFormat(const vk::raii::PhysicalDevice& device) {
  const std::vector<vk::ExtensionProperties> extensions = device.enumerateDeviceExtensionProperties();
  return std::any_of(extensions.begin(), extensions.end(), [](const vk::ExtensionProperties& e) {
    return std::string_view(e.extensionName.data()) == VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME;
  });
}

// What the decision table chooses for the renderer's device and surface as they are now.
SwapchainFormat tableChoice(Renderer& renderer) {
  return chooseSwapchainFormat(renderer.physicalDevice.getSurfaceFormatsKHR(*renderer.surface),
                               listsMutableFormat(renderer.physicalDevice));
}

}  // namespace

TEST(RendererSetup, PrintsExaminedDevicesAndTheOneUsed) {
  CapturedStdout captured;
  std::string out;
  std::string usedName;
  uint32_t usedId = 0;
  {
    GpuHarness gpu;
    out = captured.take();
    const vk::PhysicalDeviceProperties properties = (*gpu.renderer->physicalDevice).getProperties();
    usedName = properties.deviceName.data();
    usedId = properties.deviceID;
    gpu.renderer.reset();
    EXPECT_NO_VALIDATION_MESSAGES(gpu);
  }
  EXPECT_THAT(usedName, testing::HasSubstr("llvmpipe")) << "the tests' device is lavapipe";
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

  // As the decision table chooses for the surface at hand, and the pipelines with it.
  const SwapchainFormat choice = tableChoice(r());
  EXPECT_EQ(r().swapchainFormat, choice.surface.format);
  EXPECT_EQ(r().drawFormat, choice.view);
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
  // Lavapipe's figure: its X11 surface calls an unchanged swapchain neither suboptimal nor out
  // of date (another driver may ask for a rebuild, which restarts the slots).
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

namespace {

// Red: half the shadow map's depth near its centre (cleared to 1.0, as a frame without shadow
// draws leaves it), green a quarter, in linear colour.
const char* kHalfDepthFragment = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
layout(set = 0, binding = 0) uniform sampler2D shadowMap;
void main() { outColor = vec4(0.5 * texture(shadowMap, uv * 0.01 + 0.5).r, 0.25, 0.0, 1.0); }
)";

// Draws a frame with a full-screen triangle of a pipeline made for the renderer's colour
// format, which samples the shadow map through "sampler:shadow_map", and reads the centre.
Rgba drawThroughTheShadowMap(GpuHarness& gpu) {
  Renderer& r = *gpu.renderer;
  // The validation layer judges a sampler's filtering by the view's format at a draw only
  // through a binding that is not partially bound (as "layout:shadow_map"'s is).
  r.descriptorManager->layout("layout:test_sampled",
                              {vk::DescriptorSetLayoutBinding(0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                              vk::ShaderStageFlagBits::eFragment)});
  EXPECT_TRUE(r.shaderManager->addGLSLShader("full/vert.glsl", kFullscreenVertex, vk::ShaderStageFlagBits::eVertex));
  EXPECT_TRUE(r.shaderManager->addGLSLShader("half/frag.glsl", kHalfDepthFragment, vk::ShaderStageFlagBits::eFragment));
  r.pipelineManager->construct("pipeline:test_half")
      .setDefaults()
      .addShaders(ShaderConfig{"full/vert.glsl", "half/frag.glsl", "", "", "", ""})
      .addDescriptorSetLayout("layout:test_sampled")
      .build();
  r.descriptorManager->pool("pool:test", 1, {{vk::DescriptorType::eCombinedImageSampler, 1}});
  const DescriptorSetHandle set = r.descriptorManager->allocate("pool:test", "layout:test_sampled");
  set.writeImage(r.shadowMap.imageId, "sampler:shadow_map", 0);
  const FrameCapture& frame = gpu.capture([&](Context& context) {
    context.setPipeline("pipeline:test_half");
    context.bindDescriptorSet(set.id, 0, {});
    context.vertexCount = 3;
    context.draw(1);
  });
  EXPECT_EQ(frame.format, static_cast<int>(r.swapchainFormat));
  return pixelAt(frame, frame.width / 2, frame.height / 2);
}

}  // namespace

// The swapchain's formats and the shadow map's filtering on lavapipe as it is and on devices
// that lack what it has: each as the decision tables choose for the surface and the device,
// the pipelines made for the format the images are drawn in, colours stored sRGB-encoded
// wherever the device can, and not one validation message (the validation layer sees the
// device as the renderer does). Lavapipe's X11 surface offers B8G8R8A8_SRGB and B8G8R8A8_UNORM.
TEST(RendererDeviceChoices, FormatsAndFilteringFollowTheDeviceAndTheSurface) {
  constexpr vk::Format kSrgb = vk::Format::eB8G8R8A8Srgb, kUnorm = vk::Format::eB8G8R8A8Unorm;
  constexpr vk::Filter kLinear = vk::Filter::eLinear, kNearest = vk::Filter::eNearest;
  const DeviceShortfalls noSrgbSurface{.surfaceFormatsLeftOut = {kSrgb}};
  const DeviceShortfalls noSrgbSurfaceNorViews{.surfaceFormatsLeftOut = {kSrgb},
                                               .extensionsLeftOut = {VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME}};
  const DeviceShortfalls unfilteredDepth{.unfilteredFormats = {vk::Format::eD32Sfloat}};
  struct Case {
    const char* what;
    DeviceShortfalls shortfalls;
    vk::Format images;  // the swapchain's
    vk::Format drawn;   // its views' and the pipelines'
    bool encoded;
    vk::Filter shadowFilter;
  };
  const Case cases[] = {
      {"lavapipe as it is", {}, kSrgb, kSrgb, true, kLinear},
      {"a surface without B8G8R8A8_SRGB: sRGB views", noSrgbSurface, kUnorm, kSrgb, true, kLinear},
      {"... on a device without them: unencoded", noSrgbSurfaceNorViews, kUnorm, kUnorm, false, kLinear},
      {"a depth format without linear filtering", unfilteredDepth, kSrgb, kSrgb, true, kNearest},
  };
  const std::string darker =
      "The window's surface offers no sRGB format: colours are drawn darker than they should be\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDevice device(c.shortfalls);
    CapturedStdout captured;
    std::unique_ptr<GpuHarness> gpu;
    try {
      gpu = std::make_unique<GpuHarness>();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    const std::string out = captured.take();
    if (!gpu) continue;
    Renderer& r = *gpu->renderer;
    EXPECT_EQ(r.swapchainFormat, c.images);
    EXPECT_EQ(r.drawFormat, c.drawn);
    EXPECT_EQ(r.pipelineManager->colorFormat, c.drawn);
    EXPECT_EQ(tableChoice(r), (SwapchainFormat{{c.images, vk::ColorSpaceKHR::eSrgbNonlinear}, c.drawn, c.encoded}));
    EXPECT_EQ(out.find(darker) != std::string::npos, !c.encoded) << out;
    EXPECT_EQ(r.imageManager->getSampler("sampler:shadow_map").magFilter, c.shadowFilter);
    EXPECT_EQ(r.imageManager->getSampler("sampler:shadow_map").minFilter, c.shadowFilter);

    const Rgba p = drawThroughTheShadowMap(*gpu);
    EXPECT_NEAR(p.r, c.encoded ? srgbByte(0.5f) : 128, 1);
    EXPECT_NEAR(p.g, c.encoded ? srgbByte(0.25f) : 64, 1);
    r.waitIdle();
    gpu->renderer.reset();
    EXPECT_NO_VALIDATION_MESSAGES(*gpu);
  }
}

// A device of Vulkan 1.2 (lavapipe saying so) is refused, with what it lacks named.
TEST(RendererDeviceChoices, ADeviceOfAnEarlierVulkanIsRefusedByName) {
  TestDevice device({.apiVersion = "1.2"});
  CapturedStdout captured;
  std::string thrown;
  try {
    GpuHarness gpu;
  } catch (const std::runtime_error& error) {
    thrown = error.what();
  }
  const std::string out = captured.take();
  EXPECT_THAT(thrown, testing::MatchesRegex(
                          "Can't find a suitable device: llvmpipe[^;]* lacks Vulkan 1\\.3 \\(it has 1\\.2\\)"))
      << out;
}
