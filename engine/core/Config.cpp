/*
 * Holds the current settings in one table and overwrites them from the command line or a file.
 * Both parsers match names against the built-in defaults, then hand the raw text to a shared step
 * that writes the number or reports it and leaves the old value. An accepted value replaces the
 * earlier one, so the source parsed last wins.
 */
#include "engine/core/Config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

namespace {

// A function-local static is built on first call, so it is ready when appArgs is initialised from
// it.
const std::unordered_map<std::string, int>& defaults() {
  static const std::unordered_map<std::string, int> table = {
      {"width", 1280}, {"height", 768}, {"fullscreen", 0}, {"music_volume", 50}, {"sfx_volume", 100}};
  return table;
}

// Reads a decimal integer the way std::stoi does (leading blanks, optional sign, digits,
// anything after them ignored) but reports failure instead of throwing.
std::optional<int> readInt(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol leaves errno alone on success, so an older ERANGE would otherwise reject a good number.
  errno = 0;
  long value = std::strtol(begin, &end, 10);
  // Where long has 64 bits, 3000000000 converts without ERANGE and only the INT_MAX test stops it.
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

void store(const std::string& key, const std::string& text) {
  std::optional<int> value = readInt(text);
  bool isSize = key == "width" || key == "height";
  if (!value || (isSize && *value <= 0)) {
    std::printf("Ignoring invalid value '%s' for setting '%s'; keeping %d\n", text.c_str(), key.c_str(),
                appArgs[key]);
    return;
  }
  appArgs[key] = *value;
}

}  // namespace

std::unordered_map<std::string, int> appArgs = defaults();

void resetAppArgs() { appArgs = defaults(); }

void parseCmdLineArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    for (const auto& entry : defaults()) {
      const std::string prefix = "--" + entry.first;
      // For "--width=800" the prefix takes 7 characters and the value starts at index 8; a bare
      // "--width" yields empty text, which store rejects.
      if (argument.size() < prefix.size() || argument.compare(0, prefix.size(), prefix) != 0) continue;
      // The character after the key is the separator, written "="; it is not compared.
      std::string value = argument.size() > prefix.size() + 1 ? argument.substr(prefix.size() + 1) : "";
      store(entry.first, value);
    }
  }
}

void parseFileArgs(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) {
    std::cerr << "Could not open config file \"" << path << "\"" << std::endl;
    return;
  }
  std::string word;
  while (file >> word) {
    if (defaults().count(word) == 0) continue;
    // Exactly three characters are dropped, so the spacing matters: "width=800" is read as one
    // word, matches no key and is skipped.
    file.ignore(3);  // " = "
    std::string value;
    if (!(file >> value)) value.clear();
    store(word, value);
  }
}
