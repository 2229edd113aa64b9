// The render backend's own cost: whole frames at 1280 x 768 (begin, shadow and geometry
// passes with a fixed set of draws through the Context, end), and the run-time compile of a
// typical shader, and the size queries. CPU time is the main thread's; real time includes
// waiting for the device.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/platform/Window.h"
#include "engine/render/Renderer.h"
#include "engine/render/WindowSurface.h"

namespace {

// Only BM_CompileVertex uses this source; no pipeline here is built from it. Its four outputs
// match kFragment's inputs by location and type, and both declare the same Globals block, so keep
// the two in step when changing either.
const char* kVertex = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texCoord;
layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec2 uv;
layout(location = 3) out vec4 lightSpace;
layout(set = 0, binding = 0) uniform Globals { mat4 view; mat4 projection; mat4 lightViewProjection; vec4 cameraPosition; } globals;
layout(push_constant) uniform Push { mat4 model; } push;
void main() {
  vec4 world = push.model * vec4(position, 1.0);
  worldPosition = world.xyz;
  worldNormal = mat3(transpose(inverse(push.model))) * normal;
  uv = texCoord;
  lightSpace = globals.lightViewProjection * world;
  gl_Position = globals.projection * globals.view * world;
}
)";

// A lit, fogged, shadowed material of the kind the mesh system uses.
const char* kFragment = R"(#version 450
layout(location = 0) in vec3 worldPosition;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 lightSpace;
layout(location = 0) out vec4 outColor;
struct Light { vec4 position; vec4 color; };
layout(set = 0, binding = 0) uniform Globals { mat4 view; mat4 projection; mat4 lightViewProjection; vec4 cameraPosition; } globals;
layout(set = 0, binding = 1) readonly buffer Lights { Light lights[]; } lights;
layout(set = 1, binding = 0) uniform Material { vec4 baseColor; float metallic; float roughness; } material;
layout(set = 1, binding = 1) uniform sampler2D baseTexture;
layout(set = 2, binding = 0) uniform sampler2D shadowMap;
const float PI = 3.14159265;
float distribution(vec3 n, vec3 h, float roughness) {
  float a = roughness * roughness;
  float nh = max(dot(n, h), 0.0);
  float d = nh * nh * (a * a - 1.0) + 1.0;
  return a * a / (PI * d * d);
}
float geometry(float nv, float nl, float roughness) {
  float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
  return nv / (nv * (1.0 - k) + k) * nl / (nl * (1.0 - k) + k);
}
float shadow(vec4 position) {
  vec3 p = position.xyz / position.w;
  vec2 coords = p.xy * 0.5 + 0.5;
  float lit = 0.0;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y)
      lit += p.z - 0.002 > texture(shadowMap, coords + vec2(x, y) / 2048.0).r ? 0.0 : 1.0;
  return lit / 9.0;
}
void main() {
  vec4 albedo = texture(baseTexture, uv) * material.baseColor;
  vec3 n = normalize(worldNormal);
  vec3 v = normalize(globals.cameraPosition.xyz - worldPosition);
  vec3 f0 = mix(vec3(0.04), albedo.rgb, material.metallic);
  vec3 color = vec3(0.03) * albedo.rgb;
  for (int i = 0; i < lights.lights.length(); ++i) {
    vec3 l = normalize(lights.lights[i].position.xyz - worldPosition);
    vec3 h = normalize(v + l);
    float nl = max(dot(n, l), 0.0);
    float nv = max(dot(n, v), 0.001);
    vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
    vec3 specular = distribution(n, h, material.roughness) * geometry(nv, nl, material.roughness) * fresnel /
                    (4.0 * nv * nl + 0.001);
    vec3 diffuse = (1.0 - fresnel) * (1.0 - material.metallic) * albedo.rgb / PI;
    color += (diffuse + specular) * lights.lights[i].color.rgb * nl * (i == 0 ? shadow(lightSpace) : 1.0);
  }
  float fog = clamp(length(globals.cameraPosition.xyz - worldPosition) / 400.0, 0.0, 1.0);
  outColor = vec4(mix(color, vec3(0.6, 0.7, 0.8), fog * fog), albedo.a);
}
)";

// Both pipelines share this shader. The model matrix takes a position straight to clip space with
// no camera, so the offsets made in draw() are screen positions from -1 to 1.
const char* kSimpleVertex = R"(#version 450
layout(location = 0) in vec3 position;
layout(push_constant) uniform Push { mat4 model; } push;
void main() { gl_Position = push.model * vec4(position, 1.0); }
)";

