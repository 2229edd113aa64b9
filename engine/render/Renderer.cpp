/*
 * Drives a window's frames through Vulkan: it sets up the device and swapchain, then per frame
 * waits for a slot, acquires an image, records a shadow and a geometry pass, submits and presents.
 * A frame runs tryBeginFrame, the passes between their begin and end calls, then endFrame. Two
 * indices run through it: `frameIndex` picks the slot's fence, command buffer and queries, and
 * `imageIndex` the acquired image with its depth image and finished semaphore. A resize or stale
 * swapchain only sets a flag or result, and recreateSwapchain does the rebuild once the device is
 * idle.
 */
#include "engine/render/Renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "engine/render/RenderDecisions.h"
#include "engine/render/SharedSets.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr uint32_t kShadowMapSize = 2048;
// Swapchains made for one frame, at most, when each is out of date at once.
constexpr uint32_t kAcquireAttempts = 16;
// Hand-overs within one frame at most (timestamp queries per frame slot), and the triangles
// drawn between two (how they were chosen: docs/performance.md).
constexpr uint32_t kHandOversPerFrame = 64;
constexpr uint64_t kHandOverTriangles = 15000;

// Appends the bytes exactly as they lie in memory, so padding inside a noted struct takes part in
// the later comparison. The early return means `bytes` is not touched when `size` is 0.
void noteBytes(std::vector<unsigned char>& notes, const void* bytes, size_t size) {
  if (size == 0) return;
  const auto* first = static_cast<const unsigned char*>(bytes);
  notes.insert(notes.end(), first, first + size);
}

// `user` is the RendererDiagnostics pointer that messengerInfo stored, so that object has to
// outlive the instance and the messenger.
VKAPI_ATTR VkBool32 VKAPI_CALL countMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                            VkDebugUtilsMessageTypeFlagsEXT types,
                                            const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  auto* diagnostics = static_cast<RendererDiagnostics*>(user);
  const bool error = severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Only validation warnings count: the loader's general ones (such as layers added from the
  // environment) and performance hints (an output a depth-only pipeline leaves unread) are
  // no fault.
  const bool warning = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) &&
                       (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT);
  if (error || warning) {
    diagnostics->record(error, data ? data->pMessage : nullptr);
    std::printf("%s: %s\n", error ? "Vulkan error" : "Vulkan warning", data && data->pMessage ? data->pMessage : "");
  }
  // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would make it fail.
  return VK_FALSE;
}

vk::DebugUtilsMessengerCreateInfoEXT messengerInfo(RendererDiagnostics* diagnostics) {
  using S = vk::DebugUtilsMessageSeverityFlagBitsEXT;
  using T = vk::DebugUtilsMessageTypeFlagBitsEXT;
  return vk::DebugUtilsMessengerCreateInfoEXT({}, S::eWarning | S::eError,
                                              T::eGeneral | T::eValidation | T::ePerformance, &countMessage,
                                              diagnostics);
}

}  // namespace

uint32_t findQueueFamilyIndex(vk::PhysicalDevice device, vk::SurfaceKHR surface, vk::QueueFlags flags, bool present) {
  std::function<bool(uint32_t)> canPresent;
  // The lambda holds references to the parameters, which is sound because chooseQueueFamily uses
  // it before this function returns. Without `present` the function stays empty and the surface is
  // not queried.
  if (present) canPresent = [&](uint32_t family) { return device.getSurfaceSupportKHR(family, surface) == VK_TRUE; };
  return chooseQueueFamily(device.getQueueFamilyProperties(), flags, canPresent);
}

