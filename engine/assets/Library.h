// Library: one glTF 2.0 file (GLB container or text), parsed once and kept for the life of
// the program. It holds the parsed document (`model`), the node list that is the live pose of
// the model (`nodes`, index = glTF node index; posing code writes the transforms) and the GPU
// copies of the document's buffers, made on first use by access().
//
// glTF files come from outside the program, so nothing in them is trusted. The load refuses,
// with a message, a node hierarchy with child indices out of range or a node that is its own
// ancestor (found by a walk that climbs through each node once), and a node whose
// translation, rotation or scale is not finite as the floats it is drawn with
// ("GLTF error: \"<path>\", node <i> \"<name>\": its translation is not a finite 32-bit
// float"). Every accessor is checked before it is used (resolveAccessor): buffer view and
// buffer indices in range, a byte stride of 0 or the element size (or, for a reader that
// honours strides, any stride from the element size up), the accessor's elements inside its
// view and the view inside its buffer, computed without overflow. access() returns null
// after printing the reason instead of making a view of bad data.
// The parser decodes no image: nothing of the engine reads them, and the parser would hand
// the image decoder a buffer view it has not checked against its buffer.
// External files are read only from the folder of the file found for `path`, whatever the
// working directory, and only for buffers, never for images (ModelFolder.h): a buffer uri that
// is absolute, names a drive, a UNC path or a scheme, or leads out of that folder refuses the
// file with "GLTF error: \"<path>\", buffer <i>: uri \"<uri>\" <rule>" before anything of
// it is opened. Which buffers the parser reads from files is read from the JSON with the
// required extensions (below). Data URIs in the parser's messages are cut after 40 characters.
// The load also refuses a file whose "extensionsRequired" names an extension, with
// "GLTF error: \"<path>\" requires the extension <name>, which the engine does not implement"
// ("the extensions A, B and C" for several, each named once): the engine implements none, and
// such a file cannot be drawn right without it. The names are read from the document's JSON
// (the text, or a GLB container's JSON chunk) before the parser reads anything, so that a file
// whose buffers only the extension can read (a compressed file's fallback buffer without
// data) is refused by them and not by the parser's complaint about the buffer; JSON the reader
// cannot read is left to the parser.
//
// A file that loads but holds forms the engine draws otherwise than the file asks is said,
// one line each, when it loads (so once per load, never per frame): a material of alphaMode
// BLEND ("glTF file \"<path>\", material <i> \"<name>\": alphaMode BLEND, drawn opaque (not
// blended)") and an animation whose translation or rotation channels interpolate CUBICSPLINE
// ("glTF file \"<path>\", animation <i> \"<name>\": CUBICSPLINE interpolation, played linearly
// between its key values (tangents not read)"); an animation whose translation or rotation
// channels move a node that is neither a joint of a skin nor an ancestor of one, whose motion
// would show nowhere since only skinned meshes are posed ("..., animation <i> \"<name>\": moves
// node <n> \"<name>\"[ and <k> more channel(s)], which no skin follows: not played (only skinned
// meshes are posed)"); a mesh with more than four joint influences per vertex (JOINTS_1 or
// WEIGHTS_1), drawn with the four of JOINTS_0 and WEIGHTS_0, their weights scaled to sum to one
// ("..., mesh <i> \"<name>\": more than four joint influences per vertex, ..."); a mesh with
// morph targets, drawn in its base shape ("..., mesh <i> \"<name>\": morph targets not
// applied, ..."); and, in a file with scenes, a node with a mesh that no scene lists, whose
// mesh is drawn all the same when asked for by name ("..., node <n> \"<name>\": in no scene of
// the file, ..."). The name is left out when it is empty.
//
// findParent(n): the first node listing n as a child, -1 for a root or an invalid index.
// globalTransform(n): local(root) * ... * local(parent) * local(n) from the current node
// transforms; identity for -1 or an invalid index.
// findBufferUsage(b): index-buffer bit when a primitive's indices live in buffer b,
// vertex-buffer bit when one of its attributes does.
// loadAnimation(i): the clip of glTF animation i. Translation and rotation keys pair output
// element k with input time k; cubic-spline samplers (three outputs per time) give their
// values, without tangents; a STEP sampler marks its node's key list as held
// (NodeAnimation::stepTranslations, stepRotations). Channels whose node, sampler or accessors do not exist, whose data
// is not float of the right type, or whose output count does not match the input (three
// times it for CUBICSPLINE) are skipped with a message; an invalid index gives an empty clip.
// A clip whose key times do not increase strictly or are not finite, or whose translation or
// rotation values are not finite, is refused whole, as glTF forbids them: "glTF file
// \"<path>\", animation <i> \"<name>\" refused, sampler <s>: <the rule and the key>", and an
// empty clip (no channels, duration 0) is returned.
//
// The GPU copy of buffer b is allocated with findBufferUsage(b) (vertex usage when that is
// empty), uploaded whole once, and stays with the render backend after the library is gone.
// Two kinds of buffer of the library's own serve streams that the document's buffers cannot
// (see PrimitiveStreams.h): converted(a, form), a copy of accessor a in the form the
// pipelines read (floats from normalised integers, bytes from 16-bit joint indices, 16-bit
// from 8-bit indices), made once per accessor and form; and zeros(n, size), n elements of
// zeros from the library's zero buffer, which holds 16 bytes (the widest stream) for as many
// elements as it was made for and is made again, larger, only when a stream needs more than
// it holds. Both stay like the copies of the document's buffers.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <tiny_gltf.h>
#include <vulkan/vulkan.hpp>