// Reads one texel at the centre of the shadow map, so the geometry pass depends on the image the
// shadow pass rendered just before it. The fixed level 0 needs no derivatives.
const char* kSimpleFragment = R"(#version 450
layout(location = 0) out vec4 outColor;
layout(set = 0, binding = 0) uniform sampler2D shadowMap;
void main() { outColor = vec4(textureLod(shadowMap, vec2(0.5), 0.0).r * 0.5); }
)";

// A window and renderer at 1280 x 768 with a depth-only and a colour pipeline, one small
// mesh and a descriptor set.
struct Scene {
  // Builds from the outside in: window, surface, renderer, then the shaders, the pipelines that
  // name them, the buffers, and last the descriptor set that points at the renderer's shadow map.
  Scene() {
    properties = WindowProperties{"render benchmark", 1280, 768, false};
    window = std::make_unique<Window>(&properties);
    surface = std::make_unique<WindowSurface>(*window);
    renderer = std::make_unique<Renderer>(RendererCreateInfo{surface.get(), "The Quarnel", "Orbel"});
    ShaderManager& shaders = *renderer->shaderManager;
    shaders.addGLSLShader("simple/vert.glsl", kSimpleVertex, vk::ShaderStageFlagBits::eVertex);
    shaders.addGLSLShader("simple/frag.glsl", kSimpleFragment, vk::ShaderStageFlagBits::eFragment);
    // Depth only: there is no fragment shader and no colour format. Depth bias is a dynamic state,
    // so Vulkan ignores the zeros passed to setDepthBias and uses the value recorded in the
    // command buffer. The 64 bytes of push constants are the shader's one mat4, and the stride of
    // 12 is one vec3.
    renderer->pipelineManager->construct("pipeline:bench_shadow")
        .addShader("simple/vert.glsl", vk::ShaderStageFlagBits::eVertex)
        .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
        .addPushConstantRange(64, 0, vk::ShaderStageFlagBits::eVertex)
        .setRenderingInfo({}, vk::Format::eD32Sfloat)
        .setInputAssembly(vk::PrimitiveTopology::eTriangleList, false)
        .setRasterizer(vk::PolygonMode::eFill, vk::CullModeFlagBits::eNone, vk::FrontFace::eClockwise, false, 1.0f)
        .setMultisampling(vk::SampleCountFlagBits::e1, false, 1.0f)
        .setDepthStencil(true, true, vk::CompareOp::eLessOrEqual)
        .setDepthBias(true, 0.0f, 0.0f, 0.0f)
        .setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor, vk::DynamicState::eDepthBias})
        .build();
    // Takes the same vertex layout and push constants as the shadow pipeline, so draw() can serve
    // both passes unchanged. The set layout named here must be the one that `set` is allocated
    // with below.
    renderer->pipelineManager->construct("pipeline:bench_color")
        .setDefaults()
        .addShaders(ShaderConfig{"simple/vert.glsl", "simple/frag.glsl", "", "", "", ""})
        .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
        .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
        .addPushConstantRange(64, 0, vk::ShaderStageFlagBits::eVertex)
        .addDescriptorSetLayout("layout:shadow_map")
        .setDepthStencil(true, true, vk::CompareOp::eLessOrEqual)
        .build();

    // Already in clip space: 0.02 wide and high at depth 0.5. draw() shifts only x and y, in steps
    // of 0.05, so neighbouring triangles don't overlap.
    const float triangle[9] = {-0.01f, -0.01f, 0.5f, 0.01f, -0.01f, 0.5f, 0.0f, 0.01f, 0.5f};
    BufferHandle vertices = renderer->bufferManager->allocate(sizeof(triangle), vk::BufferUsageFlagBits::eVertexBuffer, true);
    vertices.update(triangle, sizeof(triangle), 0);
    // Three vertices of 12 bytes from offset 0, which is the whole 36-byte array.
    views = {vertices.access(3, 12, 0)};
    const uint16_t indices[3] = {0, 1, 2};
    BufferHandle indexBuffer = renderer->bufferManager->allocate(sizeof(indices), vk::BufferUsageFlagBits::eIndexBuffer, false);
    indexBuffer.update(indices, sizeof(indices), 0);
    // Three indices of 2 bytes each; the size has to agree with the uint16_t array above.
    indexView = indexBuffer.access(3, 2, 0);
    // Room for exactly one set with one image sampler, which is all this scene allocates. A second
    // set would need larger numbers here.
    renderer->descriptorManager->pool("pool:bench", 1, {{vk::DescriptorType::eCombinedImageSampler, 1}});
    set = renderer->descriptorManager->allocate("pool:bench", "layout:shadow_map");
    // Binding 0 is where kSimpleFragment declares its sampler. The set is written once and then
    // bound again in every frame.
    set.writeImage(renderer->shadowMap.imageId, "sampler:shadow_map", 0);
  }

  // Frames may still be running on the device, so it is waited for first. The renderer was made
  // from the surface and the surface from the window, so they are released in the opposite order.
  ~Scene() {
    renderer->waitIdle();
    renderer.reset();
    surface.reset();
    window.reset();
  }

  // Issues drawsPerPass draws in each of the two passes, so an argument of 1000 records 2000 in
  // all. Both passes record through the one Context that beginFrame returned.
  void frame(int drawsPerPass) {
    window->pollEvents();
    Context context = renderer->beginFrame();
    renderer->beginShadowPass();
    context.setPipeline("pipeline:bench_shadow");
    for (int i = 0; i < drawsPerPass; ++i) draw(context, i);
    renderer->endShadowPass();
    renderer->beginGeometryPass();
    context.setPipeline("pipeline:bench_color");
    context.bindDescriptorSet(set.id, 0, {});
    for (int i = 0; i < drawsPerPass; ++i) draw(context, i);
    renderer->endGeometryPass();
    renderer->endFrame();
  }

  // Places draw i on a grid of 40 columns. For i = 45 the column is 5 and the row 1, giving x = 5
  // / 20 - 1 = -0.75 and y = 1 / 20 - 1 = -0.95. The row relies on integer division before the
  // cast. With 1000 draws the last one lands at x = 0.95, y = 0.2, still on screen.
  void draw(Context& context, int i) {
    const float x = static_cast<float>(i % 40) / 20.0f - 1.0f;
    const float y = static_cast<float>(i / 40) / 20.0f - 1.0f;
    context.pushModelConstant(glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 0.0f)));
    context.addBuffers(views);
    // Odd draws also set the index view, so the recorded calls alternate between two patterns
    // instead of repeating one.
    if (i % 2) context.setIndices(indexView);
    context.draw(1);
  }

  // Window is given this member's address. Being declared before `window`, it is also destroyed
  // after it.
  WindowProperties properties;
  std::unique_ptr<Window> window;
  std::unique_ptr<WindowSurface> surface;
  std::unique_ptr<Renderer> renderer;
  std::vector<std::shared_ptr<BufferAccess const>> views;
  std::shared_ptr<BufferAccess const> indexView;
  DescriptorSetHandle set;
};