namespace {

bool listsExtension(const std::vector<vk::ExtensionProperties>& extensions, const char* name) {
  return std::any_of(extensions.begin(), extensions.end(), [&](const vk::ExtensionProperties& e) {
    // Comparing through string_view compares the characters; `==` on the two raw pointers would
    // compare addresses.
    return std::string_view(e.extensionName.data()) == name;
  });
}

// What the device search judges of `device` (deviceShortcomings).
DeviceAbilities readAbilities(const vk::raii::PhysicalDevice& device, vk::SurfaceKHR surface) {
  const vk::PhysicalDeviceProperties properties = device.getProperties();
  DeviceAbilities abilities;
  abilities.name = properties.deviceName.data();
  abilities.type = properties.deviceType;
  abilities.apiVersion = properties.apiVersion;
  abilities.features = device.getFeatures();
  // The structures of 1.2 and 1.3 features may be asked only of a device that has them.
  if (properties.apiVersion >= VK_API_VERSION_1_3) {
    const auto chain = device.getFeatures2<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan12Features,
                                           vk::PhysicalDeviceVulkan13Features>();
    // On an older device these two fields keep their false defaults, which deviceShortcomings does
    // not report separately from the missing version.
    abilities.dynamicRendering = chain.get<vk::PhysicalDeviceVulkan13Features>().dynamicRendering == VK_TRUE;
    abilities.descriptorBindingPartiallyBound =
        chain.get<vk::PhysicalDeviceVulkan12Features>().descriptorBindingPartiallyBound == VK_TRUE;
  }
  abilities.swapchainExtension =
      listsExtension(device.enumerateDeviceExtensionProperties(), VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  abilities.maxBoundDescriptorSets = properties.limits.maxBoundDescriptorSets;
  // Optimal tiling is the one that counts, since createDepthImages and createShadowMap make their
  // images with it.
  abilities.depthFormatFeatures = device.getFormatProperties(kDepthFormat).optimalTilingFeatures;
  abilities.queueFamily = findQueueFamilyIndex(*device, surface, vk::QueueFlagBits::eGraphics, true);
  return abilities;
}

}  // namespace

// The order of the steps matters. The surface comes before the device, because the search asks
// which families can present to it. The image manager comes before the swapchain, whose depth
// images it creates, and the pipeline manager needs the `drawFormat` that createDevice settles.
// The shadow map needs both the image and the descriptor manager.
Renderer::Renderer(RendererCreateInfo info) : window(info.window), diagnostics(info.diagnostics) {
  framebufferSize = window->framebufferSize();
  createInstance(info.applicationName, info.engineName);
  createSurface();
  createDevice();
  const vk::PhysicalDevice physical = *physicalDevice;
  imageManager = std::make_unique<ImageManager>(&device, physical.getMemoryProperties(), physical.getProperties(),
                                                &commandPool, &queue);
  createSwapchain(vk::raii::SwapchainKHR(nullptr));
  createCommandBuffers();
  createSyncObjects();
  bufferManager = std::make_unique<BufferManager>(&device, physical.getMemoryProperties());
  shaderManager = std::make_unique<ShaderManager>(&device);
  descriptorManager = std::make_unique<DescriptorManager>(&device, bufferManager.get(), imageManager.get());
  pipelineManager =
      std::make_unique<PipelineManager>(&device, shaderManager.get(), descriptorManager.get(), drawFormat);
  createShadowMap();
  createShadowConditions();
}

Renderer::~Renderer() {
  try {
    if (*device) device.waitIdle();
  } catch (const vk::SystemError& error) {
    // A lost device cannot be waited for; release everything all the same.
    std::printf("waitIdle failed at shut-down: %s\n", error.what());
  }
  // After the wait nothing is in use on the device, so what frames gave up can go now instead of
  // waiting for later frames to collect it.
  releaseQueue.flush();
  // The managers are reset by hand while `device` still exists, whatever order the members are
  // declared in, since Vulkan objects must be destroyed before their device.
  bufferManager.reset();
  shaderManager.reset();
  descriptorManager.reset();
  pipelineManager.reset();
  imageManager.reset();
}

void Renderer::createInstance(const std::string& applicationName, const std::string& engineName) {
  vk::ApplicationInfo appInfo(applicationName.c_str(), 1, engineName.c_str(), 1, VK_API_VERSION_1_3);
  std::vector<const char*> extensions{VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
  for (const char* name : window->requiredInstanceExtensions()) extensions.push_back(name);

  vk::InstanceCreateInfo createInfo({}, &appInfo, {}, extensions);
  vk::DebugUtilsMessengerCreateInfoEXT debugInfo;
  if (diagnostics) {
    debugInfo = messengerInfo(diagnostics);
    // The messenger below can exist only once the instance does. Chaining the same settings here
    // covers messages raised while the instance itself is created and destroyed.
    createInfo.pNext = &debugInfo;
  }
  instance = vk::raii::Instance(context, createInfo);
  if (diagnostics) debugMessenger = vk::raii::DebugUtilsMessengerEXT(instance, messengerInfo(diagnostics));
}

void Renderer::createSurface() {
  const VkSurfaceKHR raw = window->createSurface(static_cast<VkInstance>(*instance));
  if (raw == VK_NULL_HANDLE) {
    throw std::runtime_error("Can't create surface");
  }
  // From here the RAII wrapper owns the raw handle and destroys it through `instance`.
  surface = vk::raii::SurfaceKHR(instance, raw);
}

void Renderer::createDevice() {
  std::printf("Available physical devices: \n");
  vk::raii::PhysicalDevices devices(instance);
  // The callback runs once per examined device, so the printed list ends where the search ends:
  // devices after the first usable discrete GPU do not appear in it.
  const DeviceChoice choice = chooseDevice(devices.size(), [&](size_t i) {
    const vk::PhysicalDeviceProperties properties = devices[i].getProperties();
    std::printf("%d: %s\n", static_cast<int>(properties.deviceID), properties.deviceName.data());
    return readAbilities(devices[i], *surface);
  });
  const uint32_t family = choice.queueFamily;
  physicalDevice = std::move(devices[choice.device]);
  std::printf("Using device: %s\n", (*physicalDevice).getProperties().deviceName.data());

  // A priority only ranks a device's queues against each other, and one queue is created.
  const float priority = 0.0f;
  vk::DeviceQueueCreateInfo queueInfo({}, family, 1, &priority);
  std::vector<const char*> extensions{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  const std::vector<vk::ExtensionProperties> available = physicalDevice.enumerateDeviceExtensionProperties();
  // The swapchain's format decides whether the device must draw its images through views of
  // another format, so it is chosen here, once for the renderer's life.
  formatChoice = chooseSwapchainFormat(physicalDevice.getSurfaceFormatsKHR(*surface),
                                       listsExtension(available, VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME));
  drawFormat = formatChoice.view;
  // The two formats differ only when chooseSwapchainFormat fell back to a UNORM format with an
  // sRGB view, and it does so only if this extension was listed. Enabling it here therefore cannot
  // name an absent extension.
  if (formatChoice.view != formatChoice.surface.format) {
    extensions.push_back(VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME);
  }
  if (!formatChoice.encoded) {
    std::printf("The window's surface offers no sRGB format: colours are drawn darker than they should be\n");
  }
  // Conditional rendering lets a shadow map that nothing changed stand (beginShadowPass).
  vk::PhysicalDeviceConditionalRenderingFeaturesEXT conditional;
  if (listsExtension(available, VK_EXT_CONDITIONAL_RENDERING_EXTENSION_NAME)) {
    vk::PhysicalDeviceConditionalRenderingFeaturesEXT offered;
    vk::PhysicalDeviceFeatures2 all;
    all.pNext = &offered;
    (*physicalDevice).getFeatures2(&all);
    // A listed extension is not enough: the feature bit has to be offered as well before it may be
    // enabled.
    shadowKeepingSupported = offered.conditionalRendering == VK_TRUE;
  }
  if (shadowKeepingSupported) {
    extensions.push_back(VK_EXT_CONDITIONAL_RENDERING_EXTENSION_NAME);
    conditional.conditionalRendering = VK_TRUE;
  }
  // chooseDevice accepted this device, so deviceShortcomings has already found the three features
  // set below; enabling a feature the device lacks would make device creation fail.
  vk::PhysicalDeviceFeatures features;
  features.tessellationShader = VK_TRUE;
  features.fillModeNonSolid = VK_TRUE;
  features.samplerAnisotropy = VK_TRUE;
  // Only benchmarks and tools read pipeline statistics; a device without them runs the same.
  pipelineStatisticsSupported = (*physicalDevice).getFeatures().pipelineStatisticsQuery == VK_TRUE;
  features.pipelineStatisticsQuery = pipelineStatisticsSupported ? VK_TRUE : VK_FALSE;
  vk::PhysicalDeviceDescriptorIndexingFeatures indexing;
  indexing.descriptorBindingPartiallyBound = VK_TRUE;
  // The feature structures form a chain: dynamic rendering points to indexing, which points to
  // conditional rendering when that is supported. They are locals and must stay alive until the
  // device has been created.
  indexing.pNext = shadowKeepingSupported ? &conditional : nullptr;
  vk::PhysicalDeviceDynamicRenderingFeatures dynamicRendering(VK_TRUE, &indexing);
  vk::DeviceCreateInfo createInfo({}, queueInfo, {}, extensions, &features);
  createInfo.pNext = &dynamicRendering;

  device = vk::raii::Device(physicalDevice, createInfo);
  const vk::PhysicalDeviceProperties chosen = (*physicalDevice).getProperties();
  deviceType = chosen.deviceType;
  // Hand-overs are written as timestamps, so besides a CPU device they need a queue family whose
  // timestamps have valid bits.
  handOverPasses = chosen.deviceType == vk::PhysicalDeviceType::eCpu &&
                   (*physicalDevice).getQueueFamilyProperties()[family].timestampValidBits > 0;
  queue = vk::raii::Queue(device, family, 0);
  // The reset flag is what allows tryBeginFrame to reset one slot's command buffer while others
  // from the same pool may still be executing.
  commandPool =
      vk::raii::CommandPool(device, vk::CommandPoolCreateInfo(vk::CommandPoolCreateFlagBits::eResetCommandBuffer, family));
}

void Renderer::createSwapchain(vk::raii::SwapchainKHR oldSwapchain) {
  // Has to run before extentChoice, which clamps to the `extentLimit` set by this call.
  const vk::SurfaceFormatKHR format = chooseFormatAndLimit();
  const SwapchainExtent choice = extentChoice();
  reportExtent(choice);
  if (choice.extent.width == 0 || choice.extent.height == 0) {
    // No swapchain or depth image of zero size may be made; recreateSwapchain never asks for
    // one, so only a window that opens without any area ends up here.
    if (!choice.limited) throw std::runtime_error("Can't create a swapchain without area");
    // Larger than the device can draw, on a surface that takes only the window's own size:
    // nothing is drawn (canDraw is false) until a resize brings the window within reach.
    extentFits = false;
    // With the flag raised, the next tryBeginFrame goes to recreateSwapchain before it touches the
    // swapchain, which does not exist yet.
    framebufferResized = true;
    return;
  }
  buildSwapchain(std::move(oldSwapchain), format, choice.extent);
}

vk::SurfaceFormatKHR Renderer::chooseFormatAndLimit() {
  // The pipelines are made for the format chosen with the device: a swapchain in another one
  // could not be drawn by them.
  const vk::SurfaceFormatKHR format = formatChoice.surface;
  const std::vector<vk::SurfaceFormatKHR> offered = physicalDevice.getSurfaceFormatsKHR(*surface);
  // The comparison covers the colour space as well as the format.
  if (std::find(offered.begin(), offered.end(), format) == offered.end()) {
    throw std::runtime_error("The window's surface no longer offers " + vk::to_string(format.format) +
                             ", the format the pipelines draw in");
  }
  const vk::PhysicalDevice physical = *physicalDevice;
  // The limits are asked per format and usage, since a format can allow less than the device's
  // general 2D image limit.
  const vk::Extent3D colourMax =
      physical
          .getImageFormatProperties(format.format, vk::ImageType::e2D, vk::ImageTiling::eOptimal,
                                    vk::ImageUsageFlagBits::eColorAttachment)
          .maxExtent;
  const vk::Extent3D depthMax =
      physical
          .getImageFormatProperties(kDepthFormat, vk::ImageType::e2D, vk::ImageTiling::eOptimal,
                                    vk::ImageUsageFlagBits::eDepthStencilAttachment)
          .maxExtent;
  extentLimit = deviceExtentLimit(physical.getProperties().limits, colourMax, depthMax);
  return format;
}

SwapchainExtent Renderer::extentChoice() {
  const FramebufferSize size = window->framebufferSize();
  return chooseSwapchainExtent(physicalDevice.getSurfaceCapabilitiesKHR(*surface), size.width, size.height,
                               extentLimit);
}

void Renderer::reportExtent(const SwapchainExtent& choice) {
  // Within the limit this is true even for a window without area; canDraw checks for that case
  // through `framebufferSize`.
  extentFits = !choice.limited || (choice.extent.width != 0 && choice.extent.height != 0);
  // Said once for each size asked and drawn, however many rebuilds follow.
  const bool same =
      reportedExtent.limited && choice.wanted == reportedExtent.wanted && choice.extent == reportedExtent.extent;
  if (choice.limited && !same) std::printf("%s", swapchainExtentMessage(choice, extentLimit).c_str());
  reportedExtent = choice;
}

// Runs at start-up or after recreateSwapchain has waited for the device. `oldSwapchain` is passed
// by value: it is handed to the driver as the one being replaced and destroyed when this function
// returns, after the new one exists.
void Renderer::buildSwapchain(vk::raii::SwapchainKHR oldSwapchain, vk::SurfaceFormatKHR format, vk::Extent2D extent) {
  swapchainFormat = format.format;
  swapchainExtent = extent;
  const vk::SurfaceCapabilitiesKHR capabilities = physicalDevice.getSurfaceCapabilitiesKHR(*surface);
  const vk::PresentModeKHR presentMode = choosePresentMode(physicalDevice.getSurfacePresentModesKHR(*surface));
  vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eColorAttachment;
  // Images can be copied from only if the swapchain was made with this usage, which is why
  // captureNextFrame insists on the same setting.
  if (diagnostics && diagnostics->colorReadback) usage |= vk::ImageUsageFlagBits::eTransferSrc;

  vk::SwapchainCreateInfoKHR createInfo({}, *surface, chooseImageCount(capabilities), swapchainFormat,
                                        format.colorSpace, swapchainExtent, 1, usage, vk::SharingMode::eExclusive, {},
                                        capabilities.currentTransform, vk::CompositeAlphaFlagBitsKHR::eOpaque,
                                        presentMode, VK_TRUE, *oldSwapchain);
  // Images of a UNORM format are drawn through views of its sRGB counterpart, which encode.
  const std::array<vk::Format, 2> viewFormats{swapchainFormat, drawFormat};
  const vk::ImageFormatListCreateInfo viewFormatList(viewFormats);
  if (drawFormat != swapchainFormat) {
    createInfo.flags = vk::SwapchainCreateFlagBitsKHR::eMutableFormat;
    createInfo.pNext = &viewFormatList;
  }
  swapchain = vk::raii::SwapchainKHR(device, createInfo);

  // chooseImageCount is only a minimum to the driver, which may make more images. Views, depth
  // images and semaphores therefore follow the number actually returned.
  const std::vector<vk::Image> images = swapchain.getImages();
  heldFramesSuit = ::holdsFramesBack(deviceType, images.size(), capabilities.minImageCount);
  holdBackPresent = heldFramesAllowed && heldFramesSuit;
  swapchainImageViews.clear();
  for (vk::Image image : images) {
    swapchainImageViews.emplace_back(
        device, vk::ImageViewCreateInfo({}, image, vk::ImageViewType::e2D, drawFormat, vk::ComponentMapping(),
                                        vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1)));
  }
  createDepthImages(images.size());
}

void Renderer::createDepthImages(size_t count) {
  // The old depth images must be out of use by now: recreateSwapchain has waited for the device,
  // and at start-up the list is empty.
  for (const ImageHandle& handle : depthImages) imageManager->destroyImage(handle.id);
  depthImages.clear();
  depthImageViews.clear();
  for (size_t i = 0; i < count; ++i) {
    const ImageHandle handle =
        imageManager->createImage(swapchainExtent.width, swapchainExtent.height, kDepthFormat,
                                  vk::ImageTiling::eOptimal, vk::ImageUsageFlagBits::eDepthStencilAttachment, 0, 1, 1);
    depthImages.push_back(handle);
    ImageView view;
    view.format = kDepthFormat;
    view.subresourceRange = vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1);
    depthImageViews.push_back(imageManager->createImageView(handle.id, std::move(view)));
  }
}

bool Renderer::surfaceHasArea() {
  const SwapchainExtent choice = extentChoice();
  return choice.extent.width != 0 && choice.extent.height != 0;
}

void Renderer::resize(uint32_t width, uint32_t height) {
  framebufferSize = {width, height};
  // Nothing is rebuilt here. The flag makes the next tryBeginFrame, or the endFrame of a frame
  // already begun, do it.
  framebufferResized = true;
  // Whether the new size can be drawn at all: the frame loop asks canDraw before each frame.
  if (width != 0 && height != 0) reportExtent(extentChoice());
}

bool Renderer::canDraw() const { return framebufferSize.width != 0 && framebufferSize.height != 0 && extentFits; }

bool Renderer::recreateSwapchain() {
  const vk::SurfaceFormatKHR format = chooseFormatAndLimit();
  const SwapchainExtent choice = extentChoice();
  reportExtent(choice);
  // A minimised window has no drawable area, and a window larger than the device can draw may
  // have none it can use: keep the old swapchain and the pending rebuild until it has one
  // again (the frame loop draws nothing meanwhile).
  if (choice.extent.width == 0 || choice.extent.height == 0) {
    framebufferResized = true;
    return false;
  }
  // The frame still held back goes to the old swapchain first; whatever presentation says of
  // it, the rebuild follows.
  presentHeldFrame();
  // Images, views and depth images about to be replaced may still be used by submitted frames, so
  // the device is drained first. The held frame has to go before this, while `swapchain` and its
  // semaphore are still the ones it was drawn with.
  device.waitIdle();
  // The old swapchain is kept in a local until buildSwapchain takes it, so the member is empty
  // rather than stale if the build throws.
  vk::raii::SwapchainKHR old = std::move(swapchain);
  swapchain = vk::raii::SwapchainKHR(nullptr);
  buildSwapchain(std::move(old), format, choice.extent);
  const size_t count = swapchainImageViews.size();
  // The number of images may have changed, and endFrame indexes these semaphores by image.
  renderFinishedSemaphores.clear();
  for (size_t i = 0; i < count; ++i) renderFinishedSemaphores.emplace_back(device, vk::SemaphoreCreateInfo());
  // Any slot would do after the wait, as no submitted frame is still running. Callers must read
  // `frameIndex` afresh after a rebuild.
  frameIndex = 0;
  framebufferResized = false;
  ++swapchainRebuilds;
  return true;
}

vk::Extent2D Renderer::getSize() { return extentChoice().extent; }

// While a rebuild is pending, the current swapchain still has the old size, so the answer is the
// extent the next rebuild would choose. It can be 0 x 0 when there is nothing to draw into.
vk::Extent2D Renderer::drawExtent() {
  if (!framebufferResized) return swapchainExtent;
  return extentChoice().extent;
}

// Turning this off does not strand a frame already held: endFrame begins its presenting with
// presentHeldFrame whatever the setting.
void Renderer::allowHeldFrames(bool allowed) {
  heldFramesAllowed = allowed;
  holdBackPresent = heldFramesAllowed && heldFramesSuit;
}

void Renderer::createCommandBuffers() {
  commandBuffers.clear();
  vk::raii::CommandBuffers buffers(
      device, vk::CommandBufferAllocateInfo(*commandPool, vk::CommandBufferLevel::ePrimary, kFramesInFlight));
  for (vk::raii::CommandBuffer& buffer : buffers) commandBuffers.push_back(std::move(buffer));
}

void Renderer::createSyncObjects() {
  const size_t count = swapchainImageViews.size();  // none while the window is too large to draw
  // These go by image and the others by slot. Which image comes is unknown until the acquire
  // returns, so the acquire semaphore cannot be picked by image; a finished semaphore is waited on
  // by the presentation of its image.
  for (size_t i = 0; i < count; ++i) renderFinishedSemaphores.emplace_back(device, vk::SemaphoreCreateInfo());
  for (uint32_t i = 0; i < kFramesInFlight; ++i) {
    imageAvailableSemaphores.emplace_back(device, vk::SemaphoreCreateInfo());
    // Created signalled, since a slot's first wait in tryBeginFrame has no earlier submission that
    // could signal the fence.
    inFlightFences.emplace_back(device, vk::FenceCreateInfo(vk::FenceCreateFlagBits::eSignaled));
  }
}

Context Renderer::beginFrame() {
  std::optional<Context> frame = tryBeginFrame();
  if (!frame) throw std::runtime_error("No swapchain image to draw into");
  return std::move(*frame);
}

// Returns nothing when there is no image to draw into, and then endFrame must not be called. The
// steps up to the acquire leave the slot's fence signalled, so a skipped frame can simply be tried
// again; the steps after it commit the slot to a submission.
std::optional<Context> Renderer::tryBeginFrame() {
  const Clock::time_point waitStart = Clock::now();
  if (device.waitForFences(*inFlightFences[frameIndex], VK_TRUE, UINT64_MAX) == vk::Result::eTimeout) {
    throw std::runtime_error("Failed to wait for frame fence!");
  }
  drawStats = DrawStats{};
  // Cleared before any rebuild below, so a held frame presented by that rebuild is counted in this
  // frame's record.
  frameRecord = FrameRecord{};
  frameRecord.fenceWaitMs = millisecondsSince(waitStart);
  // A resize reported by the last event poll: the old swapchain would only fail to acquire.
  // While none can be made, nothing is acquired from the stale one either.
  if (framebufferResized && !recreateSwapchain()) return std::nullopt;
  const Clock::time_point acquireStart = Clock::now();
  const bool acquired = acquireNextImage();
  frameRecord.acquireMs = millisecondsSince(acquireStart);
  // Skipped: the slot's fence stays signalled, and no frame number was taken, so that what
  // frames give up is still counted against frames that were submitted.
  if (!acquired) return std::nullopt;
  ++framesBegun;
  // The slot's fence is waited: what the frame kFramesInFlight back gave up is out of use.
  releaseQueue.collect(framesBegun);
  // Only now is this slot sure to submit, so only now may its fence be reset.
  device.resetFences(*inFlightFences[frameIndex]);
  vk::raii::CommandBuffer& commandBuffer = commandBuffers[frameIndex];
  commandBuffer.reset();
  commandBuffer.begin(vk::CommandBufferBeginInfo());
  // `measuring` is copied once per frame, so that calling measurePasses between the passes cannot
  // leave a query begun and not ended.
  frameMeasured = measuring;
  // A query must be reset before it is used again. Each slot owns two, one per pass: slot 1 resets
  // queries 2 and 3.
  if (frameMeasured) commandBuffer.resetQueryPool(*statisticsQueries, frameIndex * 2, 2);
  if (handOverPasses) {
    if (!*handOverQueries) {
      handOverQueries = vk::raii::QueryPool(
          device, vk::QueryPoolCreateInfo({}, vk::QueryType::eTimestamp, kFramesInFlight * kHandOversPerFrame));
    }
    // Each slot owns 64 consecutive queries, so slot 1 resets 64 to 127 and leaves those of other
    // frames in flight alone.
    commandBuffer.resetQueryPool(*handOverQueries, frameIndex * kHandOversPerFrame, kHandOversPerFrame);
    handOversUsed = 0;
    handOverWork = 0;
  }
  return Context(this, &commandBuffer);
}

bool Renderer::acquireNextImage() {
  for (uint32_t attempt = 0; attempt < kAcquireAttempts; ++attempt) {
    try {
      // `frameIndex` is read again on every attempt because recreateSwapchain sets it to 0. A
      // suboptimal result is accepted, as the image can still be drawn and presented; endFrame
      // rebuilds if presentation reports the same.
      const auto [result, index] = swapchain.acquireNextImage(UINT64_MAX, *imageAvailableSemaphores[frameIndex]);
      if (result == vk::Result::eTimeout || result == vk::Result::eNotReady) {
        throw std::runtime_error("Failed to acquireNextImageKHR");
      }
      imageIndex = index;
      return true;
    } catch (const vk::OutOfDateKHRError&) {
      // The surface changed under the swapchain: rebuild it and try again. When no swapchain
      // can be made for it now, the stale one is not asked again: the frame is skipped. The
      // slot's fence has not been reset yet, so nothing waits forever on it.
      if (!recreateSwapchain()) return false;
    }
  }
  // Each new swapchain was out of date at once: this frame is skipped, the next tries again.
  return false;
}

void Renderer::endFrame() {
  vk::raii::CommandBuffer& commandBuffer = commandBuffers[frameIndex];
  commandBuffer.end();
  // Must come before the submission: it writes the condition value that the shadow pass in this
  // command buffer reads on the device.
  compareShadowInputs();

  const vk::PipelineStageFlags waitStage = vk::PipelineStageFlagBits::eColorAttachmentOutput;
  const vk::Semaphore waitSemaphore = *imageAvailableSemaphores[frameIndex];
  const vk::Semaphore signalSemaphore = *renderFinishedSemaphores[imageIndex];
  const vk::CommandBuffer handle = *commandBuffer;
  // Where frames are held back (a CPU device), the frame before this one is presented first,
  // before this frame is submitted: a software device's presentation waits on the calling
  // thread for everything submitted before it, so presenting behind this frame's submission
  // would wait for this frame too and leave the device idle while the next frame is updated
  // and recorded. Elsewhere nothing is held, and this frame is presented once submitted.
  vk::Result result = presentHeldFrame();
  const Clock::time_point submitStart = Clock::now();
  // The colour output stage waits for the acquired image, while earlier stages may start at once.
  // The fence tells the next use of this slot that the frame is done.
  queue.submit(vk::SubmitInfo(waitSemaphore, waitStage, handle, signalSemaphore), *inFlightFences[frameIndex]);
  frameRecord.submitMs = millisecondsSince(submitStart);
  ++frameRecord.submits;
  // Set only once the frame is submitted, because lastPassStatistics waits for the results and a
  // frame that was not submitted would never deliver them.
  if (frameMeasured) measuredSlot = static_cast<int32_t>(frameIndex);
  frameMeasured = false;
  if (capturePending) finishCapture();

  // Every submitted frame is first noted as held, and one that need not wait is presented by the
  // same function straight away. Both ways thus share the handling of errors and records.
  heldImage = static_cast<int32_t>(imageIndex);
  heldFrame = framesBegun;
  if (!holdBackPresent) result = presentHeldFrame();
  if (result == vk::Result::eSuboptimalKHR || result == vk::Result::eErrorOutOfDateKHR || framebufferResized) {
    // The return value can be ignored: when no swapchain can be made now, recreateSwapchain leaves
    // `framebufferResized` set and tryBeginFrame tries again.
    recreateSwapchain();
  }
  // After a rebuild the index was set to 0, so this moves on from slot 0; its fence, like the
  // others, is signalled by then.
  frameIndex = (frameIndex + 1) % kFramesInFlight;
}

vk::Result Renderer::presentHeldFrame() {
  if (heldImage < 0) return vk::Result::eSuccess;
  const uint32_t image = static_cast<uint32_t>(heldImage);
  // Cleared before the call, so the frame is not presented twice, neither by the rebuild that may
  // follow nor after an exception.
  heldImage = -1;
  const vk::Semaphore wait = *renderFinishedSemaphores[image];
  const vk::SwapchainKHR swapchainHandle = *swapchain;
  const Clock::time_point presentStart = Clock::now();
  vk::Result result = vk::Result::eSuccess;
  try {
    // vulkan.hpp returns a suboptimal result but throws an out-of-date one. Turning the exception
    // into a result lets endFrame treat both as a reason to rebuild.
    result = queue.presentKHR(vk::PresentInfoKHR(wait, swapchainHandle, image));
  } catch (const vk::OutOfDateKHRError&) {
    result = vk::Result::eErrorOutOfDateKHR;
  }
  if (result != vk::Result::eErrorOutOfDateKHR) lastPresent = PresentRecord{heldFrame, Clock::now()};
  // Added up rather than assigned, since one frame's record can cover more than one present, such
  // as a held frame sent off by a rebuild.
  frameRecord.presentMs += millisecondsSince(presentStart);
  ++frameRecord.presents;
  return result;
}

void Renderer::drewWork(uint64_t work) {
  if (!handOverPasses) return;
  // Three draws of 6,000 triangles add up to 6,000, 12,000 and 18,000; the third reaches 15,000
  // and triggers a hand-over. The count then restarts from 0, without the surplus 3,000.
  handOverWork += work;
  if (handOverWork >= kHandOverTriangles) handOver();
}

void Renderer::handOver() {
  handOverWork = 0;
  // The slot's queries are used up; another write would land in the next slot's range or beyond
  // the pool. The work count is already cleared, so drewWork comes back only after another full
  // batch.
  if (handOversUsed == kHandOversPerFrame) return;
  commandBuffers[frameIndex].writeTimestamp(vk::PipelineStageFlagBits::eBottomOfPipe, *handOverQueries,
                                            frameIndex * kHandOversPerFrame + handOversUsed);
  ++handOversUsed;
  ++frameRecord.queries;
}

void Renderer::waitIdle() { device.waitIdle(); }

// Covers the first mip level and array layer only, which is all that the images passed here have.
// A pair of layouts that layoutTransition does not know throws before anything is recorded.
void Renderer::recordTransition(vk::raii::CommandBuffer& commandBuffer, vk::Image image, vk::ImageLayout oldLayout,
                                vk::ImageLayout newLayout, vk::ImageAspectFlags aspectMask) {
  const LayoutTransition t = layoutTransition(oldLayout, newLayout);
  ++frameRecord.barriers;
  commandBuffer.pipelineBarrier(t.srcStage, t.dstStage, {}, nullptr, nullptr,
                                vk::ImageMemoryBarrier(t.srcAccess, t.dstAccess, oldLayout, newLayout,
                                                       VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                                       vk::ImageSubresourceRange(aspectMask, 0, 1, 0, 1)));
}

void Renderer::createShadowMap() {
  const ImageHandle image = imageManager->createImage(
      kShadowMapSize, kShadowMapSize, kDepthFormat, vk::ImageTiling::eOptimal,
      vk::ImageUsageFlagBits::eDepthStencilAttachment | vk::ImageUsageFlagBits::eSampled, 0, 1, 1);
  ImageView description;
  description.format = kDepthFormat;
  description.subresourceRange = vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1);
  const ImageViewHandle view = imageManager->createImageView(image.id, std::move(description));

