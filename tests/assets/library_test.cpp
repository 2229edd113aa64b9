/*
 * Checks how glTF documents become nodes, accessors, stream plans, animations and skins, without a
 * renderer. A test usually describes a document with GltfBuilder, writes it as GLB or text, hands
 * the bytes to Library::parse and compares the results together with the exact error text. Damage
 * the parser itself might reject is applied to library.model after a good parse, so that the later
 * checks meet it. The tests based on AssetTree go through AssetManager instead, with real files,
 * links and working directories. Functions that fill an error string are checked on both sides: an
 * empty string on success, one precise message on refusal.
 */
#include "engine/assets/Library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/string_cast.hpp>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/PrimitiveStreams.h"
#include "engine/assets/Skin.h"
#include "tests/assets/AssetTree.h"
#include "tests/assets/GltfBuilder.h"
#include "tests/assets/GltfForms.h"

namespace {

// The copy goes by the string's length, so the zero bytes inside a GLB are kept.
std::vector<char> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The tolerance is absolute and applies to each of the 16 elements. The default suits products of
// a few transforms; the skin test widens it for products with a computed inverse.
bool near(const glm::mat4& a, const glm::mat4& b, float eps = 1e-5f) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (std::abs(a[c][r] - b[c][r]) > eps) return false;
  return true;
}

// Applied to a point, the factors act from right to left: scale, then rotation, then translation,
// which is the order glTF prescribes for a node's parts.
glm::mat4 trs(glm::vec3 t, glm::quat r, glm::vec3 s) {
  return glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(r) * glm::scale(glm::mat4(1.0f), s);
}

// Parses a document directly, capturing what the load prints.
struct Parsed {
  bool ok;
  std::string output;
};
// The capture spans the parse alone, so output holds its messages and nothing from the test around
// it.
Parsed parse(Library& library, const std::string& bytes) {
  testing::internal::CaptureStdout();
  const bool ok = library.parse(bytesOf(bytes));
  return {ok, testing::internal::GetCapturedStdout()};
}

// Root -> child -> grandchild, each with its own translation, rotation and scale.
GltfBuilder threeLevelChain() {
  GltfBuilder b;
  // The three rotations turn about different axes and the child's scale is not uniform, so
  // multiplying the transforms in a wrong order gives a visibly different matrix.
  const glm::quat r0 = glm::angleAxis(0.3f, glm::normalize(glm::vec3(0, 1, 0)));
  const glm::quat r1 = glm::angleAxis(1.1f, glm::normalize(glm::vec3(1, 0, 1)));
  const glm::quat r2 = glm::angleAxis(-0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  // Nodes are numbered in the order they are added, and the last argument lists children by those
  // numbers; a child may be named before it exists.
  b.node("root", {1, 2, 3}, r0, {2, 2, 2}, {1});
  b.node("child", {0, 1, 0}, r1, {1, 0.5f, 1}, {2});
  b.node("grandchild", {0.5f, 0, -1}, r2, {3, 1, 1});
  return b;
}

TEST(LibraryNodes, GlobalTransformsOfAThreeLevelChain) {
  GltfBuilder b = threeLevelChain();
  for (bool binary : {true, false}) {
    Library library("chain", "assets/meshes/chain.glb");
    auto result = parse(library, b.write(binary));
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "") << "binary " << binary;
    ASSERT_EQ(library.nodes.size(), 3u);
    const auto& n = b.model.nodes;
    // The expected matrix is computed from the builder's own numbers, not from what the library
    // read. glTF stores a quaternion as x, y, z, w while glm's constructor takes w first, hence
    // index 3 in front.
    auto local = [&](int i) {
      return trs(glm::vec3(n[i].translation[0], n[i].translation[1], n[i].translation[2]),
                 glm::quat(float(n[i].rotation[3]), float(n[i].rotation[0]), float(n[i].rotation[1]),
                           float(n[i].rotation[2])),
                 glm::vec3(n[i].scale[0], n[i].scale[1], n[i].scale[2]));
    };
    EXPECT_EQ(library.findParent(0), -1);
    EXPECT_EQ(library.findParent(1), 0);
    EXPECT_EQ(library.findParent(2), 1);
    // The index -1, which findParent gives for a root, stands for the identity, so a root's global
    // transform is its local one.
    EXPECT_TRUE(near(library.globalTransform(-1), glm::mat4(1.0f)));
    EXPECT_TRUE(near(library.globalTransform(0), local(0)));
    // Ancestors multiply on the left: the grandchild's own transform acts first and the root's
    // last.
    EXPECT_TRUE(near(library.globalTransform(2), local(0) * local(1) * local(2)))
        << glm::to_string(library.globalTransform(2));
    // The node list is the live pose: a changed transform shows at once.
    library.nodes[1].transform.position = glm::vec3(5, 0, 0);
    // Only node 1 was changed and node 2 is asked for, so the result has to be computed from the
    // chain at the time of the call.
    EXPECT_FALSE(near(library.globalTransform(2), local(0) * local(1) * local(2)));
  }
}

TEST(LibraryNodes, AbsentPartsAndMatrixNodesGetTheIdentity) {
  GltfBuilder b;
  tinygltf::Node plain;
  plain.name = "plain";
  tinygltf::Node matrix;
  matrix.name = "matrix";
  // Column by column, this is a scale of 2 with a translation of (5, 6, 7). None of it reaches the
  // node's parts, which come out as for a node that states nothing.
  matrix.matrix = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};
  b.model.nodes = {plain, matrix};
  Library library("plain", "plain.glb");
  ASSERT_TRUE(parse(library, b.write(true)).ok);
  for (const auto& node : library.nodes) {
    EXPECT_EQ(node.transform.position, glm::vec3(0.0f));
    // glm takes w first, so this is the identity rotation and not a half turn about x.
    EXPECT_EQ(node.transform.rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(node.transform.scale, glm::vec3(1.0f));
    // A mesh or skin the node does not name is -1, which is no valid index.
    EXPECT_EQ(node.mesh, -1);
    EXPECT_EQ(node.skin, -1);
  }
}

TEST(LibraryNodes, BrokenHierarchiesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> children;
    std::string message;
  };
  // Entry i of the lists gives the children of node i. The cycle runs 0, 1, 2 and back to 0, and
  // is reported for node 0; in the range case, node 1 of two nodes names a child 7.
  const Case cases[] = {
      {"self", {{0}}, "GLTF error: node 0 is its own ancestor\n"},
      {"cycle", {{1}, {2}, {0}}, "GLTF error: node 0 is its own ancestor\n"},
      {"range", {{1}, {7}}, "GLTF error: node 1 lists child 7, which does not exist\n"},
  };
  for (const Case& c : cases) {
    GltfBuilder b;
    for (size_t i = 0; i < c.children.size(); ++i) b.node("n" + std::to_string(i), {}, {1, 0, 0, 0}, {1, 1, 1}, c.children[i]);
    Library library("broken", "broken.glb");
    auto result = parse(library, b.write(true));
    // tinygltf itself may already reject some of these; either way the load fails.
    EXPECT_FALSE(result.ok) << c.what;
    if (result.output.rfind("GLTF error: node", 0) == 0) {
      EXPECT_EQ(result.output, c.message) << c.what;
    }
    // A refused document leaves no nodes behind, not even those that were read before the faulty
    // one.
    EXPECT_TRUE(library.nodes.empty()) << c.what;
  }
}

TEST(LibraryNodes, TransformsThatAreNotFiniteFloatsAreRefused) {
  struct Case {
    const char* part;
    std::vector<double> value;  // beyond a float's range, so infinite as the float drawn with
  };
  // These values are finite as the doubles JSON is read into, but lie beyond the largest float,
  // about 3.4e38, so narrowing them gives an infinity.
  const Case cases[] = {{"translation", {1e300, 0, 0}}, {"rotation", {0, 0, 0, -1e39}}, {"scale", {1, 1e39, 1}}};
  for (const Case& c : cases) {
    GltfBuilder b = threeLevelChain();
    // The value is patched into the JSON of node 1, replacing one part of a node that is otherwise
    // valid. The lambda refers to c, which is alive when write runs below.
    b.editJson = [&](nlohmann::json& json) { json["nodes"][1][c.part] = c.value; };
    Library library("chain", "assets/meshes/chain.gltf");
    const Parsed result = parse(library, b.write(false));
    EXPECT_FALSE(result.ok) << c.part;
    EXPECT_EQ(result.output, "GLTF error: \"assets/meshes/chain.gltf\", node 1 \"child\": its " + std::string(c.part) +
                                 " is not a finite 32-bit float\n");
    EXPECT_TRUE(library.nodes.empty());
  }
}