// Benchmark functions receive only their State, so they reach the shared scene through this
// pointer. main sets it before any of them runs. They all use the same device, one after another.
Scene* scene = nullptr;

void BM_Frame(benchmark::State& state) {
  const int draws = static_cast<int>(state.range(0));
  // Ten untimed frames keep first-use costs out of the measurement. The library may call this
  // function several times while it settles on an iteration count, and the warm-up repeats each
  // time.
  for (int i = 0; i < 10; ++i) scene->frame(draws);
  for (auto _ : state) scene->frame(draws);
  state.counters["draws"] = static_cast<double>(scene->renderer->drawStats.drawCalls);
}
// Zero draws gives the fixed cost of a frame; subtract it from the other results to get the cost
// of the draws.
BENCHMARK(BM_Frame)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The two answers to "how large is the frame": the surface's extent, asked of the window
// system (getSize), and the renderer's own (drawExtent), which the systems ask every frame.
void BM_SurfaceSize(benchmark::State& state) {
  // DoNotOptimize keeps the compiler from dropping a call whose result is otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(scene->renderer->getSize());
}
BENCHMARK(BM_SurfaceSize)->Unit(benchmark::kMicrosecond);

void BM_DrawExtent(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scene->renderer->drawExtent());
}
BENCHMARK(BM_DrawExtent)->Unit(benchmark::kMicrosecond);

