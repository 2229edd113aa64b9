/*
 * Turns plain values read from a Vulkan device, surface or pipeline into the choices a renderer
 * acts on. The functions keep no state between calls: a caller does the querying and passes the
 * results in, or passes a callback that queries on demand. Choosing a device is layered:
 * chooseQueueFamily gives the family index carried in DeviceAbilities, deviceShortcomings turns
 * those abilities into a list of lacks, and chooseDevice picks by whether that list is empty.
 * Where nothing suits, some functions throw std::runtime_error and others return a marker such as
 * 0xFFFFFFFF or a zero extent.
 */
#include "engine/render/RenderDecisions.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <vulkan/vulkan_format_traits.hpp>

uint32_t chooseQueueFamily(const std::vector<vk::QueueFamilyProperties>& families, vk::QueueFlags flags,
                           const std::function<bool(uint32_t)>& canPresent) {
  for (uint32_t i = 0; i < families.size(); ++i) {
    if ((families[i].queueFlags & flags) != flags) continue;
    // The flag test comes first so that the callback, which may query a surface, runs only for
    // families that could be chosen.
    if (canPresent && !canPresent(i)) continue;
    return i;
  }
  return 0xFFFFFFFFu;
}

std::vector<std::string> deviceShortcomings(const DeviceAbilities& device) {
  std::vector<std::string> lacks;
  // Packed versions compare as plain numbers because major, minor and patch run from high bits to
  // low: 1.3 with a patch number passes, 1.2 with a high patch does not.
  const bool vulkan13 = device.apiVersion >= VK_API_VERSION_1_3;
  if (!vulkan13) {
    lacks.push_back("Vulkan 1.3 (it has " + std::to_string(VK_API_VERSION_MAJOR(device.apiVersion)) + "." +
                    std::to_string(VK_API_VERSION_MINOR(device.apiVersion)) + ")");
  }
  const std::pair<bool, const char*> features[] = {
      {device.features.tessellationShader == VK_TRUE, "tessellationShader"},
      {device.features.fillModeNonSolid == VK_TRUE, "fillModeNonSolid"},
      {device.features.samplerAnisotropy == VK_TRUE, "samplerAnisotropy"},
      // A device older than 1.3 lacks these with it; they are not said again.
      {!vulkan13 || device.dynamicRendering, "dynamicRendering"},
      {!vulkan13 || device.descriptorBindingPartiallyBound, "descriptorBindingPartiallyBound"},
      {device.swapchainExtension, VK_KHR_SWAPCHAIN_EXTENSION_NAME},
  };
  for (const auto& [has, what] : features) {
    if (!has) lacks.emplace_back(what);
  }
  if (device.maxBoundDescriptorSets < kMaxBoundDescriptorSets) {
    lacks.push_back("maxBoundDescriptorSets of " + std::to_string(kMaxBoundDescriptorSets) + " (it has " +
                    std::to_string(device.maxBoundDescriptorSets) + ")");
  }
  const vk::FormatFeatureFlags depth =
      vk::FormatFeatureFlagBits::eDepthStencilAttachment | vk::FormatFeatureFlagBits::eSampledImage;
  // Comparing with the whole mask asks for both bits; a format that can be attached but not
  // sampled would not serve the shadow map.
  if ((device.depthFormatFeatures & depth) != depth) {
    lacks.emplace_back("D32_SFLOAT depth attachments that can be sampled");
  }
  if (device.queueFamily == 0xFFFFFFFFu) lacks.emplace_back("a queue family with graphics that presents to the window");
  return lacks;
}

namespace {

std::string joined(const std::vector<std::string>& words, const char* separator) {
  std::string all;
  for (const std::string& word : words) all += (all.empty() ? "" : separator) + word;
  return all;
}

}  // namespace

