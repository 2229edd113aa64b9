// providers::file: how asset loaders read the files that the upward file search found.
//
// stream(path): the file opened for binary reading, or null when it cannot be opened or is
// not a regular file (a folder counts as unopenable). exists(path): whether stream() can open
// it; nothing stays open. load(path): the whole file; on failure an empty vector and a
// message: "Error reading file for resource '%s'\n" when the file cannot be opened, and
// "Error reading file for resource '%s'" when its size or contents cannot be read. An empty
// file gives an empty vector without a message. Nothing here throws for a bad path.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace providers::file {

std::unique_ptr<std::ifstream> stream(const std::string& path);
bool exists(const std::string& path);
std::vector<char> load(const std::string& path);

}  // namespace providers::file
