#include "engine/assets/Library.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json.hpp>

#include "engine/assets/FileProvider.h"
#include "engine/assets/ModelFolder.h"
#include "engine/assets/PrimitiveStreams.h"
#include "engine/core/Utils.h"
#include "engine/render/Renderer.h"

namespace {

// a + b <= limit without overflow.
bool fits(size_t a, size_t b, size_t limit) { return a <= limit && b <= limit - a; }

// One of the parser's loads. The parser throws on some malformed files (a binary chunk for a
// buffer of length 0): the exception's text is then a parse error like the others.
template <typename Load>
bool guarded(Load&& load, std::string& error, bool& threw) {
  try {
    return load();
  } catch (const std::exception& e) {
    error = e.what();
    threw = true;
    return false;
  }
}

// What the loader reads of a document's JSON before the parser: the strings of the top-level
// "extensionsRequired" array, and the uri of each top-level buffer (nothing for a buffer whose
// "uri" is absent or not a string; the last "uri" of an object and the last "buffers" array
// count, as for the parser). It reads the document once, building nothing else (a SAX reader
// keeps its own stack, so deep nesting does not recurse).
class PreReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> bufferUris;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override {
    if (inRequired && depth == 2) names.push_back(text);
    if (uriNext) {
      bufferUris.back() = text;
      uriNext = false;
    }
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (inBuffers && depth == 2) bufferUris.emplace_back();
    return open();
  }
  bool key(string_t& name) override {
    requiredNext = depth == 1 && name == "extensionsRequired";
    buffersNext = depth == 1 && name == "buffers";
    uriNext = inBuffers && depth == 3 && name == "uri";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (requiredNext) inRequired = true;
    if (buffersNext) {
      inBuffers = true;
      bufferUris.clear();
    }
    return open();
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() {
    if (uriNext) bufferUris.back().reset();  // a "uri" that is not a string
    requiredNext = buffersNext = uriNext = false;
    return true;
  }
  bool open() {
    value();
    ++depth;
    return true;
  }
  bool close() {
    if (--depth == 1) inRequired = inBuffers = false;
    return true;
  }
  size_t depth = 0;           // containers open around the reader
  bool requiredNext = false;  // the value that follows is the top level's "extensionsRequired"
  bool inRequired = false;    // within that array
  bool buffersNext = false;   // the value that follows is the top level's "buffers"
  bool inBuffers = false;     // within that array
  bool uriNext = false;       // the value that follows is a buffer's "uri"
};

bool isGlb(const std::vector<char>& bytes) { return bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0; }

// The JSON of a document: the whole text, or a GLB container's first chunk when it is a JSON
// chunk that lies within the bytes; empty for a container that holds none.
std::pair<const char*, size_t> documentJson(const std::vector<char>& bytes) {
  if (!isGlb(bytes)) return {bytes.data(), bytes.size()};
  if (bytes.size() < 20 || std::memcmp(bytes.data() + 16, "JSON", 4) != 0) return {nullptr, 0};
  uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 12, 4);
  if (length > bytes.size() - 20) return {nullptr, 0};
  return {bytes.data() + 20, length};
}

// What the loader takes from a document's JSON before the parser reads anything else.
struct PreRead {
  // The extensions it requires; nothing when the JSON cannot be read (the parser then gives
  // its own reason).
  std::optional<std::vector<std::string>> required;
  // The buffers whose data the parser reads from a file: in a GLB those with a uri that is
  // not a data URI the parser decodes, in a text document every other one.
  std::vector<int> externalBuffers;
};

PreRead preRead(const std::vector<char>& bytes) {
  const auto [json, size] = documentJson(bytes);
  if (!json) return {};
  // Each key is spelled with its letters or with escapes: JSON that holds neither the names
  // nor a backslash requires nothing and names no file, and is not read twice (the game's
  // files are such).
  const std::string_view text(json, size);
  if (text.find("extensionsRequired") == std::string_view::npos && text.find("\"uri\"") == std::string_view::npos &&
      text.find('\\') == std::string_view::npos) {
    return {std::vector<std::string>{}, {}};
  }
  PreReader reader;
  if (!nlohmann::json::sax_parse(json, json + size, &reader)) return {};
  PreRead result{std::move(reader.names), {}};
  const bool binary = isGlb(bytes);
  for (size_t b = 0; b < reader.bufferUris.size(); ++b) {
    const std::optional<std::string>& uri = reader.bufferUris[b];
    const bool decoded = uri && tinygltf::IsDataURI(*uri);
    if (binary ? uri && !uri->empty() && !decoded : !decoded) result.externalBuffers.push_back(static_cast<int>(b));
  }
  return result;
}

