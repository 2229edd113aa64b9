/*
 * Opens files for binary reading and reads them whole. Both exists() and load() go through
 * stream(), so they agree on what can be opened.
 */
#include "engine/assets/FileProvider.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

namespace providers::file {

std::unique_ptr<std::ifstream> stream(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a bad path without throwing. The folder test is needed because
  // on Linux an ifstream can open a directory and fail only when read.
  if (path.empty() || std::filesystem::is_directory(path, ec)) return nullptr;
  auto in = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
  if (!in->is_open()) return nullptr;
  return in;
}

bool exists(const std::string& path) { return stream(path) != nullptr; }

std::vector<char> load(const std::string& path) {
  auto in = stream(path);
  if (!in) {
    std::printf("Error reading file for resource '%s'\n", path.c_str());
    return {};
  }
  in->seekg(0, std::ios::end);
  const std::streamoff size = in->tellg();
  // A failed tellg() gives -1, which must be caught before the cast to size_t turns it into a huge
  // length.
  if (!*in || size < 0 || static_cast<unsigned long long>(size) > std::numeric_limits<size_t>::max() / 2) {
    std::printf("Error reading file for resource '%s'", path.c_str());
    return {};
  }
  std::vector<char> bytes(static_cast<size_t>(size));
  in->seekg(0, std::ios::beg);
  if (!bytes.empty()) in->read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in->fail() || in->bad()) {
    std::printf("Error reading file for resource '%s'", path.c_str());
    return {};
  }
  return bytes;
}

}  // namespace providers::file