DeviceChoice chooseDevice(size_t count, const std::function<DeviceAbilities(size_t)>& examine) {
  DeviceChoice choice;
  bool found = false;
  std::vector<std::string> refusals;
  for (size_t i = 0; i < count; ++i) {
    const DeviceAbilities device = examine(i);
    choice.examined = i + 1;
    const std::vector<std::string> lacks = deviceShortcomings(device);
    // A refused device leaves `choice` as it was, so an earlier usable device stays chosen. Its
    // lacks are kept only for the message thrown when nothing suits.
    if (!lacks.empty()) {
      refusals.push_back(device.name + " lacks " + joined(lacks, ", "));
      continue;
    }
    // Overwrites an earlier usable device. With an integrated, a discrete and another integrated
    // GPU, all usable, index 0 is replaced by 1 and the loop breaks with `examined` 2; without the
    // discrete one, the last index wins.
    choice.device = i;
    choice.queueFamily = device.queueFamily;
    found = true;
    if (device.type == vk::PhysicalDeviceType::eDiscreteGpu) break;
  }
  if (!found) {
    throw std::runtime_error("Can't find a suitable device: " +
                             (refusals.empty() ? std::string("the driver lists no device") : joined(refusals, "; ")));
  }
  return choice;
}

uint32_t findMemoryType(const vk::PhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                        vk::MemoryPropertyFlags required) {
  // Bit i of `typeBits` stands for memory type i. The second bound keeps the shift below 32 and
  // the index inside the array. With `typeBits` 0b1010, types 0 and 2 are passed over whatever
  // their flags, and 3 is returned if 1 lacks a required flag.
  for (uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
    if ((typeBits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & required) == required) return i;
  }
  throw std::runtime_error("Couldn't find memory type!");
}

vk::ComponentMapping viewComponents(vk::Format format, vk::ImageAspectFlags aspect) {
  using C = vk::ComponentSwizzle;
  const bool oneChannel = format != vk::Format::eUndefined && vk::componentCount(format) == 1;
  // The aspect test matters as much as the count: D32_SFLOAT has one component too, and without
  // the test a depth view would get the grey mapping.
  if (aspect == vk::ImageAspectFlagBits::eColor && oneChannel) {
    return vk::ComponentMapping(C::eR, C::eR, C::eR, C::eOne);
  }
  return vk::ComponentMapping();
}

namespace {

bool isSrgb(vk::Format format) {
  return format != vk::Format::eUndefined && std::string_view(vk::componentNumericFormat(format, 0)) == "SRGB";
}

// The UNORM formats a swapchain may be drawn through an sRGB view of, with that view's format.
constexpr std::pair<vk::Format, vk::Format> kSrgbCounterparts[] = {
    {vk::Format::eB8G8R8A8Unorm, vk::Format::eB8G8R8A8Srgb},
    {vk::Format::eR8G8B8A8Unorm, vk::Format::eR8G8B8A8Srgb},
    {vk::Format::eA8B8G8R8UnormPack32, vk::Format::eA8B8G8R8SrgbPack32},
};

}  // namespace

SwapchainFormat chooseSwapchainFormat(const std::vector<vk::SurfaceFormatKHR>& formats, bool mutableFormat) {
  if (formats.empty()) throw std::runtime_error("No surface formats available");
  // Filtering first keeps the surface's own order, so the searches below and the final front()
  // agree on what comes first.
  std::vector<vk::SurfaceFormatKHR> nonlinear;
  for (const vk::SurfaceFormatKHR& format : formats) {
    if (format.colorSpace == vk::ColorSpaceKHR::eSrgbNonlinear) nonlinear.push_back(format);
  }
  if (nonlinear.empty()) throw std::runtime_error("No surface format in the sRGB colour space");
  for (const vk::SurfaceFormatKHR& format : nonlinear) {
    if (format.format == vk::Format::eB8G8R8A8Srgb) return {format, format.format, true};
  }
  for (const vk::SurfaceFormatKHR& format : nonlinear) {
    if (isSrgb(format.format)) return {format, format.format, true};
  }
  if (mutableFormat) {
    // The surface's list is the outer loop, so its order decides, not the table's. With only
    // B8G8R8A8_UNORM listed, the images keep that format and the view is B8G8R8A8_SRGB; without
    // `mutableFormat` the view stays UNORM and `encoded` is false.
    for (const vk::SurfaceFormatKHR& format : nonlinear) {
      for (const auto& [unorm, srgb] : kSrgbCounterparts) {
        if (format.format == unorm) return {format, srgb, true};
      }
    }
  }
  return {nonlinear.front(), nonlinear.front().format, false};
}