// "GLTF error: \"<path>\" requires the extension A" (or "the extensions A, B and C", each
// named once) ", which the engine does not implement".
std::string refusalOfExtensions(const std::string& path, const std::vector<std::string>& required) {
  std::vector<std::string> names;
  for (const std::string& name : required) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return "GLTF error: \"" + path + "\" requires the extension" + (names.size() > 1 ? "s " : " ") + list +
         ", which the engine does not implement";
}

// glTF: a sampler's input times increase strictly and every time and value is a finite
// number (`floats` floats of `values`, when the keys are read). Why the keys break that, or
// empty.
std::string invalidKeys(const std::vector<float>& times, const unsigned char* values, size_t floats) {
  auto number = [](float f) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(f));
    return std::string(text);
  };
  for (size_t i = 0; i < times.size(); ++i) {
    if (!std::isfinite(times[i])) {
      return "input time " + std::to_string(i) + " is " + number(times[i]) + ", not a finite number";
    }
    if (i > 0 && !(times[i] > times[i - 1])) {
      return "input time " + std::to_string(i) + " (" + number(times[i]) + ") does not follow time " +
             std::to_string(i - 1) + " (" + number(times[i - 1]) + "): key times must increase strictly";
    }
  }
  for (size_t f = 0; f < floats; ++f) {
    float value;
    std::memcpy(&value, values + f * sizeof value, sizeof value);
    if (!std::isfinite(value)) {
      return "output value " + std::to_string(f) + " is " + number(value) + ", not a finite number";
    }
  }
  return {};
}

// The parser's image callback: the image stays undecoded and its bytes unread.
bool keepImageUndecoded(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                        void*) {
  return true;
}

}  // namespace

Library::Library(const std::string& name, const std::string& path) : Asset(name), path(path) {
  // Nothing of the engine reads a file's images (materials take their factors only), and the
  // parser hands the decoder an image's buffer view without checking it against its buffer.
  loader.SetImageLoader(keepImageUndecoded, nullptr);
  // Between loads the parser reads no file at all.
  loader.SetFsCallbacks(ModelFolder::none());
}

Library::~Library() = default;

bool Library::doLoad() {
  std::vector<std::string> candidates;
  const std::string found = findFileInParentDir(getExecutableDir(), path, candidates);
  // The file's uris name files beside it, wherever the program runs.
  return parse(providers::file::load(found), found.empty() ? "" : folderOf(found));
}

bool Library::parse(const std::vector<char>& bytes, const std::string& folder) {
  model = tinygltf::Model();
  nodes.clear();
  buffers.clear();
  convertedCopies.clear();
  zeroBuffer = BufferHandle{};
  zeroBytes = 0;
  parents.clear();
  if (bytes.size() > std::numeric_limits<unsigned int>::max()) {
    std::printf("GLTF error: %s\n", "file too large");
    return false;
  }
  // The engine implements no glTF extension, and a file that requires one cannot be drawn
  // right without it: refused by the extensions' names before the parser reads its buffers (a
  // compressed file's fallback buffer holds no data, which the parser would refuse in its own
  // words first).
  const PreRead pre = preRead(bytes);
  if (pre.required && !pre.required->empty()) {
    std::printf("%s\n", refusalOfExtensions(path, *pre.required).c_str());
    return false;
  }
  ModelFolder files(folder, pre.externalBuffers);
  loader.SetFsCallbacks(files.callbacks());
  const bool parsed = runParser(bytes, files);
  loader.SetFsCallbacks(ModelFolder::none());
  if (!parsed) return false;
  // What the JSON reader above could not read and the parser could: the same refusal.
  if (!model.extensionsRequired.empty()) {
    std::printf("%s\n", refusalOfExtensions(path, model.extensionsRequired).c_str());
    return false;
  }
  buffers.resize(model.buffers.size());
  if (!buildNodes()) return false;
  noteFormsDrawnDifferently();
  return true;
}