  Sampler sampler;  // no compare, no anisotropy; linear where the format can be filtered so
  const DepthFiltering filtering =
      depthFiltering(physicalDevice.getFormatProperties(kDepthFormat).optimalTilingFeatures);
  sampler.magFilter = sampler.minFilter = filtering.filter;
  sampler.mipmapMode = filtering.mipmapMode;
  sampler.anisotropic = false;
  // Coordinates outside the map read the white border, a depth of 1.0. That is also the value the
  // map is cleared to, so outside looks the same as a place where nothing was drawn.
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = vk::SamplerAddressMode::eClampToBorder;
  sampler.borderColor = vk::BorderColor::eFloatOpaqueWhite;
  imageManager->createSampler(shared::shadowMapSampler(), std::move(sampler));

  // Partially bound allows the set to be bound while its descriptor has not been written, as long
  // as the shader does not use it.
  const vk::DescriptorBindingFlags partiallyBound = vk::DescriptorBindingFlagBits::ePartiallyBound;
  descriptorManager->layout(
      shared::shadowMapLayout(),
      {vk::DescriptorSetLayoutBinding(0, vk::DescriptorType::eCombinedImageSampler, 1,
                                      vk::ShaderStageFlagBits::eFragment)},
      vk::DescriptorSetLayoutBindingFlagsCreateInfo(partiallyBound));
  shadowMap = ShadowMapRef{view.imageId, view.viewIndex};
}

