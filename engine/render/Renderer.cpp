#include "engine/render/Renderer.h"

#include "engine/render/DescriptorManager.h"

Renderer::Renderer(RendererCreateInfo /*info*/) : descriptorManager(std::make_unique<DescriptorManager>()) {}

Renderer::~Renderer() = default;