bool Library::runParser(const std::vector<char>& bytes, const ModelFolder& files) {
  const auto length = static_cast<unsigned int>(bytes.size());
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string error;
  std::string warning;
  // A uri the file callbacks refused is said by its rule, not by the parser's complaint about
  // the file it could not find; the parser's texts name data URIs shortened.
  auto say = [&](const char* kind, const std::string& text) {
    const std::string said = kind == std::string("error") && !files.refusal().empty()
                                 ? "\"" + path + "\", " + files.refusal()
                                 : ModelFolder::withDataUrisShortened(text);
    std::printf("GLTF %s: %s\n", kind, said.c_str());
  };
  // Without data the parsers have nothing to read; hand them a valid pointer all the same.
  static const unsigned char none = 0;
  bool threw = false;
  bool ok = guarded(
      [&] {
        return loader.LoadBinaryFromMemory(&model, &error, &warning, length ? raw : &none, length, files.base(),
                                           tinygltf::REQUIRE_VERSION);
      },
      error, threw);
  if (threw) {
    say("error", error);
    return false;
  }
  if (ok) {
    if (!warning.empty()) say("warning", warning);
    if (!error.empty()) {
      say("error", error);
      return false;
    }
  } else if (isGlb(bytes)) {
    // A GLB container the binary parser refuses: its reason names the fault (a chunk, a
    // length); read as text, the same bytes would only fail at their first character.
    say("error", error.empty() ? "invalid GLB container" : error);
    return false;
  } else {
    error.clear();
    warning.clear();
    model = tinygltf::Model();
    ok = guarded(
        [&] {
          return loader.LoadASCIIFromString(&model, &error, &warning,
                                            length ? bytes.data() : reinterpret_cast<const char*>(&none), length,
                                            files.base(), tinygltf::REQUIRE_VERSION);
        },
        error, threw);
    if (!warning.empty()) say("warning", warning);
    if (!error.empty()) {
      say("error", error);
      return false;
    }
    if (!ok) {
      std::printf("Failed to parse glTF\n");
      return false;
    }
  }
  return true;
}

namespace {

// A record of the document as the load notes name it: kind, index and the name when it has one.
std::string named(const char* kind, size_t index, const std::string& name) {
  return std::string(kind) + " " + std::to_string(index) + (name.empty() ? "" : " \"" + name + "\"");
}

}  // namespace

void Library::noteFormsDrawnDifferently() const {
  for (size_t m = 0; m < model.materials.size(); ++m) {
    if (model.materials[m].alphaMode != "BLEND") continue;
    std::printf("glTF file \"%s\", %s: alphaMode BLEND, drawn opaque (not blended)\n", path.c_str(),
                named("material", m, model.materials[m].name).c_str());
  }
  for (size_t a = 0; a < model.animations.size(); ++a) {
    const tinygltf::Animation& animation = model.animations[a];
    const bool cubic = std::any_of(animation.channels.begin(), animation.channels.end(), [&](const auto& channel) {
      const bool read = channel.target_path == "translation" || channel.target_path == "rotation";
      return read && channel.sampler >= 0 && static_cast<size_t>(channel.sampler) < animation.samplers.size() &&
             animation.samplers[channel.sampler].interpolation == "CUBICSPLINE";
    });
    if (!cubic) continue;
    std::printf(
        "glTF file \"%s\", %s: CUBICSPLINE interpolation, played linearly between its key values (tangents "
        "not read)\n",
        path.c_str(), named("animation", a, animation.name).c_str());
  }
  noteUnposedChannels();
  for (size_t m = 0; m < model.meshes.size(); ++m) {
    const auto& primitives = model.meshes[m].primitives;
    auto any = [&](auto has) { return std::any_of(primitives.begin(), primitives.end(), has); };
    const std::string mesh = named("mesh", m, model.meshes[m].name);
    if (any([](const tinygltf::Primitive& p) { return p.attributes.count("JOINTS_1") || p.attributes.count("WEIGHTS_1"); })) {
      std::printf(
          "glTF file \"%s\", %s: more than four joint influences per vertex, drawn with the four of JOINTS_0 and "
          "WEIGHTS_0, their weights scaled to sum to one (JOINTS_1 and WEIGHTS_1 not read)\n",
          path.c_str(), mesh.c_str());
    }
    if (any([](const tinygltf::Primitive& p) { return !p.targets.empty(); })) {
      std::printf("glTF file \"%s\", %s: morph targets not applied, drawn in its base shape whatever its weights\n",
                  path.c_str(), mesh.c_str());
    }
  }
  noteNodesInNoScene();
}

