// The engine's libraries form a stack: a source file of one library includes headers of its
// own library and of those below it, never of one above. The third-party libraries that one
// part wraps stay inside it: GLFW in engine/platform, miniaudio in the audio system's source
// files, and core sees no Vulkan. Read from the committed sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bottom first.
const std::vector<std::string> kStack = {"core", "platform", "render", "assets", "runtime", "systems"};

int level(const std::string& library) {
  for (size_t i = 0; i < kStack.size(); ++i) {
    if (kStack[i] == library) return static_cast<int>(i);
  }
  return -1;
}

TEST(Layers, NoEngineLibraryIncludesALibraryAboveIt) {
  const char* root = std::getenv("ORBEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::regex include(R"re(#include\s+"(engine|game)/([a-z]+)/)re");
  std::vector<std::string> upward;
  size_t files = 0;
  for (const std::string& library : kStack) {
    const fs::path folder = fs::path(root) / "engine" / library;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp" && ext != ".hpp") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const bool above = m[1] == "game" || level(m[2]) < 0 || level(m[2]) > level(library);
        if (above) upward.push_back(entry.path().string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  EXPECT_GT(files, 50u);
  std::string report;
  for (const std::string& u : upward) report += u + "\n";
  EXPECT_TRUE(upward.empty()) << report;
}

// Source files of the engine, the game, the tests, the benchmarks and the tools, by path
// relative to the source folder ("engine/core/Camera.h").
std::vector<std::string> sourceFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (const char* top : {"engine", "game", "tests", "benchmarks", "tools"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".hpp" && ext != ".cpp" && ext != ".c") continue;
      files.push_back(fs::relative(entry.path(), root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool under(const std::string& path, const std::string& folder) { return path.rfind(folder, 0) == 0; }

bool oneOf(const std::string& path, const std::vector<std::string>& paths) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The line without what follows a line comment.
std::string code(const std::string& line) {
  const size_t comment = line.find("//");
  return comment == std::string::npos ? line : line.substr(0, comment);
}

// Where a third-party library may be named. `pattern` finds it on a line of code.
struct Confinement {
  std::string library;
  std::regex pattern;
  std::function<bool(const std::string&)> allowed;
};

// Tests that drive the window system themselves, as a user or a window manager would:
// resizing and closing the window, reading its monitor and cursor mode, placing the pointer,
// a second window of another client API, the X window id for the input tool.
const std::vector<std::string> kDriveTheWindowSystem = {
    "tests/game/app_restart_test.cpp",
    "tests/platform/input_window_test.cpp",
    "tests/render/engine_loop_test.cpp",
    "tests/render/resize_test.cpp",
    "tests/render/setup_test.cpp",
    "tests/runtime/engine_test.cpp",
};

// The content check decodes every sound file with the library itself, apart from the engine.
const std::vector<std::string> kDecodeWithMiniaudio = {"tests/tools/content_test.cpp"};

const std::vector<std::string> kAudioSystemSources = {"engine/systems/audio/AudioSystem.cpp",
                                                      "engine/systems/audio/MiniaudioImpl.c"};

std::vector<Confinement> confinements() {
  return {
      {"GLFW", std::regex(R"re(^\s*#\s*include\s*[<"]GLFW/)re"),
       [](const std::string& path) { return under(path, "engine/platform/") || oneOf(path, kDriveTheWindowSystem); }},
      {"miniaudio", std::regex(R"re(^\s*#\s*include\s*[<"]miniaudio)re"),
       [](const std::string& path) { return oneOf(path, kAudioSystemSources) || oneOf(path, kDecodeWithMiniaudio); }},
      // Core knows no graphics API: neither its headers nor its types.
      {"Vulkan", std::regex(R"re(^\s*#\s*include\s*[<"]vulkan/|\bvk::|\bnamespace\s+vk\b|\bVk[A-Z]\w*|\bVK_[A-Z])re"),
       [](const std::string& path) { return !under(path, "engine/core/"); }},
  };
}

// Every line of `files` (under `root`) that names a library where it may not be named.
std::vector<std::string> misplaced(const fs::path& root, const std::vector<std::string>& files) {
  const std::vector<Confinement> rules = confinements();
  std::vector<std::string> found;
  for (const std::string& file : files) {
    std::ifstream in(root / file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      for (const Confinement& rule : rules) {
        if (std::regex_search(code(line), rule.pattern) && !rule.allowed(file)) {
          found.push_back(rule.library + ": " + file + ":" + std::to_string(number) + ": " + line);
        }
      }
    }
  }
  return found;
}

std::string lines(const std::vector<std::string>& list) {
  std::string all;
  for (const std::string& item : list) all += item + "\n";
  return all;
}

TEST(Layers, ThirdPartyHeadersStayInThePartThatWrapsThem) {
  const char* root = std::getenv("ORBEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::vector<std::string> files = sourceFiles(root);
  EXPECT_GT(files.size(), 100u);
  // The rules see what they look for: the wrapping parts themselves do name the libraries.
  for (const char* wrapper : {"engine/platform/Window.cpp", "engine/systems/audio/AudioSystem.cpp"}) {
    EXPECT_TRUE(oneOf(wrapper, files)) << wrapper;
  }
  const std::vector<std::string> found = misplaced(root, files);
  EXPECT_TRUE(found.empty()) << lines(found);
}

// A tree of its own with a header of each library in a wrong place, and each in its place.
TEST(Layers, AThirdPartyHeaderInTheWrongPlaceIsReported) {
  const fs::path root = fs::temp_directory_path() / ("orbel-layers-" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct Case {
    std::string file;
    std::string line;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"game/scenes/Toggle.cpp", "#include <GLFW/glfw3.h>", true},
      {"engine/render/Surface.cpp", "#  include \"GLFW/glfw3.h\"", true},
      {"engine/systems/audio/AudioSystem.h", "#include <miniaudio.h>", true},
      {"tests/systems/mix_test.cpp", "#include <miniaudio.h>", true},
      {"engine/core/Camera.h", "#include <vulkan/vulkan_core.h>", true},
      {"engine/core/Extent.h", "namespace vk { struct Extent2D; }", true},
      {"engine/core/Size.h", "VkExtent2D size;", true},
      {"engine/core/Comment.h", "int size;  // the shape of vk::Extent2D", false},
      {"engine/platform/Window.cpp", "#include <GLFW/glfw3.h>", false},
      {"engine/systems/audio/AudioSystem.cpp", "#include <miniaudio.h>", false},
      {"engine/render/Renderer.h", "#include <vulkan/vulkan_raii.hpp>", false},
      {"tests/render/resize_test.cpp", "#include <GLFW/glfw3.h>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.line);
    fs::create_directories((root / c.file).parent_path());
    std::ofstream(root / c.file) << "#pragma once\n" << c.line << "\n";
    const std::vector<std::string> found = misplaced(root, {c.file});
    EXPECT_EQ(found.size(), c.reported ? 1u : 0u) << lines(found);
  }
  fs::remove_all(root);
}

// The link lines of the engine's and the game's libraries: GLFW only in the platform
// library's, miniaudio only in the systems library's, which builds the audio system.
TEST(Layers, OnlyTheWrappingLibrariesLinkGlfwAndMiniaudio) {
  const char* root = std::getenv("ORBEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  struct Rule {
    std::regex pattern;
    std::string allowedIn;
  };
  const std::vector<Rule> rules = {{std::regex(R"re(\bglfw\b)re", std::regex::icase), "engine/platform/CMakeLists.txt"},
                                   {std::regex(R"re(miniaudio)re", std::regex::icase), "engine/systems/CMakeLists.txt"}};
  std::vector<std::string> found;
  size_t lists = 0;
  for (const char* top : {"engine", "game"}) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(root) / top)) {
      if (entry.path().filename() != "CMakeLists.txt") continue;
      ++lists;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const std::string command = line.substr(0, line.find('#'));
        for (const Rule& rule : rules) {
          if (std::regex_search(command, rule.pattern) && file != rule.allowedIn) {
            found.push_back(file + ":" + std::to_string(number) + ": " + line);
          }
        }
      }
    }
  }
  EXPECT_GE(lists, 7u);
  EXPECT_TRUE(found.empty()) << lines(found);
}

}  // namespace
