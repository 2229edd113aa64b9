// The renderer's pure decisions, kept free of any device so that they can be checked on
// their own: the physical device and queue family to use, the memory type of an allocation,
// the surface format, the present mode, the swapchain extent and image count, whether frames
// are held back from presentation, the stages and accesses of each supported image-layout
// transition, the shader stages that a push of constants reaches, the component mapping
// of an image view, and how a depth image is filtered when it is sampled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vulkan/vulkan.hpp>

// The first queue family, in index order, whose flags hold every bit of `flags` and, when
// `canPresent` is given, that can present (asked only for families with the flags; what it
// throws passes through). 0xFFFFFFFF when there is none.
uint32_t chooseQueueFamily(const std::vector<vk::QueueFamilyProperties>& families, vk::QueueFlags flags,
                           const std::function<bool(uint32_t)>& canPresent);

// The most descriptor sets a pipeline binds: a skinned mesh binds six (globals, material,
// lights, fog, shadow map, skin), more than the four every device has. A device whose
// maxBoundDescriptorSets is lower is not used, and the pipeline manager refuses a pipeline
// that binds more, on every device.
constexpr uint32_t kMaxBoundDescriptorSets = 6;

// The depth format of the swapchain's depth images and of the shadow map (and of the
// pipelines that draw into them).
constexpr vk::Format kDepthFormat = vk::Format::eD32Sfloat;

// What the device search reads of one physical device, as plain values.
struct DeviceAbilities {
  std::string name;
  vk::PhysicalDeviceType type = vk::PhysicalDeviceType::eOther;
  uint32_t apiVersion = 0;
  vk::PhysicalDeviceFeatures features;  // the core features
  // Read only from a device of Vulkan 1.3 (the features of 1.2 and 1.3).
  bool dynamicRendering = false;
  bool descriptorBindingPartiallyBound = false;
  bool swapchainExtension = false;  // VK_KHR_swapchain is listed
  uint32_t maxBoundDescriptorSets = 0;
  vk::FormatFeatureFlags depthFormatFeatures;  // kDepthFormat's, in optimal tiling
  uint32_t queueFamily = 0xFFFFFFFFu;          // chooseQueueFamily: graphics, presenting to the window
};

// What the renderer needs and `device` lacks, each in words for a message ("Vulkan 1.3 (it
// has 1.2)", "samplerAnisotropy", ...), in this order: Vulkan 1.3; the features
// tessellationShader, fillModeNonSolid and samplerAnisotropy; dynamicRendering and
// descriptorBindingPartiallyBound (asked only of a Vulkan 1.3 device); VK_KHR_swapchain;
// maxBoundDescriptorSets of at least kMaxBoundDescriptorSets; kDepthFormat as a depth
// attachment that can be sampled; a queue family with graphics that presents to the window.
// Empty: the renderer can use the device. What it can do without (conditional rendering,
// pipeline statistics) is not asked.
std::vector<std::string> deviceShortcomings(const DeviceAbilities& device);

struct DeviceChoice {
  size_t device = 0;
  uint32_t queueFamily = 0xFFFFFFFFu;
  size_t examined = 0;  // devices looked at before the search ended
};

// Walks `count` devices in order, asking `examine` about each: a device without shortcomings
// replaces the choice so far, and such a discrete GPU ends the search at once (the devices
// after it are not examined). So: the first usable discrete GPU, else the last usable device.
// When none is usable, throws std::runtime_error "Can't find a suitable device: " and what
// each device lacks ("NAME lacks A, B; NAME lacks C"), or "the driver lists no device".
DeviceChoice chooseDevice(size_t count, const std::function<DeviceAbilities(size_t)>& examine);

// The lowest memory-type index allowed by `typeBits` whose flags hold all of `required`;
// throws std::runtime_error "Couldn't find memory type!" when there is none.
uint32_t findMemoryType(const vk::PhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                        vk::MemoryPropertyFlags required);

// The component mapping of a view: a one-channel colour format (the noise textures, the font
// atlas) is read as grey, (R, R, R, 1), so that it tints like any other texture; every other
// view, depth views included, reads its components as stored.
vk::ComponentMapping viewComponents(vk::Format format, vk::ImageAspectFlags aspect);

// The formats of the swapchain: `surface`, its images' format in the sRGB non-linear colour
// space (the one the swapchain is made in), and `view`, the format they are drawn through,
// which the pipelines' colour attachments have too.
struct SwapchainFormat {
  vk::SurfaceFormatKHR surface;
  vk::Format view = vk::Format::eUndefined;
  bool encoded = true;  // the stored colour is sRGB-encoded, as the display expects
  bool operator==(const SwapchainFormat&) const = default;
};

