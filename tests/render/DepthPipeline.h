// The state the GPU tests' depth-only pipelines share: drawn into a D32 depth attachment with
// no colour, triangle lists with every face filled, depth tested (less or equal) and written,
// one sample. Callers add their shaders, vertex inputs, sets and dynamic state.
#pragma once

#include "engine/render/PipelineManager.h"

// Positions (vec3) taken as clip coordinates as they stand.
inline const char* kClipPositionVertex = R"(#version 450
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position, 1.0); }
)";

inline PipelineBuilder depthOnly(PipelineBuilder builder) {
  builder.setRenderingInfo({}, vk::Format::eD32Sfloat)
      .setInputAssembly(vk::PrimitiveTopology::eTriangleList, false)
      .setRasterizer(vk::PolygonMode::eFill, vk::CullModeFlagBits::eNone, vk::FrontFace::eClockwise, false, 1.0f)
      .setMultisampling(vk::SampleCountFlagBits::e1, false, 1.0f)
      .setDepthStencil(true, true, vk::CompareOp::eLessOrEqual);
  return builder;
}
