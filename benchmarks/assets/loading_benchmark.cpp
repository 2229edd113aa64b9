// Loading glTF content. BM_GameLibraries: the game's three libraries parsed and every
// primitive of every mesh node checked as its mesh load checks it (skinned where the node
// carries a skin), the CPU part of loading the game's meshes. BM_GameMeshLoads: every mesh
// node of the three loaded as the game loads meshes, GPU copies and materials included.
// BM_Stream/<form>/<vertices>:
// the GPU view of one WEIGHTS_0 stream of that many vertices, made from the file's float
// buffer (form 0: the whole buffer uploaded) or from a copy converted at load from normalised
// unsigned bytes (1) or shorts (2); the counter gpu_bytes is what the view's buffers hold.
// Real time includes the uploads; buffers are freed after each iteration.
// BM_NodeChain/<nodes>: a GLB of that many nodes, each the only child of the one before,
// parsed and its node list built (the hierarchy checked); linear in the nodes.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "engine/assets/AssetManager.h"
#include "engine/assets/FileProvider.h"
#include "engine/assets/Library.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/PrimitiveStreams.h"
#include "engine/core/Utils.h"
#include "engine/platform/Window.h"
#include "engine/render/DescriptorManager.h"
#include "engine/render/Renderer.h"
#include "engine/render/WindowSurface.h"
#include "tests/assets/GltfBuilder.h"

namespace {

struct Device {
  Device() {
    properties = WindowProperties{"loading benchmark", 64, 64, false};
    window = std::make_unique<Window>(&properties);
    surface = std::make_unique<WindowSurface>(*window);
    renderer = std::make_unique<Renderer>(RendererCreateInfo{surface.get(), "The Quarnel", "Orbel"});
  }
  WindowProperties properties;
  std::unique_ptr<Window> window;
  std::unique_ptr<WindowSurface> surface;
  std::unique_ptr<Renderer> renderer;
};

// Standard output goes to /dev/null while one lives.
struct Quiet {
  Quiet() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
  int saved;
};

Device& device() {
  static Device d;
  return d;
}

std::vector<char> gameFile(const std::string& relative) {
  std::vector<std::string> candidates;
  return providers::file::load(findFileInParentDir(getExecutableDir(), relative, candidates));
}

void BM_GameLibraries(benchmark::State& state) {
  const char* paths[] = {"assets/meshes/assets.glb", "assets/meshes/lib.glb", "assets/meshes/zirirav.glb"};
  std::vector<std::vector<char>> files;
  for (const char* path : paths) files.push_back(gameFile(path));
  size_t primitives = 0;
  for (auto _ : state) {
    primitives = 0;
    for (size_t f = 0; f < files.size(); ++f) {
      Library library("bench", paths[f]);
      if (!library.parse(files[f])) {
        state.SkipWithError("a game library does not parse");
        return;
      }
      for (const Library::Node& node : library.nodes) {
        if (node.mesh < 0) continue;
        std::optional<size_t> joints;
        if (node.skin >= 0) joints = library.model.skins.at(node.skin).joints.size();
        for (const tinygltf::Primitive& p : library.model.meshes.at(node.mesh).primitives) {
          std::string error;
          if (!Mesh::checkPrimitive(library, p, error, joints)) {
            state.SkipWithError(error.c_str());
            return;
          }
          ++primitives;
        }
      }
    }
  }
  state.counters["primitives"] = static_cast<double>(primitives);
}
BENCHMARK(BM_GameLibraries)->Unit(benchmark::kMillisecond);

// The whole loads: every mesh node of the three libraries as a Mesh asset (views, GPU copies,
// materials), on a renderer of its own each time (the material records are few).
void BM_GameMeshLoads(benchmark::State& state) {
  const char* paths[] = {"assets/meshes/assets.glb", "assets/meshes/lib.glb", "assets/meshes/zirirav.glb"};
  size_t meshes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<Device>();
    createDefaultPools(*fresh->renderer->descriptorManager);
    auto assets = std::make_unique<AssetManager>(fresh->renderer.get());
    auto quiet = std::make_unique<Quiet>();  // the loads print a line each
    state.ResumeTiming();
    meshes = 0;
    for (const char* path : paths) {
      const AssetHandle<Library> library = assets->load<Library>(path, std::string(path));
      const Library* lib = resolve(library);
      if (!lib) continue;
      for (const Library::Node& node : lib->nodes) {
        if (node.mesh < 0 || assets->has<Mesh>(node.name)) continue;
        meshes += assets->load<Mesh>(node.name, library, node.name).name.empty() ? 0 : 1;
      }
    }
    state.PauseTiming();
    quiet.reset();
    fresh->renderer->waitIdle();
    assets->unloadAll();
    assets.reset();
    fresh.reset();
    state.ResumeTiming();
  }
  state.counters["meshes"] = static_cast<double>(meshes);
}
BENCHMARK(BM_GameMeshLoads)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

void BM_Stream(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const auto vertices = static_cast<size_t>(state.range(1));
  GltfBuilder b;
  int accessor = -1;
  if (form == 0) {
    accessor = b.floats(std::vector<float>(vertices * 4, 0.25f), TINYGLTF_TYPE_VEC4);
  } else if (form == 1) {
    accessor =
        b.accessor(std::vector<uint8_t>(vertices * 4, 64), TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4);
  } else {
    accessor = b.accessor(std::vector<uint16_t>(vertices * 4, 16384), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                          TINYGLTF_TYPE_VEC4);
  }
  b.model.accessors[accessor].normalized = form != 0;
  const std::string glb = b.write(true);
  Library library("bench", "bench.glb");
  if (!library.parse(std::vector<char>(glb.begin(), glb.end()))) {
    state.SkipWithError("no parse");
    return;
  }
  library.setRenderer(device().renderer.get());
  BufferManager& buffers = *device().renderer->bufferManager;
  double bytes = 0;
  for (auto _ : state) {
    auto view = form == 0 ? library.access(accessor) : library.converted(accessor, CopyForm::Floats);
    if (!view) {
      state.SkipWithError("no view");
      break;
    }
    bytes = static_cast<double>(buffers.getBuffer(view->bufferId).size);
    state.PauseTiming();
    // A fresh library each time, so that every iteration makes its copy again.
    buffers.free(view->bufferId);
    view.reset();
    library.parse(std::vector<char>(glb.begin(), glb.end()));
    state.ResumeTiming();
  }
  state.counters["gpu_bytes"] = bytes;
}
BENCHMARK(BM_Stream)->ArgsProduct({{0, 1, 2}, {100000, 1000000}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NodeChain(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  GltfBuilder b;
  b.model.nodes.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    tinygltf::Node& node = b.model.nodes[static_cast<size_t>(i)];
    node.name = "n" + std::to_string(i);
    if (i + 1 < count) node.children = {i + 1};
  }
  const std::string glb = b.write(true);
  const std::vector<char> bytes(glb.begin(), glb.end());
  for (auto _ : state) {
    Library library("chain", "chain.glb");
    if (!library.parse(bytes)) {
      state.SkipWithError("the chain does not parse");
      return;
    }
    benchmark::DoNotOptimize(library.nodes.data());
  }
  state.counters["nodes"] = count;
}
BENCHMARK(BM_NodeChain)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
