#include "engine/core/Utils.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <glm/gtc/noise.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined(_WIN32)
namespace {
// The C runtime of Windows has no line buffering: standard output that goes to a pipe or a
// file is fully buffered, so a log or a watching test would see the program's lines only
// when it ends. Unbuffered, each line is written as it is printed. Set before main runs.
[[maybe_unused]] const bool stdoutUnbuffered = [] { return std::setvbuf(stdout, nullptr, _IONBF, 0) == 0; }();
}  // namespace
#endif

std::filesystem::path getExecutableDir() {
#if defined(_WIN32)
  // The wide form: a path with characters outside the ANSI code page stays intact.
  constexpr DWORD kCapacity = 1337;
  wchar_t buffer[kCapacity];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, kCapacity);
  if (length == 0 || length == kCapacity) {
    std::printf("Error retrieving executable path on Windows!");
  }
  if (length == 0) return {};
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
#else
  std::string text;
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length < 0) {
    std::printf("Error retrieving executable path on Unix-like OS!");
  } else {
    text.assign(buffer, static_cast<size_t>(length));
  }
  if (text.empty()) return {};
  return std::filesystem::path(text).parent_path();
#endif
}

namespace {

bool canOpen(const std::filesystem::path& path) {
  std::ifstream stream(path);
  return stream.is_open();
}

// "/a/b/" and "/a/b/." name the same folder as "/a/b"; without this the first climb step
// would look at one folder twice and report a single file as ambiguous.
std::filesystem::path normaliseFolder(const std::filesystem::path& dir) {
  std::filesystem::path normal = dir.lexically_normal();
  while (!normal.empty() && !normal.has_filename() && normal.has_relative_path()) {
    normal = normal.parent_path();
  }
  // "." is the working directory, which the empty path already stands for; keeping it would
  // make the climb look at the working directory twice ("." and then its parent "").
  if (normal == ".") normal.clear();
  return normal;
}

// Whether `path` is a file that the list already holds under some spelling: an absolute name
// is reached from every folder of the climb, and a link or ".." can reach one file from two.
bool alreadyFound(const std::filesystem::path& path, const std::vector<std::string>& candidates) {
  for (const std::string& found : candidates) {
    std::error_code error;
    if (std::filesystem::equivalent(path, found, error) && !error) return true;
  }
  return false;
}

std::string searchUpwards(const std::filesystem::path& dir, const std::string& name,
                          std::vector<std::string>& candidates) {
  std::filesystem::path candidate = dir / name;
  if (canOpen(candidate) && !alreadyFound(candidate, candidates)) candidates.push_back(candidate.string());

  if (!canOpen(dir / "CMakeLists.txt") && dir.parent_path() != dir) {
    return searchUpwards(dir.parent_path(), name, candidates);
  }
  if (candidates.empty()) return {};
  if (candidates.size() == 1) return candidates.front();

  std::printf("Ambiguous asset file path: '%s'\n", name.c_str());
  std::printf("Found this path at multiple locations. Don't know which one shall be used. Candidates are:\n");
  for (const std::string& path : candidates) std::printf("  - %s\n", path.c_str());
  std::printf("Remove all duplicates to fix this!\n");
  return {};
}

}  // namespace

std::string findFileInParentDir(std::filesystem::path dir, const std::string& name,
                                std::vector<std::string>& candidates) {
  return searchUpwards(normaliseFolder(dir), name, candidates);
}

std::string findAssetFile(const std::string& name) {
  std::vector<std::string> candidates;
  return findFileInParentDir(getExecutableDir(), name, candidates);
}

void exitWithError(const char* message, int code) {
  std::puts(message);
  std::fflush(stdout);
  std::exit(code);
}

void exitWithError(const char* message) { exitWithError(message, 1); }

std::vector<float> generatePerlin2D(int width, int height, glm::vec2 offset, float scale) {
  std::vector<float> grid(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f);
  const float stepX = 1.0f / static_cast<float>(width - 1);
  const float stepY = 1.0f / static_cast<float>(height - 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      glm::vec2 input((static_cast<float>(x) * stepX + offset.x) * scale,
                      (static_cast<float>(y) * stepY + offset.y) * scale);
      grid[static_cast<size_t>(y) * width + x] = (glm::perlin(input) + 1.0f) * 0.5f;
    }
  }
  return grid;
}

float randomFromDraw(int draw, float min, float max) {
  return min + static_cast<float>(draw) / (static_cast<float>(RAND_MAX) / (max - min));
}

float random(float min, float max) { return randomFromDraw(std::rand(), min, max); }
