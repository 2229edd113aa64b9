/*
 * Answers the glTF parser's file requests for one document. A requested path first loses the
 * folder's prefix in uriOf(), is then taken as an image's once the external buffers are read, and
 * otherwise passes through resolve(), which judges the uri's text before its place on disk. The
 * shared position `next` both names the buffer in a refusal and decides when images begin, so it
 * relies on the parser asking for buffers in document order. Only a completed read moves it; an
 * existence check leaves it alone.
 */
#include "engine/assets/ModelFolder.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace {

constexpr size_t kShownCharacters = 40;

bool separator(char c) { return c == '/' || c == '\\'; }

// The scheme of a uri ("http" of "http://x"): letters, digits, '+', '-' and '.' after a
// letter, before a ':' that comes before any '/', '\', '?' or '#'; empty when there is none.
std::string schemeOf(const std::string& uri) {
  const size_t colon = uri.find(':');
  // Without any of those characters find_first_of gives npos, the largest size_t, so the
  // comparison is false and the colon counts. In "a/b:c" the colon at 3 lies after the '/' at 1,
  // so there is no scheme.
  if (colon == std::string::npos || colon == 0 || colon > uri.find_first_of("/\\?#")) return {};
  if (!std::isalpha(static_cast<unsigned char>(uri[0]))) return {};
  for (size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(uri[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return uri.substr(0, colon);
}

// Whether `path` lies inside `folder`, both absolute and normal.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Compares whole components, not characters: "/a/bc" is not inside "/a/b". The folder itself is
  // not inside either, as the path must have a component left over.
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing separator of "/a/b/"
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

}  // namespace

std::string folderOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string() : absolute.parent_path().string();
}

ModelFolder::ModelFolder(const std::string& folderPath, std::vector<int> externalBuffers)
    : externalBuffers(std::move(externalBuffers)) {
  if (folderPath.empty()) return;
  std::error_code error;
  folder = std::filesystem::absolute(folderPath, error);
  if (error) folder.clear();
  // The parser joins a uri to its base folder with '/' unless the folder ends with one.
  prefix = base();
  // Must match the parser's join character for character, since uriOf() compares text: "/m"
  // becomes "/m/", while "/" stays as it is.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
}

std::string ModelFolder::base() const { return folder.string(); }

tinygltf::FsCallbacks ModelFolder::callbacks() {
  return {&fileExists, &expandFilePath, &readWholeFile, &writeWholeFile, this};
}

tinygltf::FsCallbacks ModelFolder::none() {
  // The null object makes fileExists() answer false and readWholeFile() fail before either uses
  // it.
  return {&fileExists, &expandFilePath, &readWholeFile, &writeWholeFile, nullptr};
}

std::optional<std::string> ModelFolder::uriRule(const std::string& uri) {
  const std::string relative = ", not one relative to the model's folder";
  if (uri.empty()) return "names no file";
  if (uri.size() >= 2 && separator(uri[0]) && separator(uri[1])) return "is a UNC path" + relative;
  if (separator(uri[0])) return "is an absolute path" + relative;
  // Tested before the scheme, because "C:/x" would also read as a uri with the scheme "C".
  if (uri.size() >= 2 && std::isalpha(static_cast<unsigned char>(uri[0])) && uri[1] == ':') {
    return "names a drive" + relative;
  }
  if (const std::string scheme = schemeOf(uri); !scheme.empty()) {
    std::string lower = scheme;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "data") {
      // 5 is the length of "data:". For "data:text/plain;base64,AA" the ';' is at 15, which leaves
      // "text/plain".
      const size_t end = uri.find_first_of(";,", 5);
      const std::string type = uri.substr(5, end == std::string::npos ? std::string::npos : end - 5);
      return "is a data: URI of the type \"" + shortened(type) + "\", which the parser does not decode";
    }
    return "has the scheme \"" + shortened(scheme) + "\"" + relative;
  }
  // Every prefix of the path must stay within the folder, so that no ".." climbs out and
  // back in.
  long depth = 0;
  // "a/../b" takes the depth through 1, 0, 1 and passes; "a/../../b" goes 1, 0, -1 and is refused
  // at the second "..". Empty and "." segments do not change it.
  for (size_t start = 0; start <= uri.size();) {
    size_t end = start;
    while (end < uri.size() && !separator(uri[end])) ++end;
    const std::string segment = uri.substr(start, end - start);
    if (segment == "..") {
      if (--depth < 0) return std::string("leaves the model's folder");
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string ModelFolder::shortened(const std::string& text) {
  // The limit counts bytes. If a two-byte character fills bytes 39 and 40, byte 40 is a
  // continuation, so `keep` drops to 39 and the whole character goes.
  size_t keep = std::min(text.size(), kShownCharacters);
  // Cut before a UTF-8 continuation byte, so that no character is split.
  while (keep < text.size() && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string out = text.substr(0, keep);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return keep < text.size() ? out + "..." : out;
}

std::string ModelFolder::withDataUrisShortened(const std::string& text) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find("data:", from)) != std::string::npos;) {
    size_t end = text.find_first_of(" \t\r\n\"'", at);
    if (end == std::string::npos) end = text.size();
    out += text.substr(from, at - from) + shortened(text.substr(at, end - at));
    // Resumes at the delimiter, so that it is copied with the text that follows.
    from = end;
  }
  return out + text.substr(from);
}

std::optional<std::string> ModelFolder::uriOf(const std::string& asked) const {
  // The parser also tries the uri in the working directory ("./<uri>"): that is never the
  // model's folder, which is absolute.
  if (asked.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return asked.substr(prefix.size());
}

std::optional<std::filesystem::path> ModelFolder::resolve(const std::string& uri) {
  auto refuse = [&](const std::string& rule) {
    if (refused.empty()) {
      // Needs `next` below the size of externalBuffers; both callers check imagesOnly() before
      // they call resolve().
      refused = "buffer " + std::to_string(externalBuffers[next]) + ": uri \"" + shortened(uri) + "\" " + rule;
    }
    return std::nullopt;
  };
  if (const auto rule = uriRule(uri)) return refuse(*rule);
  if (folder.empty()) return std::nullopt;
  std::error_code error;
  if (!realFolder) {
    realFolder = std::filesystem::canonical(folder, error);
    // An empty path records the failure, so that later requests do not try again; an unset
    // optional means not yet looked up.
    if (error) realFolder = std::filesystem::path();
  }
  if (realFolder->empty()) return std::nullopt;
  // Joining an absolute path would replace the folder, which uriRule() has already ruled out. A
  // file that does not exist is no error here; it fails the regular-file test below, without a
  // refusal.
  const std::filesystem::path real = std::filesystem::weakly_canonical(folder / uri, error);
  if (error) return std::nullopt;
  if (!inside(real, *realFolder)) return refuse("leads out of the model's folder through a symbolic link");
  if (!std::filesystem::is_regular_file(real, error)) return std::nullopt;
  return real;
}

bool ModelFolder::fileExists(const std::string& path, void* self) {
  auto* files = static_cast<ModelFolder*>(self);
  if (!files) return false;
  const std::optional<std::string> uri = files->uriOf(path);
  if (!uri || uri->empty()) return false;
  if (files->imagesOnly()) return true;  // an image: its file is never looked at
  return files->resolve(*uri).has_value();
}

// The path stays unchanged so that it still starts with the prefix uriOf() removes.
std::string ModelFolder::expandFilePath(const std::string& path, void*) { return path; }

bool ModelFolder::readWholeFile(std::vector<unsigned char>* out, std::string* error, const std::string& path,
                                void* self) {
  auto* files = static_cast<ModelFolder*>(self);
  const std::optional<std::string> uri = files ? files->uriOf(path) : std::nullopt;
  if (!uri || uri->empty()) {
    if (error) *error = "not read";
    return false;
  }
  if (files->imagesOnly()) {
    *out = {0};  // an image: a placeholder, left undecoded
    return true;
  }
  const std::optional<std::filesystem::path> real = files->resolve(*uri);
  std::ifstream in;
  // Opens the resolved path that was checked, not the uri's own spelling.
  if (real) in.open(*real, std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    if (error) *error = "cannot be opened";
    return false;
  }
  in.seekg(0, std::ios::end);
  // tellg() gives -1 on failure, hence the signed type and the tests of the sign before the size
  // is used. An empty file succeeds with no bytes, and a file that ends early fails through the
  // stream's state.
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size >= 0) out->resize(static_cast<size_t>(size));
  if (size > 0) in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
  if (size < 0 || !in) {
    if (error) *error = "cannot be read";
    return false;
  }
  // Comes last, so a failed read still counts as the same buffer. With externalBuffers {0, 2}, the
  // second success makes `next` 2 and later requests are images'.
  ++files->next;
  return true;
}

bool ModelFolder::writeWholeFile(std::string* error, const std::string&, const std::vector<unsigned char>&, void*) {
  if (error) *error = "the loader writes no files";
  return false;
}