// Channels the skinning system plays (translation, rotation) only show on a node whose
// transform reaches a joint matrix: a joint of a skin, or an ancestor of one. One line per
// animation that moves other nodes, naming the first.
void Library::noteUnposedChannels() const {
  if (model.animations.empty()) return;
  std::vector<char> posing(model.nodes.size(), 0);
  for (const tinygltf::Skin& skin : model.skins) {
    for (int joint : skin.joints) {
      // Up from the joint to its root, stopping at a node already marked (its ancestors are).
      for (int n = joint; n >= 0 && static_cast<size_t>(n) < posing.size() && !posing[n]; n = parents[n]) {
        posing[n] = 1;
      }
    }
  }
  for (size_t a = 0; a < model.animations.size(); ++a) {
    const tinygltf::Animation& animation = model.animations[a];
    size_t unposed = 0;
    int first = -1;
    for (const auto& channel : animation.channels) {
      const bool played = channel.target_path == "translation" || channel.target_path == "rotation";
      const int node = channel.target_node;
      if (!played || node < 0 || static_cast<size_t>(node) >= posing.size() || posing[node]) continue;
      if (first < 0) first = node;
      ++unposed;
    }
    if (unposed == 0) continue;
    std::printf("glTF file \"%s\", %s: moves %s%s, which no skin follows: not played (only skinned meshes are "
                "posed)\n",
                path.c_str(), named("animation", a, animation.name).c_str(),
                named("node", static_cast<size_t>(first), model.nodes[first].name).c_str(),
                unposed > 1 ? (" and " + std::to_string(unposed - 1) + " more channel(s)").c_str() : "");
  }
}

// A file with scenes draws only the nodes they list (and their descendants); the engine draws
// the mesh of any node asked for by name. One line per node with a mesh that no scene lists.
void Library::noteNodesInNoScene() const {
  if (model.scenes.empty()) return;
  std::vector<char> listed(model.nodes.size(), 0);
  std::vector<int> pending;
  for (const tinygltf::Scene& scene : model.scenes) pending.insert(pending.end(), scene.nodes.begin(), scene.nodes.end());
  while (!pending.empty()) {
    const int n = pending.back();
    pending.pop_back();
    if (n < 0 || static_cast<size_t>(n) >= listed.size() || listed[n]) continue;
    listed[n] = 1;
    pending.insert(pending.end(), model.nodes[n].children.begin(), model.nodes[n].children.end());
  }
  for (size_t n = 0; n < model.nodes.size(); ++n) {
    if (listed[n] || model.nodes[n].mesh < 0) continue;
    std::printf("glTF file \"%s\", %s: in no scene of the file, its mesh drawn all the same when loaded by name\n",
                path.c_str(), named("node", n, model.nodes[n].name).c_str());
  }
}