TEST(LibraryParse, DamagedInputFailsWithAMessage) {
  GltfBuilder b = threeLevelChain();
  b.triangleMesh("tri");
  // The damaged copies start from this valid file and differ from it in one or two bytes, so each
  // refusal has a single cause. A GLB opens with 12 bytes: magic, version and total length.
  const std::string glb = b.write(true);
  std::string badMagic = glb;
  badMagic[0] = 'x';
  std::string badLength = glb;
  badLength[8] = '\x7f';  // total length larger than the file
  std::string badChunk = glb;
  // Bytes 12 to 15 are the JSON chunk's length, lowest byte first. Setting the two low ones to
  // 0xff makes it at least 65535.
  badChunk[12] = '\xff';  // JSON chunk longer than the file
  badChunk[13] = '\xff';
  // A binary chunk for a buffer of length 0, on which the parser throws.
  const char emptyBuffer[] =
      "glTF\x02\0\0\0\x58\0\0\0\x38\0\0\0JSON{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":0}]}"
      "\x04\0\0\0BIN\0\xff\xff\xff\xff";
  // The cuts fall after the magic, after the 20 bytes of file header and first chunk header, in
  // the middle, and 3 bytes before the end. The buffer entry is built with an explicit length,
  // since it contains zero bytes, and leaves out the literal's terminator. The last three inputs
  // are text: a child that does not exist, a document without its asset entry, and something that
  // is not JSON.
  const std::string inputs[] = {"",
                                "glTF",
                                glb.substr(0, 20),
                                glb.substr(0, glb.size() / 2),
                                std::string(emptyBuffer, sizeof emptyBuffer - 1),
                                glb.substr(0, glb.size() - 3),
                                badMagic,
                                badLength,
                                badChunk,
                                "{\"asset\":{\"version\":\"2.0\"},\"nodes\":[{\"children\":[5]}]}",
                                "{\"nodes\":[]}",
                                "{ not json"};
  for (const std::string& input : inputs) {
    // A new library for each input, so nothing from an earlier refusal can influence the next.
    Library library("damaged", "assets/meshes/damaged.glb");
    auto result = parse(library, input);
    EXPECT_FALSE(result.ok) << input.size();
    EXPECT_FALSE(result.output.empty()) << input.size();
    // A damaged GLB container is refused with the binary parser's reason, not with what the
    // text parser makes of its first byte.
    if (input.rfind("glTF", 0) == 0) {
      EXPECT_EQ(result.output.find("json"), std::string::npos) << input.size() << ": " << result.output;
      EXPECT_EQ(result.output.rfind("GLTF error: ", 0), 0u) << result.output;
    }
  }
}

TEST(LibraryParse, ImagesAreLeftUndecoded) {
  // A PNG signature and header, and then what no decoder can read; its view reaches past the
  // end of its buffer. Neither fails the load: the engine reads no image of a file.
  GltfBuilder b = threeLevelChain();
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,   0,   0,   13, 'I',
                               'H',  'D', 'R', 0,   0,    0,    4,    0,    0,   0,   4,   8,  6,
                               0,    0,   0,   0,   0,    0,    0,    0,    'I', 'D', 'A', 'T'};
  b.append(png, sizeof png);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteLength = 4096;
  b.model.bufferViews.push_back(view);
  tinygltf::Image image;
  image.bufferView = 0;
  // glTF asks for the type here because the image lies in a buffer view, where there is no uri to
  // tell it.
  image.mimeType = "image/png";
  b.model.images.push_back(image);
  for (bool binary : {true, false}) {
    Library library("pictures", "assets/meshes/pictures.glb");
    const Parsed result = parse(library, b.write(binary));
    EXPECT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "");
    ASSERT_EQ(library.model.images.size(), 1u);
    // The image stays listed in the model, but its decoded pixels are absent.
    EXPECT_TRUE(library.model.images[0].image.empty());
    EXPECT_EQ(library.nodes.size(), 3u);
  }
}

TEST(LibraryParse, RequiredExtensionsAreRefusedBeforeAnythingIsRead) {
  // Used but not required: loaded as usual.
  GltfBuilder used = threeLevelChain();
  // This list only says what the file makes use of; a reader that lacks the extension may still
  // load it.
  used.model.extensionsUsed = {"KHR_materials_emissive_strength"};
  Library plain("plain", "assets/meshes/plain.glb");
  EXPECT_TRUE(parse(plain, used.write(true)).ok);
  // Required: refused with the extension's name, whatever else the file holds.
  for (const char* name : {"KHR_mesh_quantization", "KHR_draco_mesh_compression", "EXT_meshopt_compression"}) {
    GltfBuilder b = threeLevelChain();
    b.model.extensionsUsed = {name};
    // glTF wants a required extension in both lists, so the file is well formed and the refusal is
    // about the extension alone.
    b.model.extensionsRequired = {name};
    for (bool binary : {true, false}) {
      Library library("packed", "assets/meshes/packed.glb");
      const Parsed result = parse(library, b.write(binary));
      EXPECT_FALSE(result.ok) << name;
      // Comparing the full output shows that the refusal is the only thing printed, for both the
      // binary and the text form.
      EXPECT_EQ(result.output, std::string("GLTF error: \"assets/meshes/packed.glb\" requires the extension ") + name +
                                   ", which the engine does not implement\n");
      EXPECT_TRUE(library.nodes.empty());
    }
  }
}

TEST(LibraryParse, RequiredExtensionsAreReadFromTheJsonAndNamedInOneMessage) {
  struct Case {
    const char* what;
    std::vector<std::string> required;
    std::string named;  // empty: the file loads
  };
  // Names appear in the order of their first mention, and a repeated one is given once: KHR_a,
  // KHR_b, KHR_a, KHR_c becomes three names, joined by commas and a final "and".
  const Case cases[] = {
      {"none", {}, ""},
      {"two",
       {"EXT_meshopt_compression", "KHR_mesh_quantization"},
       "extensions EXT_meshopt_compression and KHR_mesh_quantization"},
      {"three, one twice", {"KHR_a", "KHR_b", "KHR_a", "KHR_c"}, "extensions KHR_a, KHR_b and KHR_c"},
  };
  for (const Case& c : cases) {
    GltfBuilder b = threeLevelChain();
    b.editJson = [&](nlohmann::json& json) {
      // With nothing required the key is left out, so the first case has only the nested
      // look-alikes below, which must not cause a refusal.
      if (!c.required.empty()) json["extensionsRequired"] = c.required;
      // Only the document's own list counts, not one nested in what the parser leaves unread.
      json["nodes"][0]["extras"]["extensionsRequired"] = {"KHR_nested"};
      json["extras"] = nlohmann::json::array({{{"extensionsRequired", {"KHR_nested"}}}, "KHR_beside"});
    };
    for (bool binary : {true, false}) {
      Library library("packed", "assets/meshes/packed.glb");
      const Parsed result = parse(library, b.write(binary));
      // An empty list of names means success and no output; otherwise the load fails with the one
      // message.
      EXPECT_EQ(result.ok, c.named.empty()) << c.what;
      EXPECT_EQ(result.output, c.named.empty() ? ""
                                               : "GLTF error: \"assets/meshes/packed.glb\" requires the " + c.named +
                                                     ", which the engine does not implement\n")
          << c.what;
    }
  }
  // A meshopt file's fallback buffer has no uri: as text, too, it is refused by the extension.
  const GltfForm& meshopt = formNamed("meshopt");
  // The same object is parsed twice, here and again with the escaped key, so a refused parse must
  // not affect the next one.
  Library text("meshopt", "assets/meshes/meshopt.gltf");
  const Parsed result = parse(text, gltf_forms::build(meshopt.layout).write(false));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.output, expected(meshopt.libraryRefusal, "assets/meshes/meshopt.gltf", GltfBuilder()) + "\n");
  // The same key spelled with an escape (the file then holds no "extensionsRequired").
  std::string escaped = gltf_forms::build(meshopt.layout).write(false);
  const std::string key = "\"extensionsRequired\"";
  // The first and the last match coincide, so the key occurs exactly once and the replacement
  // below touches the right place.
  ASSERT_EQ(escaped.find(key), escaped.rfind(key));
  ASSERT_NE(escaped.find(key), std::string::npos);
  escaped.replace(escaped.find(key), key.size(), "\"extensions\\u0052equired\"");
  const Parsed spelled = parse(text, escaped);
  EXPECT_FALSE(spelled.ok);
  EXPECT_EQ(spelled.output, result.output);
}

TEST(LibraryParse, DataUrisAreNamedByTheirTypeAndFirstCharacters) {
  // Four base64 characters carry three bytes: 900 / 4 * 3 = 675, the length the first case
  // declares.
  const std::string payload(900, 'A');  // 675 zero bytes
  struct Case {
    const char* what;
    std::string uri;
    size_t byteLength;
    std::string message;  // the whole output; empty: only its length and the uri's start are checked
  };
  // The message shows 40 characters of a uri. The prefix of the unknown type takes 34 of them and
  // leaves room for 6 of the payload; the octet-stream prefix takes 37 and leaves 3.
  const Case cases[] = {
      {"unknown type", "data:application/x-unknown;base64," + payload, 675,
       "GLTF error: \"assets/meshes/data.glb\", buffer 0: uri \"data:application/x-unknown;base64,AAAAAA...\" is a "
       "data: URI of the type \"application/x-unknown\", which the parser does not decode\n"},
      {"known type, another length", "data:application/octet-stream;base64," + payload, 10, ""},
  };
  for (const Case& c : cases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (binary ? ", GLB" : ", text"));
      GltfBuilder b = threeLevelChain();
      // Gives the document a buffer 0, which the chain of nodes does not have, for the edit below
      // to redirect.
      b.floats({0, 0, 0}, TINYGLTF_TYPE_VEC3);
      b.editJson = [&](nlohmann::json& json) {
        json["buffers"][0]["uri"] = c.uri;
        json["buffers"][0]["byteLength"] = c.byteLength;
      };
      Library library("data", "assets/meshes/data.glb");
      const Parsed result = parse(library, b.write(binary));
      EXPECT_FALSE(result.ok);
      if (!c.message.empty()) {
        EXPECT_EQ(result.output, c.message);
      } else {
        EXPECT_NE(result.output.find("data:application/octet-stream;base64,AAA..."), std::string::npos)
            << result.output;
        // The payload alone has 900 characters, so staying below 200 proves it was not copied into
        // the message.
        EXPECT_LT(result.output.size(), 200u) << result.output;
      }
    }
  }
}

using LibraryFiles = AssetTree;