void Renderer::createShadowConditions() {
  if (!shadowKeepingSupported) return;
  // One 32-bit value per slot, so that the CPU can write this frame's condition while the device
  // still reads another frame's.
  const vk::DeviceSize size = sizeof(uint32_t) * kFramesInFlight;
  shadowConditions = vk::raii::Buffer(
      device,
      vk::BufferCreateInfo({}, size, vk::BufferUsageFlagBits::eConditionalRenderingEXT, vk::SharingMode::eExclusive));
  const vk::MemoryRequirements requirements = shadowConditions.getMemoryRequirements();
  shadowConditionMemory = vk::raii::DeviceMemory(
      device, vk::MemoryAllocateInfo(requirements.size, findMemoryType((*physicalDevice).getMemoryProperties(),
                                                                       requirements.memoryTypeBits,
                                                                       vk::MemoryPropertyFlagBits::eHostVisible |
                                                                           vk::MemoryPropertyFlagBits::eHostCoherent)));
  shadowConditions.bindMemory(*shadowConditionMemory, 0);
  // Stays mapped for later frames. The memory is host-coherent, so compareShadowInputs can write a
  // value without flushing it.
  shadowConditionValues = static_cast<uint32_t*>(shadowConditionMemory.mapMemory(0, size));
  // A value other than zero lets the conditional commands run, so a slot draws until
  // compareShadowInputs says otherwise.
  for (uint32_t slot = 0; slot < kFramesInFlight; ++slot) shadowConditionValues[slot] = 1;
}