bool Library::buildNodes() {
  const int count = static_cast<int>(model.nodes.size());
  nodes.reserve(model.nodes.size());
  parents.assign(model.nodes.size(), -1);
  for (int i = 0; i < count; ++i) {
    const tinygltf::Node& source = model.nodes[i];
    Node node;
    node.name = source.name;
    if (source.translation.size() == 3) {
      node.transform.position = glm::vec3(source.translation[0], source.translation[1], source.translation[2]);
    }
    if (source.rotation.size() == 4) {
      node.transform.rotation = glm::quat(static_cast<float>(source.rotation[3]), static_cast<float>(source.rotation[0]),
                                          static_cast<float>(source.rotation[1]), static_cast<float>(source.rotation[2]));
    }
    if (source.scale.size() == 3) {
      node.transform.scale = glm::vec3(source.scale[0], source.scale[1], source.scale[2]);
    }
    // glTF: a node's transform holds finite numbers (also as the floats it is drawn with).
    auto finite = [](auto v) {
      for (int c = 0; c < v.length(); ++c) {
        if (!std::isfinite(v[c])) return false;
      }
      return true;
    };
    const std::pair<const char*, bool> parts[] = {{"translation", finite(node.transform.position)},
                                                  {"rotation", finite(node.transform.rotation)},
                                                  {"scale", finite(node.transform.scale)}};
    for (const auto& [part, valid] : parts) {
      if (valid) continue;
      std::printf("GLTF error: \"%s\", node %d%s: its %s is not a finite 32-bit float\n", path.c_str(), i,
                  source.name.empty() ? "" : (" \"" + source.name + "\"").c_str(), part);
      nodes.clear();
      return false;
    }
    node.skin = source.skin;
    node.mesh = source.mesh;
    for (int child : source.children) {
      if (child < 0 || child >= count) {
        std::printf("GLTF error: node %d lists child %d, which does not exist\n", i, child);
        nodes.clear();
        return false;
      }
      if (parents[child] == -1) parents[child] = i;  // the first listing node is the parent
    }
    node.children.assign(source.children.begin(), source.children.end());
    nodes.push_back(std::move(node));
  }
  // Every climb from a node must reach a root; one that meets a node of its own way again
  // has found a node that is its own ancestor. Each node is climbed through once: a climb
  // stops at a node that an earlier one has shown to reach a root.
  enum : uint8_t { kUnseen, kClimbing, kReachesRoot };
  std::vector<uint8_t> state(nodes.size(), kUnseen);
  for (int i = 0; i < count; ++i) {
    int current = i;
    while (current != -1 && state[current] == kUnseen) {
      state[current] = kClimbing;
      current = parents[current];
    }
    if (current != -1 && state[current] == kClimbing) {
      std::printf("GLTF error: node %d is its own ancestor\n", current);
      nodes.clear();
      parents.clear();
      return false;
    }
    for (current = i; current != -1 && state[current] == kClimbing; current = parents[current]) {
      state[current] = kReachesRoot;
    }
  }
  return true;
}

int Library::findParent(int node) const {
  if (node < 0 || static_cast<size_t>(node) >= parents.size()) return -1;
  return parents[node];
}

glm::mat4 Library::globalTransform(int node) const {
  if (node < 0 || static_cast<size_t>(node) >= nodes.size()) return glm::mat4(1.0f);
  glm::mat4 m = nodes[node].transform.getMatrix();
  // The hierarchy was checked for cycles at load; the bound only guards against a list
  // changed since.
  for (size_t steps = 0, p = findParent(node); p != static_cast<size_t>(-1) && steps < nodes.size();
       ++steps, p = findParent(static_cast<int>(p))) {
    m = nodes[p].transform.getMatrix() * m;
  }
  return m;
}

vk::Flags<vk::BufferUsageFlagBits> Library::findBufferUsage(int buffer) const {
  vk::Flags<vk::BufferUsageFlagBits> usage{};
  auto inBuffer = [&](int accessor) {
    if (accessor < 0 || static_cast<size_t>(accessor) >= model.accessors.size()) return false;
    const int view = model.accessors[accessor].bufferView;
    if (view < 0 || static_cast<size_t>(view) >= model.bufferViews.size()) return false;
    return model.bufferViews[view].buffer == buffer;
  };
  for (const tinygltf::Mesh& mesh : model.meshes) {
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      if (primitive.indices >= 0 && inBuffer(primitive.indices)) usage |= vk::BufferUsageFlagBits::eIndexBuffer;
      for (const auto& [attribute, accessor] : primitive.attributes) {
        if (inBuffer(accessor)) usage |= vk::BufferUsageFlagBits::eVertexBuffer;
      }
    }
  }
  // Accessor 0 stands in for streams a primitive lacks (PrimitiveStreams.h), wherever it lies.
  if (!model.meshes.empty() && inBuffer(0)) usage |= vk::BufferUsageFlagBits::eVertexBuffer;
  return usage;
}

int Library::componentSize(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    case TINYGLTF_COMPONENT_TYPE_DOUBLE: return 8;
    default: return -1;
  }
}

int Library::componentCount(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return -1;
  }
}