// Both containers are loaded from disk under their path as the name, which must come back in the
// handle and give the same three nodes without any output.
TEST_F(LibraryFiles, LoadsGlbAndTextThroughTheManager) {
  GltfBuilder b = threeLevelChain();
  write("assets/meshes/chain.glb", b.write(true));
  write("assets/meshes/chain.gltf", b.write(false));
  AssetManager manager(nullptr);
  for (const char* path : {"assets/meshes/chain.glb", "assets/meshes/chain.gltf"}) {
    testing::internal::CaptureStdout();
    auto handle = manager.load<Library>(path, std::string(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
    ASSERT_EQ(handle.name, path);
    EXPECT_EQ(manager.get<Library>(path)->nodes.size(), 3u);
  }
  testing::internal::CaptureStdout();
  auto missing = manager.load<Library>("missing", std::string("assets/meshes/missing.glb"));
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(missing.name.empty());
  // The read error names an empty path because the file was not found, and the parse of nothing
  // then fails too. Only the start is compared, as the rest is the parser's wording.
  EXPECT_EQ(output.rfind("Error reading file for resource ''\nGLTF error: ", 0), 0u) << output;
  manager.unloadAll();
}

// The message a uri's refusal shows of it: its first 40 characters.
std::string shownUri(const std::string& uri) { return uri.size() > 40 ? uri.substr(0, 40) + "..." : uri; }

TEST_F(LibraryFiles, UrisNameOnlyFilesOfTheModelsOwnFolder) {
  // The bytes every accepted form has to end up with, whatever uri led to them.
  const std::vector<unsigned char> box = gltf_forms::build({}).model.buffers[0].data;
  write("assets/meshes/uri/box.bin", box);
  write("assets/meshes/outside/escape.bin", box);
  write("assets/meshes/uri/picture.png", "");
  write("assets/meshes/outside/picture.png", "");
  const std::filesystem::path folder = root / "assets/meshes/uri";
  // Both links have plain names that stay in the folder as text. This one also points to a
  // neighbour there, while the next leads out, which shows only once the link is followed.
  std::filesystem::create_symlink("box.bin", folder / "linked.bin");
  std::filesystem::create_symlink("../outside/escape.bin", folder / "escape.bin");
  // The folder itself may be reached through a link.
  std::filesystem::create_directory_symlink("uri", root / "assets/meshes/linked");
  const std::string outside = (root / "assets/meshes/outside").string();
  for (const UriForm& form : uriForms()) {
    for (bool binary : {false, true}) {
      for (const char* through : {"uri", "linked"}) {
        // The linked folder is tried with the one plain form; the other forms are tested through
        // the real folder alone.
        if (std::string(through) == "linked" && form.name != "beside") continue;
        const std::string path =
            std::string("assets/meshes/") + through + "/" + form.name + (binary ? ".glb" : ".gltf");
        SCOPED_TRACE(path);
        // The file is written to the real folder even when path goes through the link, so both
        // paths reach the same file.
        write(std::string("assets/meshes/uri/") + form.name + (binary ? ".glb" : ".gltf"),
              uriFile(form, outside, binary));
        AssetManager manager(nullptr);
        testing::internal::CaptureStdout();
        const AssetHandle<Library> handle = manager.load<Library>(form.name, path);
        const std::string output = testing::internal::GetCapturedStdout();
        // A form with a rule must be refused by it; an empty rule means that the file loads.
        if (!form.rule.empty()) {
          // Where a form states the uri as shown, the message uses that spelling instead of the
          // one in the file.
          std::string uri = form.shown.empty() ? form.bufferUri : form.shown;
          // 9 is the length of the placeholder. It is filled in before shownUri cuts the text,
          // since the 40 characters are counted in the uri with the real folder.
          if (const size_t at = uri.find("{outside}"); at != std::string::npos) uri.replace(at, 9, outside);
          EXPECT_EQ(output,
                    "GLTF error: \"" + path + "\", buffer 0: uri \"" + shownUri(uri) + "\" " + form.rule + "\n");
          EXPECT_TRUE(handle.name.empty());
          continue;
        }
        // Loaded from the buffer beside it, the images named and not read (an empty picture
        // that was read would be complained of).
        EXPECT_EQ(output, "");
        const Library* library = manager.get<Library>(form.name);
        ASSERT_NE(library, nullptr);
        // Comparing the bytes, not just the size, proves that the buffer came from the right file.
        EXPECT_EQ(library->model.buffers.at(0).data, box);
        if (!form.imageUri.empty()) {
          ASSERT_EQ(library->model.images.size(), 1u);
          // Compares the part after the placeholder. Without a placeholder, find gives npos, and
          // npos + 1 wraps to 0, so the whole uri is looked for.
          EXPECT_NE(library->model.images[0].uri.find(form.imageUri.substr(form.imageUri.find('}') + 1)),
                    std::string::npos);
          EXPECT_TRUE(library->model.images[0].image.empty());
        }
        manager.unloadAll();
      }
    }
  }
}

TEST_F(LibraryFiles, ExternalBuffersAreReadBesideTheFileFromAnyWorkingDirectory) {
  GltfBuilder file = gltf_forms::build({});
  const std::vector<unsigned char> box = file.model.buffers[0].data;
  // Applies to both files written below, so the GLB also takes its buffer from the file beside it
  // and not from its own chunk.
  file.editJson = [](nlohmann::json& json) { json["buffers"][0]["uri"] = "box.bin"; };
  write("assets/meshes/cwd/box.bin", box);
  write("assets/meshes/cwd/box.gltf", file.write(false));
  write("assets/meshes/cwd/box.glb", file.write(true));
  // Another working directory, which holds a buffer of the same name and size (a slab) where
  // the path as given and the bare uri would find one.
  const std::filesystem::path elsewhere = root / "assets/elsewhere";
  // Same length as the real buffer but other contents, so a check on size could not tell that the
  // wrong file was read; only the byte comparison does.
  const std::vector<unsigned char> slab(box.size(), 0x3f);
  const std::filesystem::path before = std::filesystem::current_path();
  // Without decoys, a lookup from the working directory finds nothing and the load fails. With
  // them it finds the slab, and the load succeeds with wrong bytes. Both mistakes have to show.
  for (bool decoys : {false, true}) {
    SCOPED_TRACE(decoys ? "with same-named buffers in the working directory" : "from another working directory");
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(elsewhere);
    if (decoys) {
      write("assets/elsewhere/assets/meshes/cwd/box.bin", slab);
      write("assets/elsewhere/box.bin", slab);
    }
    // The working directory belongs to the whole process, so it affects every relative path used
    // from here on.
    std::filesystem::current_path(elsewhere);
    // The paths are relative and do not exist below the new working directory, or lead to decoys
    // there, so they have to be resolved from the asset root.
    for (const char* path : {"assets/meshes/cwd/box.gltf", "assets/meshes/cwd/box.glb"}) {
      AssetManager manager(nullptr);
      testing::internal::CaptureStdout();
      const AssetHandle<Library> handle = manager.load<Library>(path, std::string(path));
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
      const Library* library = manager.get<Library>(path);
      ASSERT_NE(library, nullptr) << path;
      EXPECT_EQ(library->model.buffers.at(0).data, box) << path;
      manager.unloadAll();
    }
    // Restored before the next round, which deletes and recreates the folder that was the working
    // directory.
    std::filesystem::current_path(before);
  }
}

// A document with one buffer holding a float VEC3 accessor (0) and u16 indices (1).
GltfBuilder accessorDocument() {
  GltfBuilder b;
  // Three positions of 12 bytes each: the view is 36 bytes long, which the limits in the tests
  // below are measured against.
  b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3);
  b.accessor(std::vector<uint16_t>{0, 1, 2, 0}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
  return b;
}

// Two entry points are held to the same checks: resolveAccessor returns the reason in a string,
// while access prints that reason with the library's name and returns null.
TEST(LibraryAccessors, AreCheckedBeforeUse) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and act on the
    // model alone.
    void (*damage)(tinygltf::Model&);
    std::string error;
  };
  // The overflow cases guard against wrapped sums. An offset of the maximum minus 4 plus the
  // view's 36 bytes wraps round to 31, which would look like the inside of the buffer. A count of
  // a sixth of the maximum, times 12 bytes, does not fit size_t either. Among the plain cases, a
  // count of 4 needs 48 bytes and an offset of 4 needs 40, both more than 36.
  const Case cases[] = {
      {"index", [](tinygltf::Model&) {}, "accessor 9 does not exist"},
      {"no view", [](tinygltf::Model& m) { m.accessors[0].bufferView = -1; }, "accessor 0 has no buffer view"},
      {"view index", [](tinygltf::Model& m) { m.accessors[0].bufferView = 5; },
       "accessor 0 names buffer view 5, which does not exist"},
      {"buffer index", [](tinygltf::Model& m) { m.bufferViews[0].buffer = 3; },
       "accessor 0: its buffer view names buffer 3, which does not exist"},
      {"stride", [](tinygltf::Model& m) { m.bufferViews[0].byteStride = 16; },
       "accessor 0 has a byte stride of 16, which the loader cannot honour (interleaved data)"},
      {"view past buffer", [](tinygltf::Model& m) { m.bufferViews[0].byteLength = 1000; },
       "accessor 0: its buffer view lies outside its buffer"},
      {"view offset overflow",
       [](tinygltf::Model& m) { m.bufferViews[0].byteOffset = std::numeric_limits<size_t>::max() - 4; },
       "accessor 0: its buffer view lies outside its buffer"},
      {"count past view", [](tinygltf::Model& m) { m.accessors[0].count = 4; },
       "accessor 0 reaches past the end of its buffer view"},
      {"offset past view", [](tinygltf::Model& m) { m.accessors[0].byteOffset = 4; },
       "accessor 0 reaches past the end of its buffer view"},
      {"count overflow", [](tinygltf::Model& m) { m.accessors[0].count = std::numeric_limits<size_t>::max() / 6; },
       "accessor 0 reaches past the end of its buffer view"},
      {"component", [](tinygltf::Model& m) { m.accessors[0].componentType = 5127; },
       "accessor 0 has an unknown component type or element type"},
      {"empty", [](tinygltf::Model& m) { m.accessors[0].count = 0; }, "accessor 0 has no elements"},
      {"sparse", [](tinygltf::Model& m) { m.accessors[0].sparse.isSparse = true; },
       "accessor 0 is sparse, which is not supported"},
  };
  for (const Case& c : cases) {
    Library library("acc", "acc.glb");
    // The file is parsed intact and damaged afterwards in memory, so the refusal comes from the
    // accessor checks and not from the parser.
    ASSERT_TRUE(library.parse(bytesOf(accessorDocument().write(true))));
    c.damage(library.model);
    std::string error;
    // Only the first case asks for an accessor that is not there, in a document with two; the
    // others damage accessor 0 or its view.
    const int index = std::string(c.what) == "index" ? 9 : 0;
    EXPECT_FALSE(library.resolveAccessor(index, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    testing::internal::CaptureStdout();
    EXPECT_EQ(library.access(index), nullptr) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Library \"acc\": " + c.error + "\n") << c.what;
  }
  Library library("acc", "acc.glb");
  ASSERT_TRUE(library.parse(bytesOf(accessorDocument().write(true))));
  std::string error;
  auto span = library.resolveAccessor(1, error);
  ASSERT_TRUE(span) << error;
  // The indices follow the 36 bytes of positions, and the offset is counted from the start of the
  // buffer.
  EXPECT_EQ(span->offset, 36u);
  EXPECT_EQ(span->count, 4u);
  EXPECT_EQ(span->elementSize, 2u);
  library.model.bufferViews[0].byteStride = 12;  // a stride equal to the element size is tight
  EXPECT_TRUE(library.resolveAccessor(0, error));
  EXPECT_EQ(library.resolveAccessor(0, error)->stride, 12u);

  // A reader that honours strides: the last element must end inside the view.
  struct Strided {
    size_t stride;
    size_t count;
    std::string error;  // empty: resolved
  };
  // The bytes needed are (count - 1) * stride + 12, as the last element is not followed by a gap.
  // A stride of 16 with 3 elements needs 32 + 12 = 44 of 36 bytes. A stride below 12 would make
  // elements overlap and is refused by itself.
  const Strided strided[] = {
      {16, 2, ""},  // 16 + 12 of the 36 bytes
      {24, 2, ""},  // 24 + 12: the whole view
      {16, 3, "accessor 0 reaches past the end of its buffer view"},
      {8, 2, "accessor 0 has a byte stride of 8, shorter than its elements"},
  };
  for (const Strided& c : strided) {
    library.model.bufferViews[0].byteStride = c.stride;
    library.model.accessors[0].count = c.count;
    // The string is shared between the rounds, so a message left from the one before has to go
    // before the comparison.
    error.clear();
    // The last argument lets strided data through; without it, the same stride of 16 is refused in
    // the table above.
    const auto resolved = library.resolveAccessor(0, error, false, true);
    EXPECT_EQ(resolved.has_value(), c.error.empty()) << c.stride;
    EXPECT_EQ(error, c.error) << c.stride;
    if (resolved) {
      EXPECT_EQ(resolved->stride, c.stride);
    }
  }
}

// The usage is collected over the primitives of the document: a buffer gets a flag for each role
// in which some primitive reads it.
TEST(LibraryAccessors, BufferUsageFollowsThePrimitives) {
  GltfBuilder b;
  b.triangleMesh("both", -1, true, 0);  // attributes and indices in buffer 0
  tinygltf::Primitive indicesOnly;
  indicesOnly.attributes["POSITION"] = 0;
  // The position comes from buffer 0 and the indices go to buffer 1, so the two roles of one
  // primitive fall on different buffers.
  indicesOnly.indices =
      b.accessor(std::vector<uint16_t>{0, 1}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, 1);
  tinygltf::Mesh m;
  m.primitives.push_back(indicesOnly);
  b.model.meshes.push_back(m);
  b.floats({1, 2, 3}, TINYGLTF_TYPE_VEC3, 2);  // used by no primitive
  Library library("usage", "usage.gltf");
  // Written as text, since a GLB has a single binary chunk and this document has three buffers.
  ASSERT_TRUE(library.parse(bytesOf(b.write(false))));
  using F = vk::BufferUsageFlagBits;
  EXPECT_EQ(library.findBufferUsage(0), F::eVertexBuffer | F::eIndexBuffer);
  EXPECT_EQ(library.findBufferUsage(1), vk::Flags<F>(F::eIndexBuffer));
  // A buffer that no primitive reads gets no flags at all.
  EXPECT_EQ(library.findBufferUsage(2), vk::Flags<F>());
  EXPECT_EQ(library.buffers.size(), 3u);  // sized before any GPU copy is stored
}

TEST(LibraryMeshChecks, RefuseWhatTheDrawWouldReadOutOfBounds) {
  struct Case {
    const char* what;
    // Unlike in the accessor test, the damage is done before the file is written, so it also has
    // to get past the parser.
    void (*damage)(GltfBuilder&);
    std::string error;  // empty: accepted
  };
  // triangleMesh makes accessors 0 to 3: positions, normals, texture coordinates and indices, for
  // three vertices. The first accessor a case adds is therefore number 4, as the messages say.
  const Case cases[] = {
      {"valid", [](GltfBuilder&) {}, ""},
      {"8-bit indices",
       [](GltfBuilder& b) {
         // Byte indices count as a form the engine draws, although they are later widened to 16
         // bits.
         b.model.meshes[0].primitives[0].indices =
             b.accessor(std::vector<uint8_t>{0, 1, 2}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR);
       },
       ""},
      {"float indices",
       [](GltfBuilder& b) {
         b.model.meshes[0].primitives[0].indices = b.floats({0, 1, 2}, TINYGLTF_TYPE_SCALAR);
       },
       "indices in \"mesh.glb\": component type 5126 (FLOAT) SCALAR is not a form the engine draws (unsigned byte, "
       "unsigned short or unsigned int SCALAR)"},
      {"16-bit indices of two vertices",
       [](GltfBuilder& b) {
         // The component type is fine and the values are in range; only the grouping in pairs
         // makes this list unusable.
         b.model.meshes[0].primitives[0].indices =
             b.accessor(std::vector<uint16_t>{0, 1, 1, 0}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC2);
       },
       "indices in \"mesh.glb\": component type 5123 (UNSIGNED_SHORT) VEC2 is not a form the engine draws (unsigned "
       "byte, unsigned short or unsigned int SCALAR)"},
      {"indices at an odd byte",
       [](GltfBuilder& b) {
         // The 9 is a filler byte. From byte 1 on, the shorts read 0, 1, 2 with the low byte
         // first, so the indices are valid and only their position in the buffer is at fault.
         const int a = b.accessor(std::vector<uint8_t>{9, 0, 0, 1, 0, 2, 0}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                  TINYGLTF_TYPE_SCALAR);
         b.model.accessors[a].byteOffset = 1;
         b.model.accessors[a].count = 3;
         b.model.meshes[0].primitives[0].indices = a;
       },
       "indices: accessor 4 does not start at a multiple of its component size in its buffer"},
      {"index past the streams",
       [](GltfBuilder& b) {
         b.model.meshes[0].primitives[0].indices = b.accessor(
             std::vector<uint32_t>{0, 1, 100000}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR);
       },
       "indices in \"mesh.glb\": index 100000 is not below the attribute accessors' count of 3"},
      // The buffer holds the normals after the positions: index 3 would read a normal as the
      // fourth position.
      {"index equal to the count, within the buffer",
       [](GltfBuilder& b) {
         b.model.meshes[0].primitives[0].indices = b.accessor(
             std::vector<uint16_t>{0, 1, 3, 0}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
         // Four shorts were stored, and the count is cut to three to leave one whole triangle;
         // otherwise the rule on triangle lists could be what refuses it.
         b.model.accessors.back().count = 3;
       },
       "indices in \"mesh.glb\": index 3 is not below the attribute accessors' count of 3"},
      {"normals fewer than the positions, their buffer longer", [](GltfBuilder& b) { b.model.accessors[1].count = 2; },
       "NORMAL in \"mesh.glb\": accessor 1 has 2 elements, POSITION's accessor 0 has 3 (all attribute accessors of "
       "a primitive must have the same count)"},
      {"positions more than the normals",
       [](GltfBuilder& b) {
         // 18 floats are six positions against three normals. The message blames the normals
         // because the positions are the reference for the count.
         b.model.meshes[0].primitives[0].attributes["POSITION"] =
             b.floats(std::vector<float>(18, 0.5f), TINYGLTF_TYPE_VEC3);
       },
       "NORMAL in \"mesh.glb\": accessor 1 has 3 elements, POSITION's accessor 4 has 6 (all attribute accessors of "
       "a primitive must have the same count)"},
      // Also an attribute the engine does not read.
      {"vertex colours of another count",
       [](GltfBuilder& b) {
         // 8 floats make two colours for three vertices.
         b.model.meshes[0].primitives[0].attributes["COLOR_0"] =
             b.floats(std::vector<float>(8, 1.0f), TINYGLTF_TYPE_VEC4);
       },
       "COLOR_0 in \"mesh.glb\": accessor 4 has 2 elements, POSITION's accessor 0 has 3 (all attribute accessors of "
       "a primitive must have the same count)"},
      {"without positions, the first attribute is the reference",
       [](GltfBuilder& b) {
         tinygltf::Primitive& p = b.model.meshes[0].primitives[0];
         // The attributes are kept in a map sorted by name, so with the positions gone NORMAL
         // comes first and sets the count for TEXCOORD_0.
         p.attributes.erase("POSITION");
         p.attributes["TEXCOORD_0"] = b.floats({0, 0, 1, 0}, TINYGLTF_TYPE_VEC2);
       },
       "TEXCOORD_0 in \"mesh.glb\": accessor 4 has 2 elements, NORMAL's accessor 1 has 3 (all attribute accessors of "
       "a primitive must have the same count)"},
      // Drawn over accessor 0's three positions, which the two normals do not reach.
      {"without positions or indices, streams shorter than accessor 0",
       [](GltfBuilder& b) {
         tinygltf::Primitive& p = b.model.meshes[0].primitives[0];
         p.attributes.erase("POSITION");
         p.indices = -1;
         // Normals and texture coordinates agree on two elements, so the rule of equal counts is
         // met. Without indices, the draw runs over the three positions of accessor 0, one more
         // than these streams hold.
         p.attributes["NORMAL"] = b.floats({0, 0, 1, 0, 0, 1}, TINYGLTF_TYPE_VEC3);
         p.attributes["TEXCOORD_0"] = b.floats({0, 0, 1, 0}, TINYGLTF_TYPE_VEC2);
       },
       "NORMAL: the stream is too short for the vertices the draw addresses"},
      {"no positions: accessor 0 stands in",
       [](GltfBuilder& b) { b.model.meshes[0].primitives[0].attributes.erase("POSITION"); }, ""},
      {"no positions, nor an accessor 0 of their size",
       [](GltfBuilder& b) {
         b.model.meshes[0].primitives[0].attributes.erase("POSITION");
         // As four VEC2, the accessor needs 32 of its 36 bytes, so it still resolves; it is only
         // no longer of the form positions have.
         b.model.accessors[0].type = TINYGLTF_TYPE_VEC2;
         b.model.accessors[0].count = 4;
       },
       "POSITION: the primitive has none, and accessor 0 cannot stand in for them"},
      {"bad normal accessor", [](GltfBuilder& b) { b.model.meshes[0].primitives[0].attributes["NORMAL"] = 42; },
       "NORMAL: accessor 42 does not exist"},
      // glTF's rules on index values and counts, also for what the engine does not read.
      {"primitive-restart value below the count",
       [](GltfBuilder& b) {
         tinygltf::Primitive& p = b.model.meshes[0].primitives[0];
         // With 256 vertices, index 255 is below the count, so nothing but the rule on restart
         // values can refuse it.
         p.attributes = {{"POSITION", b.floats(std::vector<float>(256 * 3, 0.5f), TINYGLTF_TYPE_VEC3)}};
         p.indices =
             b.accessor(std::vector<uint8_t>{0, 1, 255}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR);
       },
       "indices in \"mesh.glb\": index 2 is 255, the primitive-restart value of UNSIGNED_BYTE indices, which glTF "
       "forbids"},
      {"primitive-restart value of 32-bit indices",
       [](GltfBuilder& b) {
         // The value is far above the count of three as well, yet the message names the restart
         // rule, so that rule is tested first.
         b.model.meshes[0].primitives[0].indices = b.accessor(
             std::vector<uint32_t>{0, 0xffffffffu, 1}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR);
       },
       "indices in \"mesh.glb\": index 1 is 4294967295, the primitive-restart value of UNSIGNED_INT indices, which "
       "glTF forbids"},
      {"indices of a triangle and a half", [](GltfBuilder& b) { b.model.accessors[3].count = 4; },
       "indices in \"mesh.glb\": 4 indices, not three for each triangle of the list"},
      {"an attribute the engine does not read, naming no accessor",
       [](GltfBuilder& b) { b.model.meshes[0].primitives[0].attributes["COLOR_0"] = 99; },
       "COLOR_0 in \"mesh.glb\": accessor 99 does not exist"},
      {"a morph target of the vertices' count",
       [](GltfBuilder& b) {
         // A morph target maps attribute names to accessors just as the primitive does. 9 floats
         // are three offsets, one for each vertex.
         b.model.meshes[0].primitives[0].targets = {
             {{"POSITION", b.floats(std::vector<float>(9, 0.1f), TINYGLTF_TYPE_VEC3)}}};
       },
       ""},
      {"a morph target of another count",
       [](GltfBuilder& b) {
         // The first target is right and the second has two elements for three vertices, so the
         // message has to name target 1, counted from 0, and accessor 5.
         b.model.meshes[0].primitives[0].targets = {
             {{"POSITION", b.floats(std::vector<float>(9, 0.1f), TINYGLTF_TYPE_VEC3)}},
             {{"NORMAL", b.floats(std::vector<float>(6, 0.1f), TINYGLTF_TYPE_VEC3)}}};
       },
       "morph target 1 NORMAL in \"mesh.glb\": accessor 5 has 2 elements, POSITION's accessor 0 has 3 (all attribute "
       "accessors of a primitive must have the same count)"},
      {"a morph target naming no accessor",
       [](GltfBuilder& b) {
         b.model.meshes[0].primitives[0].targets = {{{"POSITION", 77}}};
       },
       "morph target 0 POSITION in \"mesh.glb\": accessor 77 does not exist"},
      // glTF: every float value finite.
      {"a texture coordinate that is not a number",
       [](GltfBuilder& b) { gltf_forms::setFloat(b, 2, 3, std::numeric_limits<float>::quiet_NaN()); },
       "TEXCOORD_0 in \"mesh.glb\": element 1 of accessor 2 holds NaN, which glTF forbids"},
      {"an infinite position",
       [](GltfBuilder& b) { gltf_forms::setFloat(b, 0, 8, std::numeric_limits<float>::infinity()); },
       "POSITION in \"mesh.glb\": element 2 of accessor 0 holds an infinity, which glTF forbids"},
      // Accessor 0, standing in for the normals, is checked over the vertices drawn.
      {"accessor 0 standing in with a value that is not a number",
       [](GltfBuilder& b) {
         tinygltf::Primitive& p = b.model.meshes[0].primitives[0];
         // The positions move to a new accessor so that accessor 0 is left with one use, standing
         // in for the missing normals.
         p.attributes["POSITION"] = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3);
         p.attributes.erase("NORMAL");
         // Float 4 of a VEC3 accessor belongs to element 4 / 3 = 1, the one the message names.
         gltf_forms::setFloat(b, 0, 4, std::numeric_limits<float>::quiet_NaN());
       },
       "NORMAL in \"mesh.glb\": element 1 of accessor 0 holds NaN, which glTF forbids"},
  };
  for (const Case& c : cases) {
    GltfBuilder b;
    b.triangleMesh("tri");
    c.damage(b);
    Library library("mesh", "mesh.glb");
    // The parser accepts every one of these files, so the refusals come from checkPrimitive.
    ASSERT_TRUE(library.parse(bytesOf(b.write(true)))) << c.what;
    std::string error;
    const bool ok = Mesh::checkPrimitive(library, library.model.meshes[0].primitives[0], error);
    // Success and an empty error string go together; a message without a refusal would fail here
    // too.
    EXPECT_EQ(ok, c.error.empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(LibraryMeshChecks, StreamsTheFileHasAreHeldToTheVerticesTheDrawAddresses) {
  // Accessor 0, which stands in for every stream a primitive lacks where it can, is the 36
  // bytes of three positions that fill buffer 1: of another size than the joints and weights,
  // it gives way to zeros for them.
  struct Case {
    const char* what;
    void (*add)(GltfBuilder&, tinygltf::Primitive&);
    // No value means that the primitive is drawn without a skin. That differs from 0, a skin
    // without joints, in which even joint 0 is out of range.
    std::optional<size_t> skinJoints;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"static primitive", [](GltfBuilder&, tinygltf::Primitive&) {}, std::nullopt, ""},
      // Accessor 0 cannot stand in for the joints and weights of a skinned draw: zeros do.
      {"skinned primitive without joints or weights", [](GltfBuilder&, tinygltf::Primitive&) {}, 1, ""},
      {"skin without joints", [](GltfBuilder&, tinygltf::Primitive&) {}, 0,
       "JOINTS_0: vertex 0 uses joint 0, but its skin has 0 joints"},
      {"weights the file has are checked",
       [](GltfBuilder& b, tinygltf::Primitive& p) {
         // 8 floats are the weights of two vertices. They lie in a buffer of their own and are
         // refused although the draw has no skin: what the file states is checked either way.
         p.attributes["WEIGHTS_0"] = b.floats({1, 0, 0, 0, 1, 0, 0, 0}, TINYGLTF_TYPE_VEC4, 2);
       },
       std::nullopt,
       "WEIGHTS_0 in \"mesh.gltf\": accessor 4 has 2 elements, POSITION's accessor 0 has 3 (all attribute accessors "
       "of a primitive must have the same count)"},
      {"float joints",
       [](GltfBuilder& b, tinygltf::Primitive& p) {
         // The count is right, 12 / 4 = 3 vertices, so the refusal concerns the component type
         // alone.
         p.attributes["JOINTS_0"] = b.floats(std::vector<float>(12, 0.0f), TINYGLTF_TYPE_VEC4);
       },
       std::nullopt,
       "JOINTS_0 in \"mesh.gltf\": component type 5126 (FLOAT) VEC4 is not a form the engine draws (unsigned byte "
       "or unsigned short VEC4)"},
      {"three 16-bit joint indices per vertex",
       [](GltfBuilder& b, tinygltf::Primitive& p) {
         // 9 shorts are three elements of three, the right number of vertices but one joint index
         // short in each.
         p.attributes["JOINTS_0"] = b.accessor(std::vector<uint16_t>(9, 0), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                               TINYGLTF_TYPE_VEC3);
       },
       std::nullopt,
       "JOINTS_0 in \"mesh.gltf\": component type 5123 (UNSIGNED_SHORT) VEC3 is not a form the engine draws "
       "(unsigned byte or unsigned short VEC4)"},
      // Narrowed, 16-bit joints are read from a copy of the accessor's own elements.
      {"16-bit joints of fewer vertices than the positions",
       [](GltfBuilder& b, tinygltf::Primitive& p) {
         p.attributes["JOINTS_0"] = b.accessor(std::vector<uint16_t>(8, 0), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                               TINYGLTF_TYPE_VEC4);
         // The weights cover all three vertices, which leaves the joints, with two, as the only
         // stream that is too short.
         p.attributes["WEIGHTS_0"] = b.floats(std::vector<float>(12, 0.25f), TINYGLTF_TYPE_VEC4);
       },
       1,
       "JOINTS_0 in \"mesh.gltf\": accessor 4 has 2 elements, POSITION's accessor 0 has 3 (all attribute accessors "
       "of a primitive must have the same count)"},
      {"16-bit joints and weights of a skinned primitive",
       [](GltfBuilder& b, tinygltf::Primitive& p) {
         // The indices used are 0 and 1, both below the 2 joints of the skin in this case.
         p.attributes["JOINTS_0"] = b.accessor(std::vector<uint16_t>{0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0},
                                               TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4);
         p.attributes["WEIGHTS_0"] = b.floats(std::vector<float>(12, 0.25f), TINYGLTF_TYPE_VEC4);
       },
       2, ""},
  };
  for (const Case& c : cases) {
    GltfBuilder b;
    tinygltf::Primitive p;
    // Added first, so that it becomes accessor 0, and put in buffer 1 by itself, so that a read
    // beyond it cannot land in another stream's bytes.
    p.attributes["POSITION"] = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3, 1);
    p.attributes["NORMAL"] = b.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, TINYGLTF_TYPE_VEC3);
    p.attributes["TEXCOORD_0"] = b.floats({0, 0, 1, 0, 0, 1}, TINYGLTF_TYPE_VEC2);
    p.indices =
        b.accessor(std::vector<uint16_t>{0, 1, 2}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR);
    // The case adds its streams last, so its accessors start at 4, after those for positions,
    // normals, texture coordinates and indices.
    c.add(b, p);
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(p);
    b.model.meshes.push_back(mesh);
    ASSERT_EQ(b.model.accessors[0].count, 3u);
    Library library("mesh", "mesh.gltf");
    ASSERT_TRUE(library.parse(bytesOf(b.write(false)))) << c.what;
    // Holds the test to its premise: the buffer ends with the third position.
    ASSERT_EQ(library.model.buffers[1].data.size(), 36u) << c.what;
    std::string error;
    const bool ok = Mesh::checkPrimitive(library, library.model.meshes[0].primitives[0], error, c.skinJoints);
    EXPECT_EQ(ok, c.error.empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(LibraryMeshChecks, NodeLookup) {
  GltfBuilder b;
  b.triangleMesh("tri");
  b.node("Plane");
  b.node("Empty");
  b.model.nodes[0].mesh = 0;
  b.node("Dangling");
  b.model.nodes[2].mesh = 7;
  Library library("lookup", "lookup.glb");
  ASSERT_TRUE(library.parse(bytesOf(b.write(true))));
  // The lookup goes by the node's name and returns the mesh that node carries, not the index of
  // the node.
  EXPECT_EQ(Mesh::findMeshIndex(library, "Plane"), 0);
  // A node without a mesh and a name that does not exist give the same -1, so a caller cannot tell
  // them apart by the result.
  EXPECT_EQ(Mesh::findMeshIndex(library, "Empty"), -1);
  EXPECT_EQ(Mesh::findMeshIndex(library, "Nowhere"), -1);
  // A node naming a mesh the document does not have carries no valid mesh.
  EXPECT_EQ(Mesh::findMeshIndex(library, "Dangling"), -1);
}

// Stream plans of the glTF forms -----------------------------------------------------------

// Each stream's source as a letter (File, Converted, StandIn, Zeros), then the index list's
// ("-" without indices).
std::string sources(const PrimitivePlan& plan) {
  // The letter is picked by the enumerator's number, so the string has to follow the order in
  // which the sources are declared.
  auto letter = [](const StreamPlan& s) { return "FCSZ"[static_cast<int>(s.source)]; };
  std::string out;
  for (const StreamPlan& s : plan.streams) out += letter(s);
  return out + (plan.indexed ? letter(plan.indices) : '-');
}

// What the draw of a plan reads, vertex after vertex in draw order: every stream's values.
std::vector<glm::vec4> drawn(const Library& library, const PrimitivePlan& plan) {
  std::vector<glm::vec4> out;
  // An indexed draw visits one vertex per index and an unindexed one walks the vertices in order.
  // Listing what is visited makes the two comparable, although they store different numbers of
  // vertices.
  const size_t count = plan.indexed ? indexCount(plan) : plan.vertices;
  for (size_t i = 0; i < count; ++i) {
    const size_t v = plan.indexed ? readIndex(library, plan, i) : i;
    // A vertex contributes kStreamCount values in the plan's order of streams, so two lists match
    // only if every stream agrees at every step.
    for (size_t s = 0; s < kStreamCount; ++s) out.push_back(readStream(library, plan, s, v));
  }
  return out;
}

TEST(LibraryStreamPlans, EachFormIsReadAsItsTwinOrRefusedWithItsMessage) {
  // The letters stand for positions, normals, texture coordinates, joints, weights and indices, in
  // that order. In "FFFCFF", for example, only the joints are converted; in "FFFZZ-" joints and
  // weights are zeros and there are no indices.
  const std::map<std::string, std::string> expectedSources = {
      {"floats", "FFFZZF"},
      {"skinned_floats", "FFFFFF"},
      {"no_texcoords", "FFZZZF"},
      {"no_normals", "FSFZZF"},
      {"no_normals_short_accessor0", "FZFZZF"},
      {"no_normals_accessor0_apart", "FSFZZF"},
      {"skinned_without_weights", "FFFZZF"},
      {"unindexed", "FFFZZ-"},
      {"byte_indices", "FFFZZC"},
      {"int_indices", "FFFZZF"},
      {"byte_texcoords", "FFCZZF"},
      {"short_texcoords", "FFCZZF"},
      {"short_joints", "FFFCFF"},
      {"byte_weights", "FFFFCF"},
      {"short_weights", "FFFFCF"},
      {"packed", "FFCCCC"},
  };
  // Filled as the forms are visited. A form is compared with its twin's entry, so the twin has to
  // come earlier in the list, which the assertion further down enforces.
  std::map<std::string, std::vector<glm::vec4>> reads;
  for (const GltfForm& form : gltfForms()) {
    SCOPED_TRACE(form.name);
    const GltfBuilder file = gltf_forms::build(form.layout);
    const std::string path = "assets/meshes/forms/" + form.name + ".glb";
    Library library(form.name, path);
    const Parsed parsed = parse(library, file.write(true));
    // A refusal can come from two stages. This first one is the parse, after which there is no
    // document to plan for.
    if (!form.libraryRefusal.empty()) {
      EXPECT_FALSE(parsed.ok);
      EXPECT_EQ(parsed.output, expected(form.libraryRefusal, path, file) + "\n");
      continue;
    }
    ASSERT_TRUE(parsed.ok) << parsed.output;
    // A form drawn otherwise than the file asks is said once, as the file loads.
    EXPECT_EQ(parsed.output, form.note.empty() ? "" : expected(form.note, path, file) + "\n");
    std::string error;
    const auto plan = Mesh::plan(library, "Box", -1, error);
    if (!form.meshRefusal.empty()) {
      EXPECT_FALSE(plan);
      // The error starts with a comma because it is the tail of a sentence: the caller puts the
      // name of the mesh before it.
      EXPECT_EQ(error, ", primitive 0: " + expected(form.meshRefusal, path, file));
      continue;
    }
    ASSERT_TRUE(plan) << error;
    ASSERT_EQ(plan->primitives.size(), 1u);
    // The joint count is present exactly for the skinned layouts, whatever joint and weight
    // streams the file has.
    EXPECT_EQ(plan->skinJoints.has_value(), form.layout.skinned);
    const PrimitivePlan& primitive = plan->primitives[0];
    // A box has 6 faces: 4 corners each make 24 shared vertices, and 2 triangles each make 36 when
    // written out.
    EXPECT_EQ(primitive.vertices, form.layout.indexed ? 24u : 36u);
    // Forms outside the table are judged by their values alone.
    if (expectedSources.count(form.name)) {
      EXPECT_EQ(sources(primitive), expectedSources.at(form.name));
    }
    reads[form.name] = drawn(library, primitive);
    // Both layouts draw 36 vertices, so the list has the same length with and without indices.
    EXPECT_EQ(reads[form.name].size(), 36u * kStreamCount);
    if (form.layout.skinned) {
      // The clip is built as the file asks, or refused (or its channel skipped) by its rule.
      testing::internal::CaptureStdout();
      // Loading the clip prints its refusals instead of returning them, hence the capture; a
      // refused clip must also come back without channels.
      const Animation clip = library.loadAnimation(0);
      const std::string said = testing::internal::GetCapturedStdout();
      EXPECT_EQ(said, form.clipRefusal.empty() ? "" : expected(form.clipRefusal, path, file) + "\n");
      EXPECT_EQ(clip.channels.empty(), !form.clipRefusal.empty());
    }
    if (form.twin.empty()) continue;
    // Fails if the twin was refused or comes later in the list, since there would be nothing to
    // compare with.
    ASSERT_TRUE(reads.count(form.twin));
    // A twin that stores the mirror image looks the same through a mirroring skin only.
    if (sameStreams(form, formNamed(form.twin))) {
      EXPECT_EQ(reads[form.name], reads[form.twin]);
    }
  }
}

TEST(LibraryStreamPlans, ConvertedCopiesHoldEveryElementInThePipelinesForm) {
  GltfBuilder b;
  // Normalised shorts are divided by 65535: 13107 becomes 0.2 and 52428 becomes 0.8.
  const int weights = b.accessor(std::vector<uint16_t>{0, 65535, 13107, 52428, 65535, 0, 0, 0},
                                 TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4);
  // The second half of the first joint set and the start of the next lie around the limit of a
  // byte, to show what happens to 256 and 700.
  const int joints = b.accessor(std::vector<uint16_t>{0, 1, 255, 256, 700, 2, 3, 4},
                                TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4);
  const int indices =
      b.accessor(std::vector<uint8_t>{0, 1, 2, 255}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_SCALAR);
  // Two bytes of texture coordinates in every four.
  const int uvs = gltf_forms::stridedAccessor(b, std::vector<uint8_t>{0, 255, 51, 204},
                                              TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC2, 4);
  // Weights of a vertex with more than four influences, and of one without weight.
  const int partWeights = b.floats({0.1f, 0.3f, 0, 0, 0, 0, 0, 0}, TINYGLTF_TYPE_VEC4);
  Library library("convert", "convert.glb");
  ASSERT_TRUE(library.parse(bytesOf(b.write(true))));
  // Resolves with strides allowed and confirms that the pair of accessor and form is convertible
  // before asking for the bytes, the order the conversion relies on.
  auto copy = [&](int accessor, CopyForm form) {
    std::string error;
    const auto span = library.resolveAccessor(accessor, error, false, true);
    EXPECT_TRUE(span) << error;
    EXPECT_TRUE(convertible(*span, form));
    return convertedBytes(library, *span, form);
  };
  auto floats = [](const std::vector<unsigned char>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    // Copied rather than cast, since a byte vector gives no right to read its storage as floats.
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  };
  EXPECT_EQ(floats(copy(weights, CopyForm::Floats)), (std::vector<float>{0, 1, 0.2f, 0.8f, 1, 0, 0, 0}));
  // Joints above 255 are held at 255, not wrapped: 256 would otherwise turn into joint 0 and 700
  // into joint 188.
  EXPECT_EQ(copy(joints, CopyForm::JointBytes), (std::vector<unsigned char>{0, 1, 255, 255, 255, 2, 3, 4}));
  const std::vector<unsigned char> wide = copy(indices, CopyForm::ShortIndices);
  std::vector<uint16_t> shorts(4);
  std::memcpy(shorts.data(), wide.data(), 8);
  // The byte 255 stays 255 when widened, and in 16 bits it is an ordinary index.
  EXPECT_EQ(shorts, (std::vector<uint16_t>{0, 1, 2, 255}));
  // Only two of every four bytes are read; 51 / 255 = 0.2 and 204 / 255 = 0.8, with the gaps left
  // out of the copy.
  EXPECT_EQ(floats(copy(uvs, CopyForm::Floats)), (std::vector<float>{0, 1, 0.2f, 0.8f}));
  // The four weights scaled to sum to one; weights summing to zero stay zero.
  auto expectNear = [](const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << "component " << i;
  };
  // 0.1 and 0.3 sum to 0.4, so they scale to 0.25 and 0.75. The second vertex sums to 0 and must
  // not be divided.
  expectNear(floats(copy(partWeights, CopyForm::UnitWeights)), {0.25f, 0.75f, 0, 0, 0, 0, 0, 0});
  // Converted first, then scaled: 0, 1, 0.2 and 0.8 sum to 2, so each is halved. The second vertex
  // already sums to 1.
  expectNear(floats(copy(weights, CopyForm::UnitWeights)), {0, 0.5f, 0.1f, 0.4f, 1, 0, 0, 0});
  std::string error;
  // Each form takes only accessors that suit it: single byte indices are not joint sets, and
  // four-part weights are neither indices nor the other way round.
  EXPECT_FALSE(convertible(*library.resolveAccessor(indices, error), CopyForm::JointBytes));
  EXPECT_FALSE(convertible(*library.resolveAccessor(weights, error), CopyForm::ShortIndices));
  EXPECT_FALSE(convertible(*library.resolveAccessor(indices, error), CopyForm::UnitWeights));
  // Without a renderer the library makes no GPU copy and says why.
  testing::internal::CaptureStdout();
  EXPECT_EQ(library.converted(weights, CopyForm::Floats), nullptr);
  // This call fails for its form, not for the lack of a renderer, so the form is checked first.
  EXPECT_EQ(library.converted(weights, CopyForm::ShortIndices), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Library \"convert\": no renderer for the converted copy of accessor 0\n"
            "Library \"convert\": accessor 0 cannot be converted to the form asked for\n");
}

// Animations ----------------------------------------------------------------------------

struct ClipBuilder {
  // A reference, so the document has to outlive the clip and receives the key data at once.
  GltfBuilder& b;
  tinygltf::Animation animation;
  // Every call makes its own sampler and channel, so both have the same index. The tests rely on
  // that when they change samplers[0] or samplers[2] after the fact.
  void channel(int node, const std::string& path, const std::vector<float>& times, const std::vector<float>& values,
               int type) {
    tinygltf::AnimationSampler s;
    s.input = b.floats(times, TINYGLTF_TYPE_SCALAR);
    s.output = b.floats(values, type);
    animation.samplers.push_back(s);
    tinygltf::AnimationChannel c;
    c.sampler = static_cast<int>(animation.samplers.size() - 1);
    c.target_node = node;
    c.target_path = path;
    animation.channels.push_back(c);
  }
  // Stores a copy, so changes to the animation made through the clip have to come before this
  // call.
  void done() { b.model.animations.push_back(animation); }
};

TEST(LibraryAnimation, ChannelsOfOneNodeMeetInOneEntry) {
  GltfBuilder b;
  b.node("a");
  b.node("b");
  b.node("c");
  // The braces fill the reference and start with an empty animation; the name is set separately.
  ClipBuilder clip{b, {}};
  clip.animation.name = "walk";
  // Node 1 is animated by the first and the third channel, with node 2 in between, so the two have
  // to be brought together although they are not neighbours.
  clip.channel(1, "translation", {0, 1}, {1, 2, 3, 4, 5, 6}, TINYGLTF_TYPE_VEC3);
  clip.channel(2, "rotation", {0, 2.5f}, {0, 0, 0, 1, 0.1f, 0.2f, 0.3f, 0.9f}, TINYGLTF_TYPE_VEC4);
  clip.channel(1, "rotation", {0.5f}, {0.4f, -0.3f, 0.2f, 0.8f}, TINYGLTF_TYPE_VEC4);
  clip.channel(0, "scale", {0, 4}, {1, 1, 1, 2, 2, 2}, TINYGLTF_TYPE_VEC3);
  clip.done();
  Library library("anim", "anim.glb");
  ASSERT_TRUE(library.parse(bytesOf(b.write(true))));
  const Animation a = library.loadAnimation(0);
  EXPECT_EQ(a.name, "walk");
  EXPECT_FLOAT_EQ(a.duration, 4.0f);  // the scale channel's last time counts
  EXPECT_EQ(a.speed, 1.0f);
  EXPECT_TRUE(a.loop);
  EXPECT_TRUE(a.playing);
  // Four channels give three entries, in the order in which the nodes are first named: 1, 2, 0.
  ASSERT_EQ(a.channels.size(), 3u);
  EXPECT_EQ(a.channels[0].node, 1);
  EXPECT_EQ(a.channels[1].node, 2);
  EXPECT_EQ(a.channels[2].node, 0);
  // Each path keeps its own times, so one entry may hold two translation keys and a single
  // rotation key.
  ASSERT_EQ(a.channels[0].translations.size(), 2u);
  EXPECT_EQ(a.channels[0].translations[1].time, 1.0f);
  EXPECT_EQ(a.channels[0].translations[1].value, glm::vec3(4, 5, 6));
  ASSERT_EQ(a.channels[0].rotations.size(), 1u);
  EXPECT_EQ(a.channels[0].rotations[0].time, 0.5f);
  const glm::quat q = a.channels[0].rotations[0].value;  // glTF order x, y, z, w
  EXPECT_EQ(q.x, 0.4f);
  EXPECT_EQ(q.y, -0.3f);
  EXPECT_EQ(q.z, 0.2f);
  EXPECT_EQ(q.w, 0.8f);
  // Node 0 is only scaled. It still gets an entry, but one without translation or rotation keys.
  EXPECT_TRUE(a.channels[2].translations.empty());
  EXPECT_TRUE(a.channels[2].rotations.empty());
}

TEST(LibraryAnimation, CubicSplineSamplersGiveTheirValues) {
  GltfBuilder b;
  b.node("a");
  ClipBuilder clip{b, {}};
  // Per time: in-tangent, value, out-tangent.
  clip.channel(0, "translation", {0, 1}, {9, 9, 9, 1, 2, 3, 8, 8, 8, 7, 7, 7, 4, 5, 6, 6, 6, 6}, TINYGLTF_TYPE_VEC3);
  // A spline stores three values per key, so 2 times go with 6 vectors. Key i has its value at 3 *
  // i + 1: the vectors 1 and 4, which are (1, 2, 3) and (4, 5, 6). The tangents are not kept.
  clip.animation.samplers[0].interpolation = "CUBICSPLINE";
  clip.done();
  Library library("anim", "anim.glb");
  ASSERT_TRUE(library.parse(bytesOf(b.write(true))));
  const Animation a = library.loadAnimation(0);
  ASSERT_EQ(a.channels.size(), 1u);
  ASSERT_EQ(a.channels[0].translations.size(), 2u);
  EXPECT_EQ(a.channels[0].translations[0].value, glm::vec3(1, 2, 3));
  EXPECT_EQ(a.channels[0].translations[1].value, glm::vec3(4, 5, 6));
  EXPECT_EQ(a.channels[0].translations[1].time, 1.0f);
}

TEST(LibraryAnimation, StepSamplersMarkTheirKeysHeld) {
  GltfBuilder b;
  b.node("a");
  b.node("b");
  ClipBuilder clip{b, {}};
  clip.channel(0, "translation", {0, 1}, {1, 2, 3, 4, 5, 6}, TINYGLTF_TYPE_VEC3);
  clip.channel(0, "rotation", {0, 1}, {0, 0, 0, 1, 0, 1, 0, 0}, TINYGLTF_TYPE_VEC4);
  clip.channel(1, "rotation", {0, 1}, {0, 0, 0, 1, 0, 1, 0, 0}, TINYGLTF_TYPE_VEC4);
  // Samplers 0 and 2 hold the translation of node 0 and the rotation of node 1; sampler 1 keeps
  // the default.
  clip.animation.samplers[0].interpolation = "STEP";
  clip.animation.samplers[2].interpolation = "STEP";
  clip.done();
  Library library("anim", "anim.glb");
  ASSERT_TRUE(library.parse(bytesOf(b.write(true))));
  const Animation a = library.loadAnimation(0);
  ASSERT_EQ(a.channels.size(), 2u);
  // The mark is kept per node and per path, so the held translation of node 0 leaves its rotation
  // interpolated.
  EXPECT_TRUE(a.channels[0].stepTranslations);
  EXPECT_FALSE(a.channels[0].stepRotations);
  EXPECT_FALSE(a.channels[1].stepTranslations);
  EXPECT_TRUE(a.channels[1].stepRotations);
}

TEST(LibraryAnimation, UnreadableChannelsAreSkippedWithAMessage) {
  GltfBuilder b;
  b.node("a");
  ClipBuilder clip{b, {}};
  clip.channel(0, "translation", {0, 1, 2}, {1, 2, 3, 4, 5, 6}, TINYGLTF_TYPE_VEC3);  // 3 times, 2 values
  // Correct as written here; its output is exchanged below for shorts, which makes it unreadable.
  clip.channel(0, "rotation", {0}, {0, 0, 0, 1}, TINYGLTF_TYPE_VEC4);
  clip.channel(5, "rotation", {0}, {0, 0, 0, 1}, TINYGLTF_TYPE_VEC4);  // no such node
  // The one channel without a fault, placed last and on the node of the first, to show that
  // skipping does not end the clip.
  clip.channel(0, "translation", {9}, {1, 2, 3}, TINYGLTF_TYPE_VEC3);
  clip.done();
  // The second channel's output holds shorts.
  b.model.animations[0].samplers[1].output =
      b.accessor(std::vector<int16_t>{0, 0, 0, 1}, TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_TYPE_VEC4);
  Library library("anim", "anim.glb");
  ASSERT_TRUE(library.parse(bytesOf(b.write(true))));
  // The parser drops animations without channels from files; make one in the document.
  library.model.animations.emplace_back();
  testing::internal::CaptureStdout();
  const Animation a = library.loadAnimation(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Library \"anim\": animation 0, channel 0 skipped: output count 2 differs from input count 3\n"
            "Library \"anim\": animation 0, channel 1 skipped: output values are not float VEC4\n"
            "Library \"anim\": animation 0, channel 2 skipped: target node 5 does not exist\n");
  // Only the last channel is left, with its single key at 9, which also sets the duration.
  ASSERT_EQ(a.channels.size(), 1u);
  EXPECT_EQ(a.channels[0].translations.size(), 1u);
  EXPECT_FLOAT_EQ(a.duration, 9.0f);

  // Without channels the clip has length 0 but is otherwise in its starting state: speed 1,
  // looping and playing.
  const Animation empty = library.loadAnimation(1);
  EXPECT_TRUE(empty.channels.empty());
  EXPECT_EQ(empty.duration, 0.0f);
  EXPECT_EQ(empty.speed, 1.0f);
  EXPECT_TRUE(empty.loop && empty.playing);
  testing::internal::CaptureStdout();
  // A number that does not exist yields an empty clip and a message, so a caller always gets an
  // animation object back.
  EXPECT_TRUE(library.loadAnimation(7).channels.empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Library \"anim\": animation 7 does not exist\n");
}

// Skins (CPU side) -----------------------------------------------------------------------

TEST(LibrarySkin, BindPoseGivesIdentityJointMatrices) {
  GltfBuilder b = threeLevelChain();
  // A first library, parsed before the skin exists, supplies the global transforms from which the
  // skin's matrices are made.
  Library probe("chain", "chain.glb");
  ASSERT_TRUE(probe.parse(bytesOf(b.write(true))));
  // Inverse bind matrices are the inverses of the joints' global transforms; joints [2, 0].
  std::vector<float> matrices;
  // The order has to match the skin's joint list, as matrix i belongs to joint i of that list and
  // not to node i. Starting with 2 makes a mix-up of the two show.
  for (int joint : {2, 0}) {
    const glm::mat4 inverse = glm::inverse(probe.globalTransform(joint));
    // glm keeps a matrix as 16 consecutive floats, column after column, which is also how glTF
    // stores a MAT4.
    const float* f = &inverse[0][0];
    matrices.insert(matrices.end(), f, f + 16);
  }
  tinygltf::Skin skin;
  skin.joints = {2, 0};
  skin.inverseBindMatrices = b.floats(matrices, TINYGLTF_TYPE_MAT4);
  b.model.skins.push_back(skin);
  tinygltf::Skin bare;
  bare.joints = {1};
  // Shares the accessor so that the file passes the parser; it is taken away again after the
  // parse.
  bare.inverseBindMatrices = skin.inverseBindMatrices;
  b.model.skins.push_back(bare);

  Library library("chain", "chain.glb");
  ASSERT_TRUE(library.parse(bytesOf(b.write(true))));
  // The parser insists on the accessor in files; glTF itself lets a skin leave it out,
  // which means identity matrices.
  library.model.skins[1].inverseBindMatrices = -1;
  Skin s("skin", {}, 0);
  std::string error;
  ASSERT_TRUE(Skin::readSkin(library, 0, s.gltfSkin, s.inverseBindMatrices, error)) << error;
  // readSkin fills only the glTF skin and the matrices it is given, so the count is set by hand
  // before the joint matrices are computed.
  s.jointCount = 2;
  s.computeJointMatrices(library);
  // A joint's matrix is its global transform times its inverse bind matrix. In the pose the skin
  // was bound in, the two cancel out.
  for (const glm::mat4& m : s.jointMatrices) EXPECT_TRUE(near(m, glm::mat4(1.0f), 1e-4f)) << glm::to_string(m);

  ASSERT_TRUE(Skin::readSkin(library, 1, s.gltfSkin, s.inverseBindMatrices, error)) << error;
  // The same vector held two matrices from the skin before, so its size also shows that old
  // contents are replaced and not added to.
  ASSERT_EQ(s.inverseBindMatrices.size(), 1u);
  EXPECT_EQ(s.inverseBindMatrices[0], glm::mat4(1.0f));
}

TEST(LibrarySkin, JointsThatMirrorAreCounted) {
  // The chain root -> child -> grandchild as joints, with identity inverse bind matrices.
  GltfBuilder b = threeLevelChain();
  tinygltf::Skin skin;
  skin.joints = {0, 1, 2};
  std::vector<float> identities;
  // Identity inverse bind matrices leave the nodes' own transforms to decide whether a joint
  // mirrors.
  for (int j = 0; j < 3; ++j) identities.insert(identities.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  skin.inverseBindMatrices = b.floats(identities, TINYGLTF_TYPE_MAT4);
  b.model.skins.push_back(skin);
  Library library("chain", "chain.glb");
  ASSERT_TRUE(library.parse(bytesOf(b.write(true))));
  Skin s("skin", {}, 0);
  std::string error;
  ASSERT_TRUE(Skin::readSkin(library, 0, s.gltfSkin, s.inverseBindMatrices, error)) << error;
  s.jointCount = 3;
  struct Case {
    glm::vec3 rootScale, childScale;
    uint32_t mirrored;
  };
  // A mirror passes to the descendants; two mirrors on the way cancel.
  const Case cases[] = {{{2, 2, 2}, {1, 0.5f, 1}, 0},
                        {{2, 2, 2}, {-1, 0.5f, 1}, 2},
                        {{-2, 2, 2}, {1, 0.5f, 1}, 3},
                        {{-2, 2, 2}, {1, -0.5f, 1}, 1}};
  for (const Case& c : cases) {
    // The scales are written into the live nodes, which computeJointMatrices reads on every call,
    // so no new parse is needed between the cases.
    library.nodes[0].transform.scale = c.rootScale;
    library.nodes[1].transform.scale = c.childScale;
    s.computeJointMatrices(library);
    EXPECT_EQ(s.mirroredJoints, c.mirrored) << glm::to_string(c.rootScale) << " " << glm::to_string(c.childScale);
  }
}

TEST(LibrarySkin, BadSkinsAreRefused) {
  struct Case {
    const char* what;
    std::vector<int> joints;
    int matrices;  // number of matrices in the accessor, -1 for none
    int skinIndex;
    std::string error;
  };
  // Each case breaks one rule. The joint that does not exist comes with 2 matrices for 2 joints,
  // so the counts agree, and the skin number 3 is asked of a document with one good skin.
  const Case cases[] = {
      {"fewer matrices", {0, 1, 2}, 2, 0, "skin has 3 joints but only 2 inverse bind matrices"},
      {"joint range", {0, 9}, 2, 0, "joint node 9 does not exist"},
      {"skin range", {0}, 1, 3, "skin 3 does not exist"},
  };
  for (const Case& c : cases) {
    GltfBuilder b = threeLevelChain();
    tinygltf::Skin skin;
    skin.joints = c.joints;
    if (c.matrices >= 0) {
      std::vector<float> identity;
      for (int i = 0; i < c.matrices; ++i) {
        const glm::mat4 m(1.0f);
        // The 16 floats of a matrix are appended as one run, so the accessor holds as many MAT4
        // elements as the case says.
        identity.insert(identity.end(), &m[0][0], &m[0][0] + 16);
      }
      skin.inverseBindMatrices = b.floats(identity, TINYGLTF_TYPE_MAT4);
    }
    b.model.skins.push_back(skin);
    Library library("chain", "chain.glb");
    // The parser lets these skins through, so the refusals come from readSkin.
    ASSERT_TRUE(library.parse(bytesOf(b.write(true)))) << c.what;
    tinygltf::Skin out;
    std::vector<glm::mat4> matrices;
    std::string error;
    EXPECT_FALSE(Skin::readSkin(library, c.skinIndex, out, matrices, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
