// Shader: one GLSL source file for one pipeline stage. The asset's name is both the file's
// path below "assets/shaders/" and the name of the compiled module in the ShaderManager,
// where pipelines find it.
//
// Loading prints "loading shader %s from: %s\n", reads the file and hands the text, exactly
// as read, to ShaderManager::addGLSLShader. A missing, unreadable or empty file fails the
// load; so does a source that does not compile (the compiler's log is printed by the render
// backend), so that a caller never takes a shader for loaded whose module does not exist.
// Unloading erases the module of that name, if any. A second load of the name only counts:
// its stage is ignored and nothing is compiled.
#pragma once

#include <string>

#include <vulkan/vulkan.hpp>

#include "engine/assets/Asset.h"

class Shader : public Asset {
 public:
  Shader(const std::string& name, vk::ShaderStageFlagBits stage) : Asset(name), stage(stage) {}
  ~Shader() override;

  bool doLoad() override;
  bool doUnload() override;

  vk::ShaderStageFlagBits stage;
};
