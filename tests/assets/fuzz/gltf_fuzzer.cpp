// libFuzzer target over the loading path of untrusted glTF files: parsing (the required
// extensions read from the JSON first, then GLB, then text, and the notes of forms drawn
// otherwise), the node hierarchy and global transforms, each node's mesh with its own skin,
// the accessor checks, buffer usage, the mesh lookup and primitive checks with the stream
// plans (and every read of a planned draw and every converted copy, on the CPU), skins with
// their joint matrices, and animation clips. The GPU side (uploads of checked views) is left
// out; everything that decides what is read is in.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/assets/Library.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/PrimitiveStreams.h"
#include "engine/assets/Skin.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loaders report every refusal on standard output; keep the fuzzer's own output readable.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Library library("fuzz", "fuzz.glb");
  if (!library.parse(std::vector<char>(data, data + size))) return 0;

  float sink = 0.0f;
  for (size_t n = 0; n < library.nodes.size(); ++n) {
    sink += library.globalTransform(static_cast<int>(n))[3][0];
    sink += static_cast<float>(library.findParent(static_cast<int>(n)));
    Mesh::findMeshIndex(library, library.nodes[n].name);
    std::string error;
    if (const auto plan = Mesh::planNode(library, static_cast<int>(n), error)) sink += plan->primitives.size();
  }
  for (size_t b = 0; b < library.model.buffers.size(); ++b) {
    sink += static_cast<float>(static_cast<uint32_t>(library.findBufferUsage(static_cast<int>(b))));
  }
  for (size_t a = 0; a < library.model.accessors.size(); ++a) {
    std::string error;
    library.resolveAccessor(static_cast<int>(a), error);
  }
  for (const tinygltf::Mesh& mesh : library.model.meshes) {
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      std::string error;
      Mesh::checkPrimitive(library, primitive, error, 4);  // drawn skinned with four joints
      const auto plan = planPrimitive(library, primitive, error);
      if (!plan) continue;
      // Everything the draw of the plan reads, and the converted copies the loader would make.
      for (size_t i = 0; i < indexCount(*plan); ++i) sink += static_cast<float>(readIndex(library, *plan, i));
      for (size_t s = 0; s < kStreamCount; ++s) {
        for (size_t v = 0; v < plan->vertices; ++v) sink += readStream(library, *plan, s, v).x;
      }
      for (const StreamPlan* stream : {&plan->streams[0], &plan->streams[1], &plan->streams[2], &plan->streams[3],
                                       &plan->streams[4], &plan->indices}) {
        if (stream->source != StreamSource::Converted) continue;
        sink += static_cast<float>(convertedBytes(library, stream->span, stream->form).size());
      }
    }
  }
  for (size_t s = 0; s < library.model.skins.size(); ++s) {
    Skin skin("skin", {}, static_cast<int>(s));
    std::string error;
    if (Skin::readSkin(library, static_cast<int>(s), skin.gltfSkin, skin.inverseBindMatrices, error)) {
      skin.jointCount = static_cast<uint32_t>(skin.gltfSkin.joints.size());
      skin.computeJointMatrices(library);
      for (const glm::mat4& m : skin.jointMatrices) sink += m[0][0];
    }
  }
  for (size_t a = 0; a < library.model.animations.size(); ++a) {
    const Animation clip = library.loadAnimation(static_cast<int>(a));
    sink += clip.duration;
  }
  volatile float keep = sink;
  (void)keep;
  return 0;
}