// Recording alone: the Context calls of one pass with the frame already open.
void BM_RecordDraws(benchmark::State& state) {
  const int draws = static_cast<int>(state.range(0));
  Renderer& renderer = *scene->renderer;
  for (auto _ : state) {
    // Opening the frame can include waiting for the device, so it stays off the clock. The passes
    // still run in the order frame() uses, with the shadow pass left empty.
    state.PauseTiming();
    scene->window->pollEvents();
    Context context = renderer.beginFrame();
    renderer.beginShadowPass();
    renderer.endShadowPass();
    renderer.beginGeometryPass();
    state.ResumeTiming();
    context.setPipeline("pipeline:bench_color");
    context.bindDescriptorSet(scene->set.id, 0, {});
    for (int i = 0; i < draws; ++i) scene->draw(context, i);
    // Stops the clock before the pass is closed and the frame ended, so only the Context calls are
    // counted.
    state.PauseTiming();
    renderer.endGeometryPass();
    renderer.endFrame();
    // The library stops the timer itself when the loop ends and expects it to be running, so each
    // iteration must resume it last.
    state.ResumeTiming();
  }
  // Makes the report show draws per second beside the time per iteration.
  state.SetItemsProcessed(state.iterations() * draws);
}
BENCHMARK(BM_RecordDraws)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The content hashes of one buffer that is not written again, read in groups of ranges by
// turns (range(0) groups of range(1) ranges of 16 bytes, one group a call): what a call costs
// once every range has been hashed, and the hashes it still takes (`hashes`, per call).
void BM_ContentHashesInTurns(benchmark::State& state) {
  const auto turns = static_cast<uint32_t>(state.range(0));
  const auto perGroup = static_cast<uint32_t>(state.range(1));
  BufferManager& buffers = *scene->renderer->bufferManager;
  // Ranges start one byte apart and are 16 long, hence the extra 16. With 3 groups of 90 the
  // buffer has 286 bytes and the last range covers bytes 269 to 284.
  std::vector<uint8_t> bytes(turns * perGroup + 16);
  // Multiplying by 7 modulo 256 repeats only after 256 bytes, so ranges starting fewer than 256
  // bytes apart hold different contents.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  BufferHandle buffer = buffers.allocate(static_cast<uint32_t>(bytes.size()), vk::BufferUsageFlagBits::eVertexBuffer,
                                         false);
  buffer.update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  std::vector<std::vector<BufferRange>> groups(turns);
  for (uint32_t g = 0; g < turns; ++g) {
    // Offsets run on from group to group, so no two ranges are equal although neighbours overlap.
    // With 90 per group, g = 1 and i = 2 give offset 92.
    for (uint32_t i = 0; i < perGroup; ++i) groups[g].push_back({buffer.id, g * perGroup + i, 16});
  }
  std::vector<uint64_t> hashes;
  // Asks for every range once before the count is taken, so the loop measures repeated requests
  // only.
  for (const auto& group : groups) buffers.contentHashes(group, hashes);
  const uint64_t before = buffers.hashesTaken();
  uint32_t call = 0;
  for (auto _ : state) {
    // Cycles through the groups: with three turns the calls read 0, 1, 2, 0 and so on.
    buffers.contentHashes(groups[call++ % turns], hashes);
    benchmark::DoNotOptimize(hashes.data());
  }
  // The hashes taken since the priming pass, averaged per call; zero means every repeat was
  // answered without hashing again.
  state.counters["hashes"] = static_cast<double>(buffers.hashesTaken() - before) / static_cast<double>(state.iterations());
  // The function can run several times against the same renderer, so each run gives its buffer
  // back.
  buffers.free(buffer.id);
}
BENCHMARK(BM_ContentHashesInTurns)->Args({1, 40})->Args({3, 90})->Args({4, 200})->Unit(benchmark::kMicrosecond);

// Needs nothing from the scene: it measures the step from GLSL text to SPIR-V alone, without
// making a shader module.
void BM_CompileFragment(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(glslToSpirv(kFragment, vk::ShaderStageFlagBits::eFragment));
}
BENCHMARK(BM_CompileFragment)->Unit(benchmark::kMillisecond);

void BM_CompileVertex(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(glslToSpirv(kVertex, vk::ShaderStageFlagBits::eVertex));
}
BENCHMARK(BM_CompileVertex)->Unit(benchmark::kMillisecond);

// Compile plus shader module, as the shader asset pays it on load.
void BM_AddGLSLShader(benchmark::State& state) {
  for (auto _ : state) {
    if (!scene->renderer->shaderManager->addGLSLShader("bench/frag.glsl", kFragment, vk::ShaderStageFlagBits::eFragment)) {
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      state.SkipWithError("compile failed");
      break;
    }
  }
}
BENCHMARK(BM_AddGLSLShader)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using BENCHMARK_MAIN because the scene must exist before the first
// benchmark and outlast the last. Initialize takes the library's own flags out of argv.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Scene instance;
  scene = &instance;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Cleared before `instance` is destroyed on return, so the pointer never refers to a dead scene.
  scene = nullptr;
  return 0;
}
