/*
 * Finds a GLSL file through the parent directories of the executable, reads it whole and hands it
 * to the shader manager under the asset's name, which unloading uses again to remove the module.
 */
#include "engine/assets/Shader.h"

#include <cstdio>
#include <vector>

#include "engine/assets/FileProvider.h"
#include "engine/core/Utils.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"

Shader::~Shader() = default;

bool Shader::doLoad() {
  std::vector<std::string> candidates;
  const std::string path = findFileInParentDir(getExecutableDir(), "assets/shaders/" + name, candidates);
  std::printf("loading shader %s from: %s\n", name.c_str(), path.c_str());
  const std::vector<char> bytes = providers::file::load(path);
  if (bytes.empty()) return false;
  if (!renderer) return false;
  return renderer->shaderManager->addGLSLShader(name, std::string(bytes.begin(), bytes.end()), stage);
}

bool Shader::doUnload() {
  // Without a renderer or shader manager there is nothing to remove, and the unload still
  // succeeds.
  if (renderer && renderer->shaderManager) renderer->shaderManager->removeShader(name);
  return true;
}
