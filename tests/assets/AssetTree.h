// A private assets folder next to the test executable. Every asset test binary runs from a
// folder of its own; this fixture puts the marker file "CMakeLists.txt" there (so the upward
// file search stops in that folder) and empties "assets/" before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/Utils.h"

class AssetTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root = getExecutableDir();
    std::ofstream(root / "CMakeLists.txt") << "# marker for the upward file search in tests\n";
    std::filesystem::remove_all(root / "assets");
    std::filesystem::create_directories(root / "assets");
  }
  void TearDown() override { std::filesystem::remove_all(root / "assets"); }

  // Writes bytes to a path relative to the tree's root and returns the absolute path.
  std::string write(const std::string& relative, const std::string& bytes) {
    auto path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string write(const std::string& relative, const std::vector<unsigned char>& bytes) {
    return write(relative, std::string(bytes.begin(), bytes.end()));
  }

  std::filesystem::path root;
};
