// The drawing systems under a scene like the game's: the 10 x 10 tessellated terrain of
// 16 x 16 samples, 525 structures of three meshes, 100 drones, three lights with the
// directional one casting shadows, fog, the sky box and a few interface elements, at
// 1280 x 768 (GameLikeScene.h, which the golden-image test of the scene shares). Models, sky
// and font are the game's own content.
//
// BM_GameFrame: whole frames (terrain update, shadow pass of terrain and meshes, geometry
// pass of terrain, meshes, sky and interface, present) of the scene standing still, whose
// shadow map is drawn once and then kept; BM_GameFrameMoving: the same with the drones
// bobbing, the shadow pass drawn in every frame. The counter "fps" is frames per
// second of real time. On a device with pipeline statistics, "shadow_triangles",
// "shadow_fragments", "geometry_triangles" and "geometry_fragments" count one more, untimed
// frame: per pass, the primitives that reach clipping (after tessellation) and the fragment
// shader runs (the depth-only shadow pass has none). "cpu_ms" is the CPU time of the whole
// process (the driver's threads included) per timed frame, which moves less with the load of
// a shared machine than the frame rate does. BM_MeshCollect: the mesh system's CPU
// work of one frame (culling against the camera's frustum through the physics broadphase,
// batch collection and the instance upload). Needs a display; run with
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json tests/with-xvfb
//   build/release/benchmarks/systems/systems_drawing_benchmark
#include <array>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "benchmarks/systems/GameLikeScene.h"
#include "engine/render/Renderer.h"
#include "engine/systems/mesh/MeshRenderSystem.h"

namespace {

using game_like::GameScene;

GameScene& game() {
  static GameScene* scene = new GameScene();  // kept until exit: the device outlives the runs
  return *scene;
}

// User and system time of every thread of the process so far.
double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return 1e3 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_usec); };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_GameFrame(benchmark::State& state) {
  GameScene& g = game();
  for (int i = 0; i < 3; ++i) g.frame();
  g.engine.renderer->waitIdle();
  const double cpuBefore = processCpuMs();
  for (auto _ : state) g.frame();
  g.engine.renderer->waitIdle();
  state.counters["cpu_ms"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["draws"] = g.engine.renderer->drawStats.drawCalls;
  state.counters["instances"] = g.engine.renderer->drawStats.instances;
  // One more frame, outside the timing, with the passes counted by the driver.
  if (g.engine.renderer->measurePasses(true)) {
    g.frame();
    const std::array<PassStatistics, 2> passes = g.engine.renderer->lastPassStatistics();
    g.engine.renderer->measurePasses(false);
    state.counters["shadow_triangles"] = static_cast<double>(passes[0].triangles);
    state.counters["shadow_fragments"] = static_cast<double>(passes[0].fragments);
    state.counters["geometry_triangles"] = static_cast<double>(passes[1].triangles);
    state.counters["geometry_fragments"] = static_cast<double>(passes[1].fragments);
  }
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// The same frames with the 100 drones bobbing up and down by 0.1 in turn, as the game's
// hover: the shadow pass is drawn in every frame. In BM_GameFrame nothing moves, so after its
// first frames the shadow map stands (Renderer::beginShadowPass).
void BM_GameFrameMoving(benchmark::State& state) {
  GameScene& g = game();
  std::vector<Obj> drones;
  for (const Obj& obj : g.drawn) {
    if (obj.name == "Drone") drones.push_back(obj);
  }
  float lift = 0.1f;
  auto bob = [&] {
    for (Obj& drone : drones) drone.get<Transform>()->position.y += lift;
    lift = -lift;
  };
  for (int i = 0; i < 3; ++i) g.frame();
  g.engine.renderer->waitIdle();
  const double cpuBefore = processCpuMs();
  uint64_t kept = 0;
  for (auto _ : state) {
    bob();
    g.frame();
    kept += g.engine.renderer->frameRecord.shadowMapKept ? 1 : 0;
  }
  g.engine.renderer->waitIdle();
  if (lift < 0.0f) bob();  // the drones back where they were
  state.counters["cpu_ms"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["shadow_maps_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_GameFrameMoving)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_MeshCollect(benchmark::State& state) {
  GameScene& g = game();
  // Frames first: the entities enter the systems at their first draw (also when this runs alone).
  for (int i = 0; i < 3; ++i) g.frame();
  g.engine.renderer->waitIdle();
  std::vector<Obj> objs = g.mesh.collect(g.engine.scene);
  size_t records = 0;
  for (auto _ : state) {
    g.mesh.collectBatches(objs);
    g.mesh.uploadInstanceBuffer();
    records = 0;
    for (const auto& [primitive, batch] : g.mesh.batches) records += batch.instances.size();
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["entities"] = static_cast<double>(objs.size());
}
BENCHMARK(BM_MeshCollect)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
