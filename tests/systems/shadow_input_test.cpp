// A system the engine does not know, drawing into the shadow pass from a buffer it rewrites
// and noting nothing, against the kept shadow map: each rewrite draws the map again, and it is
// kept while nothing changes, also while the frame slots' copies of the buffer alternate.
#include <gtest/gtest.h>

#include "engine/render/FrameLifetime.h"
#include "engine/render/SharedSets.h"
#include "tests/render/DepthPipeline.h"
#include "tests/render/Shaders.h"
#include "tests/systems/DrawHarness.h"

namespace {

// A plane across the whole shadow map at one depth.
struct ShadowPlane {
  float depth = 0.5f;
};

struct NoCache {};

// The shadow map's depth at its centre, as red.
const char* kMapFragment = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
layout(set = 0, binding = 0) uniform sampler2D shadowMap;
void main() { outColor = vec4(textureLod(shadowMap, vec2(0.5), 0.0).r, 0.0, 0.0, 1.0); }
)";

// Draws each ShadowPlane into the shadow pass from a vertex buffer of the frame slot, which
// it writes again whenever the plane's depth is not what the slot's buffer holds. In the
// geometry pass it shows the shadow map's depth.
class ShadowPlaneSystem : public System<NoCache, ShadowPlane> {
 public:
  void draw(Context* ctx, std::vector<Obj> planes, RenderPassStage stage) override {
    Renderer& renderer = *engine->renderer;
    makeResources(renderer);
    if (stage == GEOMETRY_PASS) {
      ctx->setPipeline("pipeline:test_plane_map");
      ctx->bindDescriptorSet(mapSet.id, 0, {});
      ctx->vertexCount = 3;
      ctx->draw(1);
      return;
    }
    const uint32_t slot = renderer.frameIndex;
    for (Obj& plane : planes) {
      const float depth = plane.get<ShadowPlane>()->depth;
      if (written[slot] != depth) {
        const float corners[9] = {-1, -1, depth, 3, -1, depth, -1, 3, depth};
        buffers[slot].update(corners, sizeof corners, 0);
        written[slot] = depth;
      }
      ctx->setPipeline("pipeline:test_plane_shadow");
      ctx->addBuffer(buffers[slot].id, 3, 0);
      ctx->draw(1);
    }
  }

 private:
  void makeResources(Renderer& renderer) {
    if (mapSet.manager) return;
    if (!renderer.pipelineManager->has("pipeline:test_plane_shadow")) {
      ShaderManager& shaders = *renderer.shaderManager;
      ASSERT_TRUE(shaders.addGLSLShader("test/plane.vert", kClipPositionVertex, vk::ShaderStageFlagBits::eVertex));
      ASSERT_TRUE(shaders.addGLSLShader("test/full.vert", kFullscreenVertex, vk::ShaderStageFlagBits::eVertex));
      ASSERT_TRUE(shaders.addGLSLShader("test/map.frag", kMapFragment, vk::ShaderStageFlagBits::eFragment));
      depthOnly(renderer.pipelineManager->construct("pipeline:test_plane_shadow"))
          .addShaders(ShaderConfig{"test/plane.vert", "", "", "", "", ""})
          .addVertexInputBinding(0, 12, vk::VertexInputRate::eVertex)
          .addVertexInputAttribute(0, 0, vk::Format::eR32G32B32Sfloat, 0)
          .setDynamicState({vk::DynamicState::eViewport, vk::DynamicState::eScissor})
          .build();
      renderer.pipelineManager->construct("pipeline:test_plane_map")
          .setDefaults()
          .addShaders(ShaderConfig{"test/full.vert", "test/map.frag", "", "", "", ""})
          .addDescriptorSetLayout(shared::shadowMapLayout())
          .build();
    }
    for (BufferHandle& buffer : buffers) {
      buffer = renderer.bufferManager->allocate(36, vk::BufferUsageFlagBits::eVertexBuffer, false);
    }
    mapSet = renderer.descriptorManager->allocate(shared::imagePool(), shared::shadowMapLayout());
    mapSet.writeImage(renderer.shadowMap.imageId, shared::shadowMapSampler(), 0);
  }

  PerFrame<BufferHandle> buffers;
  PerFrame<float> written;  // the depth each slot's buffer holds (0: none written yet)
  DescriptorSetHandle mapSet;
};

class ShadowInputTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    engine->addSystem("shadow-plane", &planes);
    shadowSystems = {"shadow-plane"};
    geometrySystems = {"shadow-plane"};
  }

  // The depth the frame's geometry pass read from the shadow map.
  float mapDepth(const FrameCapture& shot) { return linearOf(pixelAt(shot, kWidth / 2, kHeight / 2).r); }

  ShadowPlaneSystem planes;
};

TEST_F(ShadowInputTest, ARewrittenBufferDrawsTheMapAgainAndAnUnchangedOneKeepsIt) {
  Obj plane = scene->spawn("plane");
  plane.add(ShadowPlane{0.25f});
  const bool keeps = renderer().keepsUnchangedShadowMaps();
  if (renderer().physicalDevice.getProperties().deviceType == vk::PhysicalDeviceType::eCpu) {
    ASSERT_TRUE(keeps) << "lavapipe, on which the tests run, keeps unchanged maps";
  }
  struct Step {
    float depth;
    bool kept;  // on a device that keeps unchanged maps
  };
  const Step steps[] = {
      {0.25f, false}, {0.25f, false}, {0.25f, true}, {0.25f, true},  // drawn, steady, then kept
      {0.75f, false}, {0.75f, false}, {0.75f, true},                 // the rewritten buffer draws anew
      {0.25f, false}, {0.25f, false}, {0.25f, true},                 // and back
  };
  int index = 0;
  for (const Step& step : steps) {
    plane.get<ShadowPlane>()->depth = step.depth;
    const FrameCapture& shot = capture();
    EXPECT_EQ(renderer().frameRecord.shadowMapKept, keeps && step.kept) << "frame " << index;
    EXPECT_NEAR(mapDepth(shot), step.depth, 0.02f) << "frame " << index;
    ++index;
  }
}

}  // namespace