void Renderer::beginShadowPass() {
  vk::raii::CommandBuffer& commandBuffer = commandBuffers[frameIndex];
  Image& image = imageManager->getImage(shadowMap.imageId);
  ImageView& view = imageManager->getImageView(shadowMap.imageId, shadowMap.viewIndex);
  // Steady notes: the map is loaded, and cleared and drawn only if this frame's notes differ.
  shadowPassConditional = shadowKeepingSupported && shadowMapDrawn && shadowInputsSteady;
  // The notes and reads gathered from here to endShadowPass describe what this frame's map depends
  // on. The notes of the map last drawn are kept apart in `drawnShadowInputs`.
  shadowInputs.clear();
  shadowReads.clear();
  inShadowPass = true;
  // Coming from UNDEFINED allows the driver to drop the old depth, which suits a pass that clears.
  // A conditional pass may end up drawing nothing, so it names the real old layout to keep the
  // contents.
  recordTransition(commandBuffer, *image.image,
                   shadowPassConditional ? vk::ImageLayout::eShaderReadOnlyOptimal : vk::ImageLayout::eUndefined,
                   vk::ImageLayout::eDepthAttachmentOptimal, vk::ImageAspectFlagBits::eDepth);
  beginPassStatistics(0);

  const vk::ClearDepthStencilValue cleared(1.0f, 0);
  vk::RenderingAttachmentInfo depth(*view.view, vk::ImageLayout::eDepthAttachmentOptimal, {}, nullptr,
                                    vk::ImageLayout::eUndefined,
                                    shadowPassConditional ? vk::AttachmentLoadOp::eLoad : vk::AttachmentLoadOp::eClear,
                                    vk::AttachmentStoreOp::eStore, cleared);
  const vk::Extent2D extent(image.width, image.height);
  vk::RenderingInfo rendering;
  rendering.renderArea = vk::Rect2D({0, 0}, extent);
  rendering.layerCount = 1;
  rendering.pDepthAttachment = &depth;
  commandBuffer.beginRendering(rendering);
  commandBuffer.setViewport(0, vk::Viewport(0.0f, 0.0f, static_cast<float>(extent.width),
                                            static_cast<float>(extent.height), 0.0f, 1.0f));
  commandBuffer.setScissor(0, vk::Rect2D({0, 0}, extent));
  commandBuffer.setDepthBias(1.0f, 0.0f, 2.0f);
  if (shadowPassConditional) {
    // The offset picks this slot's value, 4 bytes along for slot 1. The value is not known yet: it
    // is written in endFrame, once all the notes are in.
    commandBuffer.beginConditionalRenderingEXT(
        vk::ConditionalRenderingBeginInfoEXT(*shadowConditions, sizeof(uint32_t) * frameIndex));
    // A load operation takes effect whatever the condition says, so a conditional pass loads the
    // map and clears it with a command that the condition can skip along with the draws.
    commandBuffer.clearAttachments(vk::ClearAttachment(vk::ImageAspectFlagBits::eDepth, 0, cleared),
                                   vk::ClearRect(vk::Rect2D({0, 0}, extent), 0, 1));
  }
}