std::optional<AccessorSpan> Library::resolveAccessor(int index, std::string& error, bool allowEmpty,
                                                     bool anyStride) const {
  if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) {
    error = "accessor " + std::to_string(index) + " does not exist";
    return std::nullopt;
  }
  const tinygltf::Accessor& accessor = model.accessors[index];
  const std::string what = "accessor " + std::to_string(index);
  if (accessor.sparse.isSparse) {
    error = what + " is sparse, which is not supported";
    return std::nullopt;
  }
  if (accessor.bufferView < 0) {
    error = what + " has no buffer view";
    return std::nullopt;
  }
  if (static_cast<size_t>(accessor.bufferView) >= model.bufferViews.size()) {
    error = what + " names buffer view " + std::to_string(accessor.bufferView) + ", which does not exist";
    return std::nullopt;
  }
  const tinygltf::BufferView& view = model.bufferViews[accessor.bufferView];
  if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) {
    error = what + ": its buffer view names buffer " + std::to_string(view.buffer) + ", which does not exist";
    return std::nullopt;
  }
  const int size = componentSize(accessor.componentType);
  const int components = componentCount(accessor.type);
  if (size <= 0 || components <= 0) {
    error = what + " has an unknown component type or element type";
    return std::nullopt;
  }
  const size_t elementSize = static_cast<size_t>(size) * static_cast<size_t>(components);
  const size_t stride = view.byteStride == 0 ? elementSize : view.byteStride;
  if (stride != elementSize && !anyStride) {
    error = what + " has a byte stride of " + std::to_string(view.byteStride) +
            ", which the loader cannot honour (interleaved data)";
    return std::nullopt;
  }
  if (stride < elementSize) {
    error = what + " has a byte stride of " + std::to_string(view.byteStride) + ", shorter than its elements";
    return std::nullopt;
  }
  if (accessor.count == 0 && !allowEmpty) {
    error = what + " has no elements";
    return std::nullopt;
  }
  const size_t bufferSize = model.buffers[view.buffer].data.size();
  if (!fits(view.byteOffset, view.byteLength, bufferSize)) {
    error = what + ": its buffer view lies outside its buffer";
    return std::nullopt;
  }
  // Offset + (count - 1) x stride + element size within the view; count x element size when
  // tightly packed.
  const size_t reach = accessor.count == 0 ? 0 : accessor.count - 1;
  if (reach > (std::numeric_limits<size_t>::max() - elementSize) / stride ||
      !fits(accessor.byteOffset, accessor.count == 0 ? 0 : reach * stride + elementSize, view.byteLength)) {
    error = what + " reaches past the end of its buffer view";
    return std::nullopt;
  }
  AccessorSpan span;
  span.buffer = view.buffer;
  span.offset = view.byteOffset + accessor.byteOffset;
  span.count = accessor.count;
  span.elementSize = elementSize;
  span.stride = stride;
  span.componentType = accessor.componentType;
  span.type = accessor.type;
  return span;
}

const unsigned char* Library::data(const AccessorSpan& span) const {
  return model.buffers[span.buffer].data.data() + span.offset;
}

std::shared_ptr<BufferAccess const> Library::access(int accessor) {
  std::string error;
  auto span = resolveAccessor(accessor, error);
  if (!span) {
    std::printf("Library \"%s\": %s\n", name.c_str(), error.c_str());
    return nullptr;
  }
  const std::vector<unsigned char>& bytes = model.buffers[span->buffer].data;
  constexpr size_t limit = std::numeric_limits<uint32_t>::max();
  if (bytes.size() > limit) {
    std::printf("Library \"%s\": buffer %d is too large for the GPU copy\n", name.c_str(), span->buffer);
    return nullptr;
  }
  if (!renderer) {
    std::printf("Library \"%s\": no renderer for the GPU copy of buffer %d\n", name.c_str(), span->buffer);
    return nullptr;
  }
  if (buffers.size() < model.buffers.size()) buffers.resize(model.buffers.size());
  BufferHandle& gpu = buffers[span->buffer];
  if (!gpu.manager) {
    auto usage = findBufferUsage(span->buffer);
    if (!usage) usage = vk::BufferUsageFlagBits::eVertexBuffer;
    gpu = renderer->bufferManager->allocate(static_cast<uint32_t>(bytes.size()), usage, false);
    gpu.update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  }
  return gpu.access(static_cast<uint32_t>(span->count), static_cast<uint32_t>(span->elementSize),
                    static_cast<uint32_t>(span->offset));
}