vk::PresentModeKHR choosePresentMode(const std::vector<vk::PresentModeKHR>& modes) {
  for (vk::PresentModeKHR mode : modes) {
    if (mode == vk::PresentModeKHR::eMailbox || mode == vk::PresentModeKHR::eImmediate) return mode;
  }
  // Vulkan requires surfaces to support FIFO, so this needs no search of the list.
  return vk::PresentModeKHR::eFifo;
}

vk::Extent2D deviceExtentLimit(const vk::PhysicalDeviceLimits& limits, const vk::Extent3D& colourMax,
                               const vk::Extent3D& depthMax) {
  return vk::Extent2D{std::min({limits.maxImageDimension2D, limits.maxFramebufferWidth, limits.maxViewportDimensions[0],
                                colourMax.width, depthMax.width}),
                      std::min({limits.maxImageDimension2D, limits.maxFramebufferHeight,
                                limits.maxViewportDimensions[1], colourMax.height, depthMax.height})};
}

SwapchainExtent chooseSwapchainExtent(const vk::SurfaceCapabilitiesKHR& capabilities, uint32_t windowWidth,
                                      uint32_t windowHeight, vk::Extent2D deviceLimit) {
  SwapchainExtent choice;
  if (capabilities.currentExtent.width != 0xFFFFFFFFu) {
    choice.wanted = capabilities.currentExtent;
  } else {
    // Raised to the minimum, then lowered to the maximum, so the maximum wins if the two conflict.
    // A window of 0 x 0 with a minimum of 1 x 1 gives 1 x 1.
    choice.wanted = vk::Extent2D{
        std::min(std::max(windowWidth, capabilities.minImageExtent.width), capabilities.maxImageExtent.width),
        std::min(std::max(windowHeight, capabilities.minImageExtent.height), capabilities.maxImageExtent.height)};
  }
  choice.limited = choice.wanted.width > deviceLimit.width || choice.wanted.height > deviceLimit.height;
  choice.extent = vk::Extent2D{std::min(choice.wanted.width, deviceLimit.width),
                               std::min(choice.wanted.height, deviceLimit.height)};
  // Suppose the surface wants 20000 x 1000 and the device stops at 16384 x 16384. The extent
  // becomes 16384 x 1000; with a surface minimum of 1 x 1 it stands, with a minimum of 20000 x
  // 1000 it turns into 0 x 0. `limited` stays true, which tells this apart from a window without
  // area.
  if (choice.limited && (choice.extent.width < capabilities.minImageExtent.width ||
                         choice.extent.height < capabilities.minImageExtent.height)) {
    choice.extent = vk::Extent2D{0, 0};
  }
  return choice;
}

std::string swapchainExtentMessage(const SwapchainExtent& choice, vk::Extent2D deviceLimit) {
  if (!choice.limited) return {};
  auto size = [](vk::Extent2D e) { return std::to_string(e.width) + " x " + std::to_string(e.height); };
  const std::string asked = "The window is " + size(choice.wanted) + " pixels, more than the device can draw";
  if (choice.extent.width == 0 || choice.extent.height == 0) {
    return asked + " (at most " + size(deviceLimit) +
           "), and its surface takes no smaller picture: nothing is drawn until the window is smaller\n";
  }
  return asked + ": drawing " + size(choice.extent) + "\n";
}

