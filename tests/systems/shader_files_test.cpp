// Every GLSL file of assets/shaders that the drawing systems load compiles with the
// reference compiler, so that a broken shader fails here with its file and line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The name is relative to assets/shaders; the stage is spelled as the compiler's -S option takes
// it.
struct ShaderFile {
  const char* name;
  const char* stage;
};

// The stage each file is loaded with.
constexpr ShaderFile kFiles[] = {
    {"model/default.vert", "vert"},
    {"model/skinned.vert", "vert"},
    {"model/PBR.frag", "frag"},
    {"model/model_shadow_map.vert", "vert"},
    {"model/skinned_model_shadow_map.vert", "vert"},
    {"model/skinned_model_shadow_map.frag", "frag"},
    {"skybox.vert", "vert"},
    {"skybox.frag", "frag"},
    {"debug_lines.vert", "vert"},
    {"debug_lines.frag", "frag"},
    {"ui.vert", "vert"},
    {"ui.frag", "frag"},
    {"terrain/vert.glsl", "vert"},
    {"terrain/tesc.glsl", "tesc"},
    {"terrain/tese.glsl", "tese"},
    {"terrain/frag.glsl", "frag"},
    {"terrain/tesc_shadow_map.glsl", "tesc"},
    {"terrain/tese_shadow_map.glsl", "tese"},
    {"bullets/default.vert", "vert"},
    {"bullets/default.frag", "frag"},
};

// Returns what the command printed; status gets the raw wait status, not the exit code: an exit
// with 2 arrives as 512 on Linux, so only a comparison with 0 is meaningful.
std::string run(const std::string& command, int& status) {
  std::string output;
  // The pipe carries standard output alone, so error output is merged into it.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    status = -1;
    return "could not run " + command;
  }
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  // Reading to the end comes first: a command still writing could otherwise be cut off by the
  // closing pipe.
  status = pclose(pipe);
  return output;
}

TEST(ShaderFiles, EveryDrawingShaderCompilesForItsStage) {
  const char* source = std::getenv("ORBEL_SOURCE_DIR");
  // Must stop the test here, as a path cannot be built from a null pointer.
  ASSERT_NE(source, nullptr) << "ORBEL_SOURCE_DIR names the project folder";
  const std::filesystem::path folder = std::filesystem::path(source) / "assets" / "shaders";
  for (const ShaderFile& file : kFiles) {
    const std::filesystem::path path = folder / file.name;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    int status = 0;
    // The stage is passed outright because a name like terrain/tesc.glsl does not end in one; the
    // SPIR-V is discarded.
    const std::string output = run(std::string("glslangValidator -V --target-env vulkan1.3 -S ") + file.stage +
                                       " -o /dev/null '" + path.string() + "'",
                                   status);
    // Does not end the loop, so one run reports every shader that fails to compile, whereas a
    // missing file stops it.
    EXPECT_EQ(status, 0) << output;
  }
}

}  // namespace