std::shared_ptr<BufferAccess const> Library::converted(int accessor, CopyForm form) {
  std::string error;
  auto span = resolveAccessor(accessor, error, false, true);
  if (span && !convertible(*span, form)) {
    error = "accessor " + std::to_string(accessor) + " cannot be converted to the form asked for";
    span.reset();
  }
  const uint32_t elementSize = span ? convertedElementSize(*span, form) : 0;
  if (span && span->count > std::numeric_limits<uint32_t>::max() / elementSize) {
    error = "accessor " + std::to_string(accessor) + " has too many elements for its converted copy";
    span.reset();
  }
  if (!span) {
    std::printf("Library \"%s\": %s\n", name.c_str(), error.c_str());
    return nullptr;
  }
  if (!renderer) {
    std::printf("Library \"%s\": no renderer for the converted copy of accessor %d\n", name.c_str(), accessor);
    return nullptr;
  }
  const auto count = static_cast<uint32_t>(span->count);
  auto found = convertedCopies.find({accessor, form});
  if (found == convertedCopies.end()) {
    const std::vector<unsigned char> bytes = convertedBytes(*this, *span, form);
    const auto usage =
        form == CopyForm::ShortIndices ? vk::BufferUsageFlagBits::eIndexBuffer : vk::BufferUsageFlagBits::eVertexBuffer;
    BufferHandle gpu = renderer->bufferManager->allocate(static_cast<uint32_t>(bytes.size()), usage, false);
    gpu.update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    found = convertedCopies.emplace(std::make_pair(accessor, form), gpu).first;
  }
  return found->second.access(count, elementSize, 0);
}

std::shared_ptr<BufferAccess const> Library::zeros(uint32_t count, uint32_t elementSize) {
  const uint64_t size = static_cast<uint64_t>(count) * elementSize;
  if (size > std::numeric_limits<uint32_t>::max()) {
    std::printf("Library \"%s\": %u zero elements do not fit a buffer\n", name.c_str(), count);
    return nullptr;
  }
  if (!renderer) {
    std::printf("Library \"%s\": no renderer for a stream of zeros\n", name.c_str());
    return nullptr;
  }
  if (!zeroBuffer.manager || zeroBytes < size) {
    // Room for the widest stream (16 bytes a vertex) of as many elements, so that the other
    // streams of the same vertices share it. Earlier views keep the smaller buffer they point
    // into; later ones share this one.
    const uint64_t widest = std::min<uint64_t>(static_cast<uint64_t>(count) * 16, std::numeric_limits<uint32_t>::max());
    const auto bytes = static_cast<uint32_t>(std::max<uint64_t>({size, widest, 16}));
    const std::vector<unsigned char> zero(bytes, 0);
    zeroBuffer = renderer->bufferManager->allocate(bytes, vk::BufferUsageFlagBits::eVertexBuffer, false);
    zeroBuffer.update(zero.data(), bytes, 0);
    zeroBytes = bytes;
  }
  return zeroBuffer.access(count, elementSize, 0);
}

std::shared_ptr<BufferAccess const> Library::access(const tinygltf::Accessor& accessor) {
  // Only accessors of this document can be checked; find its index.
  for (size_t i = 0; i < model.accessors.size(); ++i) {
    if (&model.accessors[i] == &accessor) return access(static_cast<int>(i));
  }
  std::printf("Library \"%s\": the accessor is not part of this document\n", name.c_str());
  return nullptr;
}

