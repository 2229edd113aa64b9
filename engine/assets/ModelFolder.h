// ModelFolder: the files a glTF document may read beside itself, and nothing else.
//
// A document names its external buffers and images by uri; the parser percent-decodes each
// uri and asks its file callbacks for the file. The callbacks of a ModelFolder (callbacks())
// read a buffer's file only when its uri names a file inside the folder of the document being
// loaded. A uri is refused (uriRule() says why from its text alone, before anything on disk is
// looked at) when it
//   - is empty ("names no file"),
//   - is an absolute path ("/x", "\x"), a UNC path ("//host/x", "\\host\x"), names a drive
//     ("C:x", "C:/x") or has a scheme ("file:", "http:"),
//   - is a data: URI, which reaches the callbacks only when the parser does not decode its
//     type (named in the rule),
//   - or climbs above the folder through ".." at some point ("a/../../b"; "/" and "\" both
//     separate segments, as they do on Windows).
// A uri that passes is then followed on disk: its real path (symbolic links resolved, which
// reads the links on the way and opens nothing) must lie inside the real path of the folder,
// so a link inside the folder that leads out of it is refused too; the folder itself may be
// reached through links. Hard links cannot be told from the files they share, and a link
// changed between this check and the read is not noticed.
// The first refusal is kept (refusal()) as "buffer <i>: uri \"<uri>\" <rule>", the uri
// shortened to its first 40 characters; the load then prints it instead of the parser's
// complaint (which would name the whole uri, or the size of a file outside the folder).
// Without a folder (a document parsed from memory) no file is read.
//
// Images are never opened or read: the engine decodes none. The parser asks for the external
// buffers, in document order, before any image, and stops at the first it cannot read; once
// all of `externalBuffers` are read, every further request is an image's and is answered
// with one placeholder byte, which the image callback leaves undecoded, so the document keeps
// the image's uri and nothing of its file is touched. Nothing is ever written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tiny_gltf.h>

// The folder that holds the file at `path`, absolute (relative paths from the working
// directory); empty when it cannot be made absolute.
std::string folderOf(const std::string& path);

class ModelFolder {
 public:
  // `folder`: the folder of the document's file (made absolute), empty for none;
  // `externalBuffers`: the indices of the buffers that the parser reads from files, in
  // document order.
  ModelFolder(const std::string& folder, std::vector<int> externalBuffers);

  // The base folder to hand the parser: the folder made absolute, empty for none.
  std::string base() const;
  // The parser's file callbacks, reading through this object (which must outlive their use).
  tinygltf::FsCallbacks callbacks();
  // Callbacks that read and write nothing, for a parser between loads.
  static tinygltf::FsCallbacks none();

  // The first refusal of a buffer's uri; empty when there was none.
  const std::string& refusal() const { return refused; }

  // The rule a uri breaks, judged by its text alone; nothing when it may name a file of the
  // folder.
  static std::optional<std::string> uriRule(const std::string& uri);
  // The first 40 characters of `text` (whole UTF-8 characters), "..." after them when there
  // are more, control characters as '?'.
  static std::string shortened(const std::string& text);
  // `text` with every data: URI in it (up to the next space, quote or line break) shortened.
  static std::string withDataUrisShortened(const std::string& text);

 private:
  // The uri in a path the parser asks for (the folder joined to it); nothing for a path
  // outside the folder's spelling (the parser's second try, in the working directory).
  std::optional<std::string> uriOf(const std::string& asked) const;
  // The real path of the regular file a buffer's uri names inside the folder; nothing when
  // there is none, the refusal recorded when the uri breaks a rule.
  std::optional<std::filesystem::path> resolve(const std::string& uri);
  bool imagesOnly() const { return next >= externalBuffers.size(); }

  static bool fileExists(const std::string& path, void* self);
  static std::string expandFilePath(const std::string& path, void*);
  static bool readWholeFile(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* self);
  static bool writeWholeFile(std::string* error, const std::string&, const std::vector<unsigned char>&, void*);

  std::string prefix;  // the folder as the parser joins it to a uri, with its separator
  std::filesystem::path folder;
  std::optional<std::filesystem::path> realFolder;  // found on the first request
  std::vector<int> externalBuffers;
  size_t next = 0;  // external buffers read so far
  std::string refused;
};
