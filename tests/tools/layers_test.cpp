// The engine's libraries form a stack: a source file of one library includes headers of its
// own library and of those below it, never of one above. Read from the committed sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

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

}  // namespace