#include "engine/assets/Animation.h"
#include "engine/assets/Asset.h"
#include "engine/core/Transform.h"
#include "engine/render/BufferManager.h"

enum class CopyForm : uint8_t;  // PrimitiveStreams.h
class ModelFolder;

// Where one accessor's elements lie in the document's buffers, `stride` bytes apart.
struct AccessorSpan {
  int buffer = -1;
  size_t offset = 0;  // bytes from the start of the buffer
  size_t count = 0;
  size_t elementSize = 0;
  size_t stride = 0;  // bytes from one element to the next (the element size when tight)
  int componentType = 0;
  int type = 0;
};

class Library : public Asset {
 public:
  struct Node {
    std::string name;
    Transform transform;
    int32_t skin = -1;
    int32_t mesh = -1;
    std::vector<int32_t> children;
  };

  Library(const std::string& name, const std::string& path);
  ~Library() override;

  bool doLoad() override;
  bool doUnload() override { return true; }

  // Parses the bytes of a file as GLB, then as glTF text, and builds the node list: the part
  // of doLoad after the file is read. `folder` is the folder of the file, where its external
  // buffers lie (ModelFolder.h); without one no external file is read. Bytes that begin with
  // the GLB magic "glTF" and fail as GLB are not read as text: the load fails with
  // "GLTF error: <the GLB parser's reason>". An exception the parser throws fails the parse
  // with "GLTF error: <its text>".
  bool parse(const std::vector<char>& bytes, const std::string& folder = "");

  int findParent(int node) const;
  glm::mat4 globalTransform(int node) const;
  vk::Flags<vk::BufferUsageFlagBits> findBufferUsage(int buffer) const;

  std::shared_ptr<BufferAccess const> access(const tinygltf::Accessor& accessor);
  std::shared_ptr<BufferAccess const> access(int accessor);
  // A view of the copy of accessor `accessor` converted to `form`; null after printing the
  // reason when the accessor fails its checks or cannot be converted to that form.
  std::shared_ptr<BufferAccess const> converted(int accessor, CopyForm form);
  // A view of `count` zero elements of `elementSize` bytes; null after printing the reason
  // when they do not fit a GPU buffer.
  std::shared_ptr<BufferAccess const> zeros(uint32_t count, uint32_t elementSize);

  Animation loadAnimation(int index) const;

  // The checked span of accessor `index`, or nothing with the reason in `error`. An accessor
  // without elements is refused unless `allowEmpty`; one whose view has a byte stride other
  // than its element size unless `anyStride` (a stride shorter than an element is refused).
  std::optional<AccessorSpan> resolveAccessor(int index, std::string& error, bool allowEmpty = false,
                                              bool anyStride = false) const;
  // The first byte of a resolved span in the document's copy of its buffer.
  const unsigned char* data(const AccessorSpan& span) const;

  static int componentSize(int componentType);
  static int componentCount(int type);

  tinygltf::TinyGLTF loader;
  std::string path;
  tinygltf::Model model;
  std::vector<Node> nodes;
  std::vector<BufferHandle> buffers;

 private:
  // Where the keys of an animation channel lie: its times, and its values when the clip reads
  // them (translation and rotation), every `valueStep`-th element from `valueFirst`.
  struct ChannelKeys {
    AccessorSpan input;
    std::optional<AccessorSpan> output;
    size_t valueStep = 1;
    size_t valueFirst = 0;
  };
  // Nothing, with the reason the channel is skipped in `skip`, when its keys cannot be read.
  std::optional<ChannelKeys> channelKeys(const tinygltf::Animation& animation,
                                         const tinygltf::AnimationChannel& channel, std::string& skip) const;
  // The parser's loads, GLB and then text, with what they say printed; false on failure.
  bool runParser(const std::vector<char>& bytes, const ModelFolder& files);
  bool buildNodes();
  // One line for each form of the file that loads and is drawn otherwise than the file asks
  // (see the header note).
  void noteFormsDrawnDifferently() const;
  void noteUnposedChannels() const;
  void noteNodesInNoScene() const;
  std::vector<int> parents;
  std::map<std::pair<int, CopyForm>, BufferHandle> convertedCopies;  // (accessor, form) -> its copy
  BufferHandle zeroBuffer;
  uint32_t zeroBytes = 0;
};
