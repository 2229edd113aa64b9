// Shader modules by name. GLSL sources are compiled to SPIR-V in memory at run time by
// glslToSpirv (glslang, Vulkan 1.0 / SPIR-V 1.0 targets, default resource limits, every
// #include refused) each time a shader is added; nothing is cached on disk.
//
// Adding under an existing name replaces the module (the old one is destroyed once the new
// one is in place); a failed compile stores nothing, leaves an older entry untouched and is
// reported both on standard output and by the result of addGLSLShader. Pipelines look
// modules up in `shaders` by name and take the stage recorded here.
//
// Main thread only: glslang's process initialisation is guarded by a plain flag.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan_raii.hpp>

// Compiles one GLSL source for one stage (vertex, tessellation control, tessellation
// evaluation or fragment). On failure prints the reason ("Unsupported shader stage", or the
// parse or link logs) and returns an empty vector.
std::vector<uint32_t> glslToSpirv(const std::string& source, vk::ShaderStageFlagBits stage);

// Whether glslang's process initialisation has run in this process.
bool glslangInitialized();

class ShaderManager {
 public:
  struct ShaderState {
    vk::ShaderStageFlagBits stage;
    vk::raii::ShaderModule module;
    // Unique to this module among every module this manager has stored: a replaced module's
    // successor never has its serial, even where the driver hands out the same handle again.
    uint64_t serial = 0;
  };

  explicit ShaderManager(vk::raii::Device* device);

  // Compiles and stores the shader under `name`; returns false (storing nothing) when the
  // compile failed.
  bool addGLSLShader(const std::string& name, const std::string& source, vk::ShaderStageFlagBits stage);

  // Stores ready SPIR-V under `name`; returns false (storing nothing) for empty code.
  bool addShader(const std::string& name, std::vector<uint32_t> spirv, vk::ShaderStageFlagBits stage);

  // Destroys the module stored under `name` (the shader asset's unload); no such name: nothing.
  void removeShader(const std::string& name) { shaders.erase(name); }

  vk::raii::Device* device;
  std::unordered_map<std::string, ShaderState> shaders;

 private:
  uint64_t modulesStored = 0;
};
