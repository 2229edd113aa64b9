// The renderer's pure decisions, kept free of any device so that they can be checked on
// their own: the surface format, the present mode, the swapchain extent and image count, the
// stages and accesses of each supported image-layout transition, and the shader stages that
// a push of constants reaches.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.hpp>

// The first B8G8R8A8_SRGB entry in the sRGB non-linear colour space, otherwise the first
// entry. An empty list throws std::runtime_error "No surface formats available".
vk::SurfaceFormatKHR chooseSwapchainFormat(const std::vector<vk::SurfaceFormatKHR>& formats);

// The first of MAILBOX or IMMEDIATE in the order reported, otherwise FIFO.
vk::PresentModeKHR choosePresentMode(const std::vector<vk::PresentModeKHR>& modes);

// The surface's current extent when it gives one (width not 0xFFFFFFFF); otherwise the
// window size clamped per dimension to the minimum and maximum image extents.
vk::Extent2D chooseSwapchainExtent(const vk::SurfaceCapabilitiesKHR& capabilities, uint32_t windowWidth,
                                   uint32_t windowHeight);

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
//   COLOR_ATTACHMENT -> PRESENT_SRC;
//   DEPTH_ATTACHMENT -> SHADER_READ_ONLY (after early and late fragment tests, before
//     fragment-shader reads).
// Any other pair throws std::runtime_error "Unsupported layout transition".
LayoutTransition layoutTransition(vk::ImageLayout oldLayout, vk::ImageLayout newLayout);

// Stages a push of `size` bytes at `offset` reaches: always the vertex stage, plus the
// stages of every range that overlaps [offset, offset + size).
vk::ShaderStageFlags pushConstantStages(const std::vector<vk::PushConstantRange>& ranges, uint32_t size,
                                        uint32_t offset);