bool holdsFramesBack(vk::PhysicalDeviceType type, size_t swapchainImages, uint32_t minImageCount) {
  return type == vk::PhysicalDeviceType::eCpu && swapchainImages > minImageCount;
}

uint32_t chooseImageCount(const vk::SurfaceCapabilitiesKHR& capabilities) {
  uint32_t count = capabilities.minImageCount + 1;
  // The zero test must come first, or an unlimited surface would get a count of 0. Minimum 2 and
  // maximum 0 give 3; minimum 3 and maximum 3 give 3.
  if (capabilities.maxImageCount != 0 && count > capabilities.maxImageCount) count = capabilities.maxImageCount;
  return count;
}

LayoutTransition layoutTransition(vk::ImageLayout oldLayout, vk::ImageLayout newLayout) {
  using L = vk::ImageLayout;
  using S = vk::PipelineStageFlagBits;
  using A = vk::AccessFlagBits;
  const vk::PipelineStageFlags fragmentTests = S::eEarlyFragmentTests | S::eLateFragmentTests;
  const vk::AccessFlags depthAccess = A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite;

  // The old contents are dropped, so no source access is named. The source stage matches the one
  // at which Renderer::endFrame waits for the acquire semaphore, which keeps the layout change
  // behind the acquire.
  if ((oldLayout == L::eUndefined || oldLayout == L::ePresentSrcKHR) && newLayout == L::eColorAttachmentOptimal) {
    return {S::eColorAttachmentOutput, {}, S::eColorAttachmentOutput, A::eColorAttachmentWrite};
  }
  if (oldLayout == L::eUndefined && newLayout == L::eDepthAttachmentOptimal) {
    // The image still holds the earlier frame's depth writes, or is still being sampled by
    // it (the shadow map): wait for both before clearing.
    return {fragmentTests | S::eFragmentShader, A::eDepthStencilAttachmentWrite, fragmentTests, depthAccess};
  }
  // No later stage or access is named because presentation waits on a semaphore, not on this
  // barrier.
  if (oldLayout == L::eColorAttachmentOptimal && newLayout == L::ePresentSrcKHR) {
    return {S::eColorAttachmentOutput, A::eColorAttachmentWrite, S::eBottomOfPipe, {}};
  }
  if (oldLayout == L::eShaderReadOnlyOptimal && newLayout == L::eDepthAttachmentOptimal) {
    // The shadow map kept from an earlier frame: its depth stays (it may be loaded), once
    // that frame's reads of it are done.
    return {S::eFragmentShader, {}, fragmentTests, depthAccess};
  }
  if (oldLayout == L::eDepthAttachmentOptimal && newLayout == L::eShaderReadOnlyOptimal) {
    return {fragmentTests, depthAccess, S::eFragmentShader, A::eShaderRead};
  }
  throw std::runtime_error("Unsupported layout transition");
}

vk::ShaderStageFlags pushConstantStages(const std::vector<vk::PushConstantRange>& ranges, uint32_t size,
                                        uint32_t offset) {
  vk::ShaderStageFlags stages = vk::ShaderStageFlagBits::eVertex;
  for (const vk::PushConstantRange& range : ranges) {
    // Two half-open intervals overlap when each starts before the other ends. A range of 16 bytes
    // at 64 is missed by a push of 64 bytes at 0 (64 < 64 fails) and reached by one of 80 bytes.
    if (offset < range.offset + range.size && range.offset < offset + size) stages |= range.stageFlags;
  }
  return stages;
}

DepthFiltering depthFiltering(vk::FormatFeatureFlags features) {
  if (features & vk::FormatFeatureFlagBits::eSampledImageFilterLinear) {
    return {vk::Filter::eLinear, vk::SamplerMipmapMode::eLinear};
  }
  return {vk::Filter::eNearest, vk::SamplerMipmapMode::eNearest};
}
