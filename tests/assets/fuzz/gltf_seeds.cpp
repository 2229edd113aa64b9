// Writes the seed corpus of the glTF fuzzer: the kinds of models the tests build (a node
// chain, meshes with and without indices, a skin, an animation), each as GLB and as text, the
// table of stream forms and the files that name their buffer and image by uri
// (tests/assets/GltfForms.h).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <glm/gtc/type_ptr.hpp>

#include "tests/assets/GltfBuilder.h"
#include "tests/assets/GltfForms.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  GltfBuilder b;
  const int mesh = b.triangleMesh("tri");
  b.triangleMesh("loose", -1, false, 1);
  b.node("root", {1, 2, 3}, glm::angleAxis(0.5f, glm::vec3(0, 1, 0)), {1, 1, 1}, {1});
  b.node("child", {0, 1, 0}, glm::quat(1, 0, 0, 0), {2, 2, 2}, {2});
  b.node("leaf");
  b.model.nodes[1].mesh = mesh;
  tinygltf::Material material;
  material.pbrMetallicRoughness.baseColorFactor = {0.8, 0.1, 0.1, 1.0};
  b.model.materials.push_back(material);
  b.model.meshes[0].primitives[0].material = 0;

  std::vector<float> matrices;
  for (int i = 0; i < 2; ++i) {
    const glm::mat4 m(1.0f);
    matrices.insert(matrices.end(), glm::value_ptr(m), glm::value_ptr(m) + 16);
  }
  tinygltf::Skin skin;
  skin.joints = {1, 2};
  skin.inverseBindMatrices = b.floats(matrices, TINYGLTF_TYPE_MAT4);
  b.model.skins.push_back(skin);
  b.model.nodes[2].skin = 0;

  tinygltf::Animation animation;
  animation.name = "clip";
  for (const char* path : {"translation", "rotation", "scale"}) {
    tinygltf::AnimationSampler sampler;
    sampler.input = b.floats({0, 0.5f, 1}, TINYGLTF_TYPE_SCALAR);
    const bool rotation = std::string(path) == "rotation";
    sampler.output = rotation ? b.floats({0, 0, 0, 1, 0, 0.7f, 0, 0.7f, 0, 1, 0, 0}, TINYGLTF_TYPE_VEC4)
                              : b.floats({0, 0, 0, 1, 1, 1, 2, 2, 2}, TINYGLTF_TYPE_VEC3);
    animation.samplers.push_back(sampler);
    tinygltf::AnimationChannel channel;
    channel.sampler = static_cast<int>(animation.samplers.size() - 1);
    channel.target_node = 1;
    channel.target_path = path;
    animation.channels.push_back(channel);
  }
  b.model.animations.push_back(animation);

  std::ofstream(folder / "model.glb", std::ios::binary) << b.write(true);
  std::ofstream(folder / "model.gltf", std::ios::binary) << b.write(false);

  GltfBuilder small;
  small.node("only");
  std::ofstream(folder / "node.glb", std::ios::binary) << small.write(true);

  // A box in each form of stream the loader draws, converts, fills in or refuses.
  for (const GltfForm& form : gltfForms()) {
    std::ofstream(folder / ("form_" + form.name + ".glb"), std::ios::binary)
        << gltf_forms::build(form.layout).write(true);
  }
  // The box with its buffer and an image named by uri, in each spelling the loader reads or
  // refuses, as GLB and as text (the fuzzer parses from memory: no file is read).
  for (const UriForm& form : uriForms()) {
    for (bool binary : {false, true}) {
      std::ofstream(folder / ("uri_" + form.name + (binary ? ".glb" : ".gltf")), std::ios::binary)
          << uriFile(form, "/outside", binary);
    }
  }
  return 0;
}