void Renderer::endShadowPass() {
  vk::raii::CommandBuffer& commandBuffer = commandBuffers[frameIndex];
  // Conditional rendering was begun inside the rendering scope, so it has to end inside it too.
  if (shadowPassConditional) commandBuffer.endConditionalRenderingEXT();
  commandBuffer.endRendering();
  endPassStatistics(0);
  // Recorded outside the condition, so the map is back in the read-only layout whether it was
  // redrawn or kept. The geometry pass and the next conditional shadow pass both rely on that.
  recordTransition(commandBuffer, *imageManager->getImage(shadowMap.imageId).image,
                   vk::ImageLayout::eDepthAttachmentOptimal, vk::ImageLayout::eShaderReadOnlyOptimal,
                   vk::ImageAspectFlagBits::eDepth);
  inShadowPass = false;
  shadowPassRecorded = true;
}

void Renderer::compareShadowInputs() {
  if (!shadowPassRecorded) return;
  shadowPassRecorded = false;
  // Buffers are compared by a hash of their contents, taken after recording has ended so that
  // writes made during the frame are seen. Hash and size are then appended to the notes, in the
  // order of the reads.
  bufferManager->contentHashes(shadowReads, shadowReadHashes);
  for (size_t i = 0; i < shadowReads.size(); ++i) {
    const uint64_t content[2] = {shadowReadHashes[i], shadowReads[i].size};
    noteBytes(shadowInputs, content, sizeof content);
  }
  // The slot's fence has been waited for: its condition is free to be written before the
  // submission.
  const bool same = shadowMapDrawn && shadowInputs == drawnShadowInputs;
  // Zero makes the device skip the clear and the draws, leaving the loaded depth in place.
  if (shadowPassConditional) shadowConditionValues[frameIndex] = same ? 0u : 1u;
  frameRecord.shadowPassConditional = shadowPassConditional;
  frameRecord.shadowMapKept = shadowPassConditional && same;
  // With inputs that do not change, frame 1 draws and has nothing to compare with, frame 2 draws
  // and finds them the same, and frame 3 is the first recorded conditionally and kept. If frame 4
  // differs, its condition is 1 and it redraws, and frame 5 is recorded unconditionally again.
  shadowInputsSteady = same;
  if (!frameRecord.shadowMapKept) {
    // When the map was drawn, its notes become the ones to compare with. Swapping avoids a copy,
    // and the old notes left in `shadowInputs` are cleared by the next beginShadowPass.
    drawnShadowInputs.swap(shadowInputs);
    shadowMapDrawn = true;
  }
}

