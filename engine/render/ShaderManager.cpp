/*
 * Turns GLSL text into SPIR-V with glslang and keeps the resulting Vulkan modules in a map keyed
 * by name. addGLSLShader feeds the output of glslToSpirv straight into addShader, and an empty
 * word vector is the failure signal between them. Each successful store takes a new serial, so a
 * user that remembers one can tell when the module behind a name has been replaced.
 */
#include "engine/render/ShaderManager.h"

#include <cstdio>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

namespace {

bool isGlslangInitialized = false;

bool languageOf(vk::ShaderStageFlagBits stage, EShLanguage& language) {
  switch (stage) {
    case vk::ShaderStageFlagBits::eVertex: language = EShLangVertex; return true;
    case vk::ShaderStageFlagBits::eTessellationControl: language = EShLangTessControl; return true;
    case vk::ShaderStageFlagBits::eTessellationEvaluation: language = EShLangTessEvaluation; return true;
    case vk::ShaderStageFlagBits::eFragment: language = EShLangFragment; return true;
    default: return false;
  }
}

}  // namespace

bool glslangInitialized() { return isGlslangInitialized; }

std::vector<uint32_t> glslToSpirv(const std::string& source, vk::ShaderStageFlagBits stage) {
  if (!isGlslangInitialized) {
    glslang::InitializeProcess();
    isGlslangInitialized = true;
  }
  EShLanguage language;
  if (!languageOf(stage, language)) {
    std::printf("Unsupported shader stage\n");
    return {};
  }

  glslang::TShader shader(language);
  const char* text = source.c_str();
  // glslang keeps the pointers instead of copying the text, so `text` and `source` must both stay
  // alive until parse has run.
  shader.setStrings(&text, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  glslang::TShader::ForbidIncluder includer;
  if (!shader.parse(GetDefaultResources(), 100, ENoProfile, false, false, EShMsgDefault, includer)) {
    std::printf("shader parsing failed: %s\n", shader.getInfoLog());
    std::printf("shader info debug log: %s\n", shader.getInfoDebugLog());
    return {};
  }

  // Declared after `shader` so that it is destroyed first: glslang requires a program to go before
  // the shaders added to it.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(EShMsgDefault)) {
    std::printf("shader linking failed: %s\n", program.getInfoLog());
    std::printf("shader info debug log: %s\n", program.getInfoDebugLog());
    return {};
  }

  std::vector<uint32_t> spirv;
  glslang::GlslangToSpv(*program.getIntermediate(language), spirv);
  return spirv;
}

ShaderManager::ShaderManager(vk::raii::Device* device) : device(device) {}

bool ShaderManager::addGLSLShader(const std::string& name, const std::string& source,
                                  vk::ShaderStageFlagBits stage) {
  return addShader(name, glslToSpirv(source, stage), stage);
}

bool ShaderManager::addShader(const std::string& name, std::vector<uint32_t> spirv, vk::ShaderStageFlagBits stage) {
  if (spirv.empty()) return false;
  // The code size is in bytes, so 5 words give 20. Creating the module before touching the map
  // means that an exception here leaves an older entry and the serial counter unchanged.
  vk::raii::ShaderModule module(*device, vk::ShaderModuleCreateInfo({}, spirv.size() * sizeof(uint32_t), spirv.data()));
  auto it = shaders.find(name);
  // Counts up before use: the first module stored gets 1, and 0 is never given to a stored module.
  const uint64_t serial = ++modulesStored;
  if (it == shaders.end()) {
    shaders.emplace(name, ShaderState{stage, std::move(module), serial});
  } else {
    it->second.stage = stage;
    it->second.serial = serial;
    std::swap(it->second.module, module);  // the old module goes with `module` below
  }
  return true;
}