// The shaders write linear colour, which an sRGB attachment encodes as it stores it. So, of
// the entries in the sRGB non-linear colour space: B8G8R8A8_SRGB; else the first other sRGB
// format; else, where `mutableFormat` (the device can draw a swapchain's images through views
// of another format: VK_KHR_swapchain_mutable_format), the first of B8G8R8A8_UNORM,
// R8G8B8A8_UNORM and A8B8G8R8_UNORM_PACK32 in list order, drawn through views of its sRGB
// counterpart; else the first entry as it is, not encoded (mid-tones drawn darker than
// meant). Throws std::runtime_error "No surface formats available" for an empty list and
// "No surface format in the sRGB colour space" for a list without that colour space.
SwapchainFormat chooseSwapchainFormat(const std::vector<vk::SurfaceFormatKHR>& formats, bool mutableFormat);

// The first of MAILBOX or IMMEDIATE in the order reported, otherwise FIFO.
vk::PresentModeKHR choosePresentMode(const std::vector<vk::PresentModeKHR>& modes);

// The largest extent the device can draw, per dimension: the smallest of its 2D image size,
// framebuffer and viewport limits and of the largest extents that the swapchain's colour
// format (as a colour attachment) and the depth format (as a depth attachment) allow.
vk::Extent2D deviceExtentLimit(const vk::PhysicalDeviceLimits& limits, const vk::Extent3D& colourMax,
                               const vk::Extent3D& depthMax);

struct SwapchainExtent {
  vk::Extent2D wanted;   // what the surface and the window ask for
  vk::Extent2D extent;   // what the swapchain is made with; (0, 0): it cannot be made
  bool limited = false;  // `wanted` is beyond the device's limit in a dimension
};

// The extent a swapchain is made with. Wanted: the surface's current extent when it gives one
// (width not 0xFFFFFFFF); otherwise the window size clamped per dimension to the surface's
// minimum and maximum image extents. Made: the wanted extent, no larger in either dimension
// than `deviceLimit`. When that limit takes it below the surface's minimum image extent (a
// surface that takes only a picture of the window's own size, larger than the device can
// draw) no extent suits both, and the result is (0, 0), as for a window without area.
SwapchainExtent chooseSwapchainExtent(const vk::SurfaceCapabilitiesKHR& capabilities, uint32_t windowWidth,
                                      uint32_t windowHeight, vk::Extent2D deviceLimit);

// What the renderer says when the device's limit decides the extent; empty when it does not:
//   "The window is W x H pixels, more than the device can draw: drawing w x h\n"
//   "The window is W x H pixels, more than the device can draw (at most w x h), and its
//    surface takes no smaller picture: nothing is drawn until the window is smaller\n"
// (the second on one line).
std::string swapchainExtentMessage(const SwapchainExtent& choice, vk::Extent2D deviceLimit);

// Whether each frame is held back from presentation until the next frame's end, where the
// held frame is presented before the next one is submitted: only on a CPU device, whose
// presentation waits on the calling thread for everything submitted before it (presenting
// the older frame ahead of the newer submission keeps the device drawing while the picture
// is copied out), and only when the swapchain has an image to spare beyond the presentation
// engine's minimum. Elsewhere every frame is presented at once, right after its submission.
bool holdsFramesBack(vk::PhysicalDeviceType type, size_t swapchainImages, uint32_t minImageCount);

// One more than the minimum image count, limited to the maximum when the surface has one
// (a maximum of 0 means no limit).
uint32_t chooseImageCount(const vk::SurfaceCapabilitiesKHR& capabilities);

// Stages and accesses of one image-layout transition recorded by the frame road.
struct LayoutTransition {
  vk::PipelineStageFlags srcStage;
  vk::AccessFlags srcAccess;
  vk::PipelineStageFlags dstStage;
  vk::AccessFlags dstAccess;
};

// The transitions of the frame road:
//   UNDEFINED or PRESENT_SRC -> COLOR_ATTACHMENT (waits for the acquire at colour output);
//   UNDEFINED -> DEPTH_ATTACHMENT (also waits for the earlier frames' depth tests and
//     fragment-shader reads of the same image, since the shadow map and the depth images are
//     reused across frames in flight);
//   SHADER_READ_ONLY -> DEPTH_ATTACHMENT (the shadow map with its depth kept, after the
//     earlier frame's fragment-shader reads);
//   COLOR_ATTACHMENT -> PRESENT_SRC;
//   DEPTH_ATTACHMENT -> SHADER_READ_ONLY (after early and late fragment tests, before
//     fragment-shader reads).
// Any other pair throws std::runtime_error "Unsupported layout transition".
LayoutTransition layoutTransition(vk::ImageLayout oldLayout, vk::ImageLayout newLayout);

// Stages a push of `size` bytes at `offset` reaches: always the vertex stage, plus the
// stages of every range that overlaps [offset, offset + size).
vk::ShaderStageFlags pushConstantStages(const std::vector<vk::PushConstantRange>& ranges, uint32_t size,
                                        uint32_t offset);

// The filter and mipmap mode of a sampler that reads a depth image whose format has
// `features` (optimal tiling): linear where the format can be filtered linearly
// (SAMPLED_IMAGE_FILTER_LINEAR), nearest otherwise.
struct DepthFiltering {
  vk::Filter filter;
  vk::SamplerMipmapMode mipmapMode;
};
DepthFiltering depthFiltering(vk::FormatFeatureFlags features);