void Renderer::noteShadowBytes(const void* bytes, size_t size) {
  // Calls outside the shadow pass are ignored, so drawing code shared with the geometry pass can
  // note its inputs without asking which pass it is in.
  if (inShadowPass) noteBytes(shadowInputs, bytes, size);
}

void Renderer::noteShadowRead(const BufferRange& range) {
  if (inShadowPass) shadowReads.push_back(range);
}

void Renderer::beginGeometryPass() {
  vk::raii::CommandBuffer& commandBuffer = commandBuffers[frameIndex];
  const vk::Image colorImage = swapchain.getImages()[imageIndex];
  // The previous contents are not needed because the pass clears the image, so UNDEFINED serves
  // for a new image and for one presented before.
  recordTransition(commandBuffer, colorImage, vk::ImageLayout::eUndefined, vk::ImageLayout::eColorAttachmentOptimal,
                   vk::ImageAspectFlagBits::eColor);
  const uint32_t depthId = depthImages[imageIndex].id;
  recordTransition(commandBuffer, *imageManager->getImage(depthId).image, vk::ImageLayout::eUndefined,
                   vk::ImageLayout::eDepthAttachmentOptimal, vk::ImageAspectFlagBits::eDepth);

  // Begun before beginRendering and ended after endRendering, so that the query encloses the whole
  // rendering scope; Vulkan does not allow it to start outside and end inside.
  beginPassStatistics(1);

  const ImageViewHandle& depthView = depthImageViews[imageIndex];
  vk::RenderingAttachmentInfo color(*swapchainImageViews[imageIndex], vk::ImageLayout::eColorAttachmentOptimal, {},
                                    nullptr, vk::ImageLayout::eUndefined, vk::AttachmentLoadOp::eClear,
                                    vk::AttachmentStoreOp::eStore,
                                    vk::ClearColorValue(std::array<float, 4>{clearColor.r, clearColor.g, clearColor.b,
                                                                             clearColor.a}));
  vk::RenderingAttachmentInfo depth(*imageManager->getImageView(depthView.imageId, depthView.viewIndex).view,
                                    vk::ImageLayout::eDepthAttachmentOptimal, {}, nullptr, vk::ImageLayout::eUndefined,
                                    vk::AttachmentLoadOp::eClear, vk::AttachmentStoreOp::eStore,
                                    vk::ClearDepthStencilValue(1.0f, 0));
  vk::RenderingInfo rendering;
  rendering.renderArea = vk::Rect2D({0, 0}, swapchainExtent);
  rendering.layerCount = 1;
  rendering.setColorAttachments(color);
  rendering.pDepthAttachment = &depth;
  commandBuffer.beginRendering(rendering);
  commandBuffer.setViewport(0, vk::Viewport(0.0f, 0.0f, static_cast<float>(swapchainExtent.width),
                                            static_cast<float>(swapchainExtent.height), 0.0f, 1.0f));
  commandBuffer.setScissor(0, vk::Rect2D({0, 0}, swapchainExtent));
}

void Renderer::endGeometryPass() {
  vk::raii::CommandBuffer& commandBuffer = commandBuffers[frameIndex];
  commandBuffer.endRendering();
  endPassStatistics(1);
  const vk::Image colorImage = swapchain.getImages()[imageIndex];
  if (captureRequested) {
    recordCapture(commandBuffer, colorImage);
    // The ordinary transition is skipped because recordCapture has already taken the image through
    // the copy to the layout for presenting.
    return;
  }
  recordTransition(commandBuffer, colorImage, vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::ePresentSrcKHR,
                   vk::ImageAspectFlagBits::eColor);
}