std::optional<Library::ChannelKeys> Library::channelKeys(const tinygltf::Animation& animation,
                                                         const tinygltf::AnimationChannel& channel,
                                                         std::string& skip) const {
  if (channel.target_node < 0 || static_cast<size_t>(channel.target_node) >= nodes.size()) {
    skip = "target node " + std::to_string(channel.target_node) + " does not exist";
    return std::nullopt;
  }
  if (channel.sampler < 0 || static_cast<size_t>(channel.sampler) >= animation.samplers.size()) {
    skip = "sampler " + std::to_string(channel.sampler) + " does not exist";
    return std::nullopt;
  }
  const tinygltf::AnimationSampler& sampler = animation.samplers[channel.sampler];
  std::string error;
  auto input = resolveAccessor(sampler.input, error, true);
  if (!input) {
    skip = "input " + error;
    return std::nullopt;
  }
  if (input->componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || input->type != TINYGLTF_TYPE_SCALAR) {
    skip = "input times are not float scalars";
    return std::nullopt;
  }
  ChannelKeys keys{*input, std::nullopt};
  const bool translation = channel.target_path == "translation";
  if (!translation && channel.target_path != "rotation") return keys;  // times only
  auto output = resolveAccessor(sampler.output, error, true);
  if (!output) {
    skip = "output " + error;
    return std::nullopt;
  }
  const int wanted = translation ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_VEC4;
  if (output->componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || output->type != wanted) {
    skip = "output values are not float " + std::string(translation ? "VEC3" : "VEC4");
    return std::nullopt;
  }
  // Cubic-spline samplers store in-tangent, value and out-tangent per time: take the value.
  if (sampler.interpolation == "CUBICSPLINE") {
    if (output->count / 3 != input->count || output->count % 3 != 0) {
      skip = "output count " + std::to_string(output->count) + " is not three times the input count " +
             std::to_string(input->count) + " (CUBICSPLINE keys hold a tangent before and after each value)";
      return std::nullopt;
    }
    keys.valueStep = 3;
    keys.valueFirst = 1;
  } else if (output->count != input->count) {
    skip =
        "output count " + std::to_string(output->count) + " differs from input count " + std::to_string(input->count);
    return std::nullopt;
  }
  keys.output = output;
  return keys;
}

Animation Library::loadAnimation(int index) const {
  Animation clip;
  clip.duration = 0.0f;
  clip.speed = 1.0f;
  clip.loop = true;
  clip.playing = true;
  if (index < 0 || static_cast<size_t>(index) >= model.animations.size()) {
    std::printf("Library \"%s\": animation %d does not exist\n", name.c_str(), index);
    return clip;
  }
  const tinygltf::Animation& animation = model.animations[index];
  clip.name = animation.name;
  std::unordered_map<int, size_t> entries;  // node -> position in clip.channels

  for (size_t c = 0; c < animation.channels.size(); ++c) {
    const tinygltf::AnimationChannel& channel = animation.channels[c];
    std::string reason;
    const std::optional<ChannelKeys> keys = channelKeys(animation, channel, reason);
    if (!keys) {
      std::printf("Library \"%s\": animation %d, channel %zu skipped: %s\n", name.c_str(), index, c, reason.c_str());
      continue;
    }
    const tinygltf::AnimationSampler& sampler = animation.samplers[channel.sampler];
    const bool translation = channel.target_path == "translation";
    const bool rotation = channel.target_path == "rotation";
    const std::optional<AccessorSpan>& output = keys->output;

    auto [entry, added] = entries.try_emplace(channel.target_node, clip.channels.size());
    if (added) {
      NodeAnimation node;
      node.node = channel.target_node;
      clip.channels.push_back(std::move(node));
    }
    NodeAnimation& node = clip.channels[entry->second];
    if (translation) node.stepTranslations = sampler.interpolation == "STEP";
    if (rotation) node.stepRotations = sampler.interpolation == "STEP";

    std::vector<float> times(keys->input.count);
    if (!times.empty()) std::memcpy(times.data(), data(keys->input), times.size() * sizeof(float));
    const unsigned char* values = output ? data(*output) : nullptr;
    const size_t floats = output ? output->count * static_cast<size_t>(componentCount(output->type)) : 0;
    if (const std::string broken = invalidKeys(times, values, floats); !broken.empty()) {
      std::printf("glTF file \"%s\", animation %d%s refused, sampler %d: %s\n", path.c_str(), index,
                  animation.name.empty() ? "" : (" \"" + animation.name + "\"").c_str(), channel.sampler,
                  broken.c_str());
      clip.channels.clear();  // nothing of it is played
      clip.duration = 0.0f;
      return clip;
    }
    if (!times.empty() && times.back() > clip.duration) clip.duration = times.back();

    if (!output) continue;
    for (size_t i = 0; i < times.size(); ++i) {
      const size_t element = keys->valueFirst + keys->valueStep * i;
      if (rotation) {
        float v[4];
        std::memcpy(v, values + element * 16, sizeof v);
        node.rotations.push_back({times[i], glm::quat(v[3], v[0], v[1], v[2])});
      } else {
        float v[3];
        std::memcpy(v, values + element * 12, sizeof v);
        node.translations.push_back({times[i], glm::vec3(v[0], v[1], v[2])});
      }
    }
  }
  return clip;
}