// Takes effect with the next tryBeginFrame. False means the device cannot count; switching off
// still returns true and keeps the pool for later.
bool Renderer::measurePasses(bool on) {
  if (!pipelineStatisticsSupported) return false;
  if (on && !*statisticsQueries) {
    const vk::QueryPipelineStatisticFlags counted = vk::QueryPipelineStatisticFlagBits::eClippingInvocations |
                                                    vk::QueryPipelineStatisticFlagBits::eFragmentShaderInvocations;
    statisticsQueries = vk::raii::QueryPool(
        device, vk::QueryPoolCreateInfo({}, vk::QueryType::ePipelineStatistics, kFramesInFlight * 2, counted));
  }
  measuring = on;
  return true;
}

std::array<PassStatistics, 2> Renderer::lastPassStatistics() {
  std::array<PassStatistics, 2> result{};
  // A negative slot means that no measured frame has been submitted, so the zeros are returned
  // without waiting.
  if (measuredSlot < 0) return result;
  // Results come in the order of the flag bits: clipping invocations, then fragment shader
  // invocations, for the shadow query and then the geometry query.
  const auto [status, values] = statisticsQueries.getResults<uint64_t>(
      static_cast<uint32_t>(measuredSlot) * 2, 2, 4 * sizeof(uint64_t), 2 * sizeof(uint64_t),
      vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait);
  if (status != vk::Result::eSuccess) return result;
  // Each query gives two values, 16 bytes apart from the next: values 0 and 1 are the shadow pass,
  // 2 and 3 the geometry pass.
  for (size_t pass = 0; pass < 2; ++pass) result[pass] = PassStatistics{values[pass * 2], values[pass * 2 + 1]};
  return result;
}

void Renderer::beginPassStatistics(uint32_t pass) {
  if (!frameMeasured) return;
  // Pass 0 is the shadow pass and 1 the geometry pass, so slot 1 uses queries 2 and 3.
  // endPassStatistics has to be given the same number.
  commandBuffers[frameIndex].beginQuery(*statisticsQueries, frameIndex * 2 + pass, {});
  ++frameRecord.queries;
}

void Renderer::endPassStatistics(uint32_t pass) {
  if (!frameMeasured) return;
  commandBuffers[frameIndex].endQuery(*statisticsQueries, frameIndex * 2 + pass);
  ++frameRecord.queries;
}

void Renderer::captureNextFrame() {
  if (!diagnostics || !diagnostics->colorReadback) {
    throw std::logic_error("Colour read-back needs diagnostics with colorReadback set");
  }
  captureRequested = true;
}

void Renderer::recordCapture(vk::raii::CommandBuffer& commandBuffer, vk::Image image) {
  // Four bytes a pixel: 1920 x 1080 gives 8,294,400. The cast comes first so that the
  // multiplication is done in 64 bits.
  const vk::DeviceSize size = static_cast<vk::DeviceSize>(swapchainExtent.width) * swapchainExtent.height * 4;
  // The buffer is kept between captures of one size. Replacing it needs no wait, since
  // finishCapture already waited for the frame that last wrote to it.
  if (size != captureSize) {
    captureMemory.clear();
    captureBuffer = vk::raii::Buffer(device, vk::BufferCreateInfo({}, size, vk::BufferUsageFlagBits::eTransferDst,
                                                                  vk::SharingMode::eExclusive));
    const vk::MemoryRequirements requirements = captureBuffer.getMemoryRequirements();
    captureMemory = vk::raii::DeviceMemory(
        device, vk::MemoryAllocateInfo(requirements.size,
                                       findMemoryType((*physicalDevice).getMemoryProperties(),
                                                      requirements.memoryTypeBits,
                                                      vk::MemoryPropertyFlagBits::eHostVisible |
                                                          vk::MemoryPropertyFlagBits::eHostCoherent)));
    captureBuffer.bindMemory(*captureMemory, 0);
    captureSize = size;
  }
  const vk::ImageSubresourceRange range(vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1);
  // The copy must not start before the pass has finished writing colour, and it needs the image in
  // the transfer source layout.
  commandBuffer.pipelineBarrier(
      vk::PipelineStageFlagBits::eColorAttachmentOutput, vk::PipelineStageFlagBits::eTransfer, {}, nullptr, nullptr,
      vk::ImageMemoryBarrier(vk::AccessFlagBits::eColorAttachmentWrite, vk::AccessFlagBits::eTransferRead,
                             vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::eTransferSrcOptimal,
                             VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, range));
  commandBuffer.copyImageToBuffer(
      image, vk::ImageLayout::eTransferSrcOptimal, *captureBuffer,
      vk::BufferImageCopy(0, 0, 0, vk::ImageSubresourceLayers(vk::ImageAspectFlagBits::eColor, 0, 0, 1), {0, 0, 0},
                          vk::Extent3D(swapchainExtent, 1)));
  // Does two jobs: it makes the copied bytes visible to the CPU, which the fence wait alone does
  // not do, and moves the image to the layout for presenting.
  commandBuffer.pipelineBarrier(
      vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eBottomOfPipe | vk::PipelineStageFlagBits::eHost,
      {}, nullptr,
      vk::BufferMemoryBarrier(vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eHostRead,
                              VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, *captureBuffer, 0, VK_WHOLE_SIZE),
      vk::ImageMemoryBarrier(vk::AccessFlagBits::eTransferRead, {}, vk::ImageLayout::eTransferSrcOptimal,
                             vk::ImageLayout::ePresentSrcKHR, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                             range));
  captureRequested = false;
  capturePending = true;
}

void Renderer::finishCapture() {
  // endFrame has just submitted this slot, so this stalls until that frame is complete; reading
  // earlier could give a half-written picture. The fence stays signalled for the slot's next wait
  // in tryBeginFrame.
  if (device.waitForFences(*inFlightFences[frameIndex], VK_TRUE, UINT64_MAX) == vk::Result::eTimeout) {
    throw std::runtime_error("Failed to wait for frame fence!");
  }
  FrameCapture& capture = diagnostics->capture;
  capture.width = swapchainExtent.width;
  capture.height = swapchainExtent.height;
  capture.format = static_cast<int>(swapchainFormat);
  capture.pixels.resize(captureSize);
  void* mapped = captureMemory.mapMemory(0, captureSize);
  std::memcpy(capture.pixels.data(), mapped, captureSize);
  captureMemory.unmapMemory();
  // Raised after the pixels are in place, so a changed number means a new picture. `diagnostics`
  // cannot be null here, as captureNextFrame refuses a request without it.
  ++capture.frame;
  capturePending = false;
}
