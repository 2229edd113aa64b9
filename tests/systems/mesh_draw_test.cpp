// The mesh system, the sky box and the physics debug lines on lavapipe, judged by the
// pixels they leave in the presented frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/assets/CubeMap.h"
#include "engine/assets/Library.h"
#include "engine/assets/Skin.h"
#include "engine/assets/Texture.h"
#include "tests/render/TestDevice.h"
#include "tests/systems/DrawHarness.h"

namespace {

int brightness(Rgba c) { return c.r + c.g + c.b; }

class MeshDrawTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    lights = {light(glm::vec3(-0.3f, -1.0f, -0.6f))};
    mesh->setLights({*lights[0].get<LightUniform>()});
    mesh->setFog(FogUniform{glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), glm::vec4(1000.0f, 0.0f, 0.0f, 0.0f)});
  }
  std::vector<Obj> lights;
};

TEST_F(MeshDrawTest, LitCubeShowsItsMaterialColourThenTheFog) {
  spawnMesh(cubeMesh("RedCube", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f)), glm::vec3(0.0f));
  makeCamera(glm::vec3(0.0f, 2.0f, 5.0f), glm::vec3(0.0f));
  Rgba lit = pixelAt(capture(), kWidth / 2, kHeight / 2);
  EXPECT_GT(lit.r, 120) << rgbaText(lit);
  EXPECT_LT(lit.g, 40) << rgbaText(lit);
  EXPECT_LT(lit.b, 40) << rgbaText(lit);
  const Rgba corner = pixelAt(engine->diag().capture, 2, 2);
  EXPECT_EQ(brightness(corner), 0) << "the clear colour around the cube";

  // Fog of full strength from one unit on hides the cube behind the fog colour.
  mesh->setFog(FogUniform{glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), glm::vec4(1.0f, 1.0f, 0.0f, 0.0f)});
  Rgba fogged = pixelAt(capture(), kWidth / 2, kHeight / 2);
  EXPECT_LT(fogged.r, 20) << rgbaText(fogged);
  EXPECT_GT(fogged.b, 240) << rgbaText(fogged);
  // Half the fog: half-way between the two.
  mesh->setFog(FogUniform{glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), glm::vec4(1.0f, 0.5f, 0.0f, 0.0f)});
  Rgba half = pixelAt(capture(), kWidth / 2, kHeight / 2);
  EXPECT_GT(half.r, 60) << rgbaText(half);
  EXPECT_GT(half.b, 150) << rgbaText(half);
}

// The harness's frames on a device that reports acquisitions out of date when asked.
class SkippedFrameDrawTest : public MeshDrawTest {
 protected:
  static void SetUpTestSuite() {
    device = std::make_unique<TestDevice>();
    MeshDrawTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    MeshDrawTest::TearDownTestSuite();
    device.reset();
  }
  static inline std::unique_ptr<TestDevice> device;
};

// A frame that finds nothing to draw into is begun again, as the engine's loop does: the
// captured frame shows the cube.
TEST_F(SkippedFrameDrawTest, TheHarnessDrawsThroughSkippedFrames) {
  spawnMesh(cubeMesh("RedCube", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f)), glm::vec3(0.0f));
  makeCamera(glm::vec3(0.0f, 2.0f, 5.0f), glm::vec3(0.0f));
  capture();
  const uint64_t begun = renderer().framesBegun;
  const uint32_t rebuilds = renderer().swapchainRebuilds;
  TestDevice::staleAcquisitions(40);  // more than one frame's tries
  const Rgba lit = pixelAt(capture(), kWidth / 2, kHeight / 2);
  EXPECT_GT(lit.r, 120) << rgbaText(lit);
  EXPECT_EQ(renderer().framesBegun, begun + 1);
  EXPECT_GT(renderer().swapchainRebuilds, rebuilds + 16) << "no frame was skipped";
}

// A mesh scaled by a negative factor (the turret's laser, stretched by minus its length) has
// its winding turned round: it must show the same faces as the same shape placed without a
// mirror. The laser is an open tube with faces on both sides; the inner ones, whose normals
// point inwards, must stay hidden behind the outer ones.
TEST_F(MeshDrawTest, AMirroredMeshShowsTheFacesTheUnmirroredOneShows) {
  AssetHandle<Library> library = assets().load<Library>("assets", "assets/meshes/assets.glb");
  ASSERT_FALSE(library.name.empty());
  AssetHandle<Mesh> laser = assets().load<Mesh>("Turret_laser", library, std::string("Turret_laser"));
  MaterialProperties red;
  red.color = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
  if (Mesh* m = resolve(laser)) m->material = assets().load<Material>("TurretLaserMat", std::move(red));
  makeCamera(glm::vec3(-2.0f, 2.0f, 3.0f), glm::vec3(-2.0f, 0.0f, 0.0f));
  // Along -x from the origin, 4 long and 1.2 wide: through a mirror of z, or turned half
  // round (the tube is the same on both sides of its x = 0 plane).
  const glm::quat alongX = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  const glm::quat backwards = glm::angleAxis(glm::radians(270.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  struct Look {
    size_t pixels = 0;
    double red = 0.0;
  };
  const auto draw = [&](glm::quat rotation, glm::vec3 scale) {
    Obj beam = scene->spawn("beam");
    beam.add(Transform{glm::vec3(0.0f), rotation, scale});
    beam.add(StaticMesh{laser, Transform{}, true});
    const FrameCapture& shot = capture();
    Look look;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const Rgba p = pixelAt(shot, x, y);
        if (brightness(p) == 0) continue;
        ++look.pixels;
        look.red += p.r;
      }
    }
    if (look.pixels) look.red /= static_cast<double>(look.pixels);
    scene->kill(beam);
    return look;
  };
  const Look plain = draw(backwards, glm::vec3(1.2f, 1.2f, 4.0f));
  const Look mirrored = draw(alongX, glm::vec3(1.2f, 1.2f, -4.0f));
  std::printf("laser pixels: plain %zu of mean red %.1f, mirrored %zu of mean red %.1f\n", plain.pixels, plain.red,
              mirrored.pixels, mirrored.red);
  ASSERT_GT(plain.pixels, 1000u);
  EXPECT_NEAR(static_cast<double>(mirrored.pixels), static_cast<double>(plain.pixels), 0.02 * plain.pixels);
  EXPECT_NEAR(mirrored.red, plain.red, 2.0);
}

TEST_F(MeshDrawTest, EntitiesSharingAMeshAreOneInstancedDrawPerPass) {
  const AssetHandle<Mesh> cube = cubeMesh("SharedCube", glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
  spawnMesh(cube, glm::vec3(-2.5f, 0.0f, 0.0f));
  spawnMesh(cube, glm::vec3(2.5f, 0.0f, 0.0f));
  makeCamera(glm::vec3(0.0f, 0.0f, 8.0f), glm::vec3(0.0f));
  const FrameCapture& shot = capture();
  EXPECT_EQ(renderer().drawStats.drawCalls, 2u) << "one draw per primitive and pass";
  EXPECT_EQ(renderer().drawStats.instances, 4u);
  ASSERT_EQ(mesh->batches.size(), 1u);
  const MeshRenderSystem::BatchInfo& batch = mesh->batches.begin()->second;
  ASSERT_EQ(batch.instances.size(), 2u);
  EXPECT_EQ(batch.instanceOffset, 0u);
  EXPECT_EQ(batch.instances[0].model[3], glm::vec4(-2.5f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(batch.instances[1].model[3], glm::vec4(2.5f, 0.0f, 0.0f, 1.0f));
  for (float x : {-2.5f, 2.5f}) {
    const glm::ivec2 at = project(glm::vec3(x, 0.0f, 1.0f));
    const Rgba c = pixelAt(shot, at.x, at.y);
    EXPECT_GT(c.g, 100) << x << ": " << rgbaText(c);
  }
  EXPECT_EQ(brightness(pixelAt(shot, kWidth / 2, kHeight / 2)), 0) << "nothing between them";
}

TEST_F(MeshDrawTest, BodiesOutsideTheFrustumAreCulledOthersAndHiddenOnesAsMarked) {
  const AssetHandle<Mesh> cube = cubeMesh("CullCube", glm::vec4(1.0f));
  makeCamera(glm::vec3(0.0f, 0.0f, 8.0f), glm::vec3(0.0f));
  Obj behindWithBody = spawnMesh(cube, glm::vec3(0.0f, 0.0f, 60.0f));
  behindWithBody.add(Body{0.0f, DirectCollider{BoxCollider{glm::vec3(2.0f)}}});
  Obj behindWithoutBody = spawnMesh(cube, glm::vec3(0.0f, 0.0f, 70.0f));
  Obj hidden = spawnMesh(cube, glm::vec3(0.0f));
  hidden.get<StaticMesh>()->visible = false;
  Obj inView = spawnMesh(cube, glm::vec3(3.0f, 0.0f, 0.0f));
  inView.add(Body{0.0f, DirectCollider{BoxCollider{glm::vec3(2.0f)}}});
  scene->flush();
  physics->sync();

  const FrameCapture& shot = capture();
  ASSERT_EQ(mesh->batches.size(), 1u);
  const auto& records = mesh->batches.begin()->second.instances;
  ASSERT_EQ(records.size(), 2u) << "the body in view and the body-less entity";
  EXPECT_EQ(records[0].model[3], glm::vec4(0.0f, 0.0f, 70.0f, 1.0f));
  EXPECT_EQ(records[1].model[3], glm::vec4(3.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(brightness(pixelAt(shot, kWidth / 2, kHeight / 2)), 0) << "the hidden cube leaves the clear colour";
  const glm::ivec2 at = project(glm::vec3(3.0f, 0.0f, 1.0f));
  EXPECT_GT(brightness(pixelAt(shot, at.x, at.y)), 100);
}

TEST_F(MeshDrawTest, MeshesAreDrawnOnlyInThePassesWhoseVolumeTheirPlacedBoxMeets) {
  const AssetHandle<Mesh> cube = cubeMesh("PassCube", glm::vec4(1.0f));
  ASSERT_TRUE(resolve(cube)->hasBounds);
  EXPECT_EQ(resolve(cube)->boundsMin, glm::vec3(-1.0f));
  EXPECT_EQ(resolve(cube)->boundsMax, glm::vec3(1.0f));
  makeCamera(glm::vec3(0.0f, 0.0f, 8.0f), glm::vec3(0.0f));
  auto body = [&](glm::vec3 at, glm::vec3 size = glm::vec3(1.0f)) {
    Obj obj = spawnMesh(cube, at, size);
    obj.add(Body{0.0f, DirectCollider{BoxCollider{2.0f * size}}});
    return obj;
  };
  body(glm::vec3(0.0f));                              // in view and in the shadow map's box
  body(glm::vec3(30.0f, 0.0f, 0.0f));                 // beside the view, inside the light's box
  body(glm::vec3(0.0f, 0.0f, -300.0f));               // far ahead: in view, beyond the light's box
  body(glm::vec3(-14.0f, 0.0f, 0.0f), glm::vec3(4.0f));  // centre beside the view, its scale reaching in
  spawnMesh(cube, glm::vec3(-30.0f, 0.0f, 0.0f));     // beside the view without a body: shadow only, as a body
  spawnMesh(cube, glm::vec3(0.0f, 400.0f, 300.0f));   // without a body in neither volume
  body(glm::vec3(0.0f, 400.0f, -300.0f));             // in neither volume
  scene->flush();
  physics->sync();

  const FrameCapture& shot = capture();
  ASSERT_EQ(mesh->batches.size(), 1u);
  const MeshRenderSystem::BatchInfo& batch = mesh->batches.begin()->second;
  std::vector<glm::vec3> places;
  for (const auto& record : batch.instances) places.push_back(glm::vec3(record.model[3]));
  const std::vector<glm::vec3> expected = {{30, 0, 0}, {-30, 0, 0}, {0, 0, 0}, {-14, 0, 0}, {0, 0, -300}};
  EXPECT_EQ(places, expected) << "shadow pass alone, both passes, geometry pass alone";
  EXPECT_EQ(batch.shadowCount, 4u);
  EXPECT_EQ(batch.geometryCount, 3u);
  EXPECT_EQ(renderer().drawStats.drawCalls, 2u);
  EXPECT_EQ(renderer().drawStats.instances, 7u);
  // The geometry pass draws its own records: the centre cube and the side of the large one.
  EXPECT_GT(brightness(pixelAt(shot, kWidth / 2, kHeight / 2)), 100);
  EXPECT_GT(brightness(pixelAt(shot, 1, kHeight / 2)), 0) << "the large cube at the left edge";
}

TEST_F(MeshDrawTest, TenThousandInstancesDrawAndOneMoreIsRefused) {
  const AssetHandle<Mesh> cube = cubeMesh("ManyCubes", glm::vec4(1.0f, 1.0f, 0.0f, 1.0f));
  makeCamera(glm::vec3(0.0f, 0.0f, 150.0f), glm::vec3(0.0f));
  for (int i = 0; i < 10000; ++i) {
    spawnMesh(cube, glm::vec3(static_cast<float>(i % 100 - 50) * 2.0f, static_cast<float>(i / 100 - 50) * 2.0f, 0.0f));
  }
  const FrameCapture& shot = capture();
  EXPECT_EQ(renderer().drawStats.instances, 20000u);
  EXPECT_GT(brightness(pixelAt(shot, kWidth / 2, kHeight / 2)), 100);

  spawnMesh(cube, glm::vec3(0.0f), glm::vec3(0.5f));
  try {
    frame();
    FAIL() << "10001 instances were accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not enough space in instance buffer for this frame!");
  }
}

TEST_F(MeshDrawTest, FirstFrameAndTheFrameAfterASwapchainRebuildAreCollected) {
  const AssetHandle<Mesh> cube = cubeMesh("FirstCube", glm::vec4(1.0f));
  makeCamera(glm::vec3(0.0f, 0.0f, 8.0f), glm::vec3(0.0f));
  Obj obj = spawnMesh(cube, glm::vec3(-3.0f, 0.0f, 0.0f));
  const glm::ivec2 left = project(glm::vec3(-3.0f, 0.0f, 1.0f));
  const glm::ivec2 right = project(glm::vec3(3.0f, 0.0f, 1.0f));
  EXPECT_GT(brightness(pixelAt(capture(), left.x, left.y)), 100) << "the system's very first frame";

  // Land on frame slot 0 just before the rebuild, which restarts the slots at 0.
  if (renderer().frameIndex != 0) frame();
  obj.get<Transform>()->position.x = 3.0f;
  renderer().framebufferResized = true;
  const FrameCapture& after = capture();
  EXPECT_GT(renderer().swapchainRebuilds, 0u);
  EXPECT_GT(brightness(pixelAt(after, right.x, right.y)), 100) << "moved in the frame after the rebuild";
  EXPECT_EQ(brightness(pixelAt(after, left.x, left.y)), 0);
}

TEST_F(MeshDrawTest, CubeOverAGroundCastsAShadow) {
  lights[0].get<LightUniform>()->direction = glm::vec4(1.0f, -1.0f, 0.0f, 0.0f);
  mesh->setLights({*lights[0].get<LightUniform>()});
  Obj origin = scene->spawn("origin");
  origin.add(Transform{});
  origin.add(ShadowCasterOrigin{});
  spawnMesh(cubeMesh("Ground", glm::vec4(1.0f)), glm::vec3(0.0f, -1.0f, 0.0f), glm::vec3(20.0f, 0.1f, 20.0f));
  Obj caster = spawnMesh(cubeMesh("Caster", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f)), glm::vec3(0.0f, 4.0f, 0.0f));
  makeCamera(glm::vec3(0.0f, 12.0f, 8.0f), glm::vec3(2.0f, 0.0f, 0.0f));
  // The cube's shadow falls 5 units along +x on the ground's top at y = -0.9.
  const glm::ivec2 shade = project(glm::vec3(4.9f, -0.9f, 0.0f));
  const Rgba shadowed = pixelAt(capture(), shade.x, shade.y);
  caster.get<StaticMesh>()->visible = false;
  const Rgba open = pixelAt(capture(), shade.x, shade.y);
  EXPECT_LT(brightness(shadowed) * 2, brightness(open)) << rgbaText(shadowed) << " vs " << rgbaText(open);
}

TEST_F(MeshDrawTest, BatchesGoWithTheirMeshAndTheSceneAndEmptyOnesAreNotDrawn) {
  const AssetHandle<Mesh> kept = cubeMesh("KeptCube", glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
  AssetHandle<Mesh> gone = cubeMesh("GoneCube", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
  makeCamera(glm::vec3(0.0f, 0.0f, 8.0f), glm::vec3(0.0f));
  Obj left = spawnMesh(kept, glm::vec3(-2.5f, 0.0f, 0.0f));
  Obj right = spawnMesh(gone, glm::vec3(2.5f, 0.0f, 0.0f));
  const glm::ivec2 leftAt = project(glm::vec3(-2.5f, 0.0f, 1.0f));
  const glm::ivec2 rightAt = project(glm::vec3(2.5f, 0.0f, 1.0f));
  capture();
  EXPECT_EQ(mesh->batches.size(), 2u);
  EXPECT_EQ(renderer().drawStats.drawCalls, 4u);

  // A batch that nothing uses this frame is neither bound nor drawn.
  left.get<StaticMesh>()->visible = false;
  frame();
  EXPECT_EQ(renderer().drawStats.drawCalls, 2u) << "only the visible batch, in both passes";
  left.get<StaticMesh>()->visible = true;

  // The entity dies and its mesh is unloaded: its batch goes before the next draw.
  scene->kill(right);
  assets().unload<Mesh>("GoneCube");
  ASSERT_EQ(assets().get<Mesh>("GoneCube"), nullptr);
  const FrameCapture& without = capture();
  EXPECT_EQ(mesh->batches.size(), 1u);
  EXPECT_GT(pixelAt(without, leftAt.x, leftAt.y).g, 100);
  EXPECT_EQ(brightness(pixelAt(without, rightAt.x, rightAt.y)), 0);

  // Loaded anew under the same name, it is a new mesh object with a batch of its own.
  gone = cubeMesh("GoneCube", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
  spawnMesh(gone, glm::vec3(2.5f, 0.0f, 0.0f));
  const FrameCapture& again = capture();
  EXPECT_EQ(mesh->batches.size(), 2u);
  EXPECT_GT(pixelAt(again, rightAt.x, rightAt.y).r, 100);

  // The scene ends: no batch outlives it.
  engine->clearSystemCaches();
  EXPECT_TRUE(mesh->batches.empty());
}

// With culling on, a mesh wholly under the drawn ground is left out of the geometry pass (it
// may still cast a shadow), but only while the ground is drawn filled: from the frame after
// its first filled geometry pass to the frame after its last, and not in line mode.
TEST_F(MeshDrawTest, MeshesUnderTheDrawnGroundAreLeftOutOfTheGeometryPass) {
  shadowSystems = {"terrain", "mesh"};
  geometrySystems = {"mesh"};
  Obj ground = scene->spawn("Ground");
  ground.add(Transform{glm::vec3(0.0f, -2.0f, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(4.0f, 6.0f, 4.0f)});
  ground.add(Terrain{10.0f, 10.0f, glm::vec3(0.5f), 1.0f, glm::vec2(0.0f), 8.0f, 8.0f, glm::vec2(0.0f)});
  frame();  // makes the chunks
  auto height = [&](float x, float z) { return terrain->getHeight({x, z}, ground, true); };
  const AssetHandle<Mesh> cube = cubeMesh("BuriedCube", glm::vec4(1.0f));
  const glm::vec3 onTop(0.0f, height(0.0f, -10.0f) + 3.0f, -10.0f);
  const glm::vec3 buried(0.0f, height(0.0f, -20.0f) - 20.0f, -20.0f);
  spawnMesh(cube, onTop);
  spawnMesh(cube, buried);
  makeCamera(glm::vec3(0.0f, height(0.0f, 0.0f) + 4.0f, 0.0f), buried);
  scene->flush();

  auto drawn = [&] {
    EXPECT_EQ(mesh->batches.size(), 1u);
    const MeshRenderSystem::BatchInfo& batch = mesh->batches.begin()->second;
    std::vector<glm::vec3> places;
    for (size_t i = batch.instances.size() - batch.geometryCount; i < batch.instances.size(); ++i) {
      places.push_back(glm::vec3(batch.instances[i].model[3]));
    }
    return places;
  };
  const std::vector<glm::vec3> both = {onTop, buried}, visible = {onTop};
  frame();
  EXPECT_EQ(drawn(), both) << "the ground has not been drawn filled";
  geometrySystems = {"terrain", "mesh"};
  frame();
  EXPECT_EQ(drawn(), both) << "collected before the ground's first filled geometry pass";
  frame();
  EXPECT_EQ(drawn(), visible);
  geometrySystems = {"mesh"};
  frame();
  EXPECT_EQ(drawn(), visible) << "the ground was drawn filled in the frame before";
  frame();
  EXPECT_EQ(drawn(), both) << "the ground is no longer drawn";
  geometrySystems = {"terrain", "mesh"};
  terrain->setWireframe(true);
  frame();
  frame();
  EXPECT_EQ(drawn(), both) << "lines hide nothing";
}

// What the ground hides from the eye is left out of the geometry pass, and nothing else: on
// the game's own ground (ten by ten chunks of 16 x 16 samples, scaled as for a noise frequency
// of 1), tessellated on the GPU, a frame drawn with culling and one drawn without it (no
// camera entity, so no culling) are the same pixel for pixel, while the culled frame drew a
// good part of the cubes scattered over the hills fewer.
TEST_F(MeshDrawTest, LeavingOutWhatTheGroundHidesChangesNoPixel) {
  shadowSystems = {"terrain", "mesh"};
  geometrySystems = {"terrain", "mesh"};
  Obj ground = scene->spawn("Ground");
  ground.add(Transform{glm::vec3(0.0f, -10.0f, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(10.0f, 40.0f, 10.0f)});
  ground.add(Terrain{10.0f, 10.0f, glm::vec3(0.2f, 0.9f, 0.3f), 1.0f, glm::vec2(0.0f), 16.0f, 16.0f, glm::vec2(10.0f)});
  frame();  // makes the chunks
  auto height = [&](float x, float z) { return terrain->getHeight({x, z}, ground, true); };
  const AssetHandle<Mesh> cube = cubeMesh("HillCube", glm::vec4(1.0f, 0.2f, 0.1f, 1.0f));
  // Cubes two units wide sitting on the ground, some half sunk, some lifted clear of it, over
  // the hills in front of the eye and to its sides.
  int cubes = 0;
  for (int i = -12; i <= 12; ++i) {
    for (int j = 1; j <= 24; ++j) {
      const float x = 13.0f * static_cast<float>(i), z = -11.0f * static_cast<float>(j);
      const float lift = static_cast<float>((i * 7 + j * 3) % 5) * 0.5f - 1.0f;
      spawnMesh(cube, glm::vec3(x, height(x, z) + lift, z));
      ++cubes;
    }
  }
  // A little above the highest ground around it: the horizon judges only from above every
  // bound of the cell under the eye.
  float around = -INFINITY;
  for (float dx = -20.0f; dx <= 20.0f; dx += 1.0f) {
    for (float dz = -20.0f; dz <= 20.0f; dz += 1.0f) around = std::max(around, height(dx, dz));
  }
  const glm::vec3 eye(0.0f, around + 2.0f, 0.0f);
  const glm::vec3 target(0.0f, height(0.0f, -60.0f), -60.0f);
  makeCamera(eye, target);
  frame();
  frame();  // the ground has been drawn filled

  auto geometryRecords = [&] {
    uint32_t records = 0;
    for (const auto& [key, batch] : mesh->batches) records += batch.geometryCount;
    return records;
  };
  const FrameCapture culledShot = capture();
  const uint32_t culled = geometryRecords();
  const std::vector<uint8_t> culledPixels = culledShot.pixels;
  EXPECT_TRUE(mesh->horizon.active());

  std::vector<Obj> cameras = scene->query<CameraComp>();
  ASSERT_EQ(cameras.size(), 1u);
  scene->kill(cameras.front());
  const FrameCapture& wholeShot = capture();
  const uint32_t whole = geometryRecords();
  EXPECT_FALSE(mesh->horizon.active());
  EXPECT_EQ(whole, static_cast<uint32_t>(cubes));
  // The view takes in about half the cubes; the hills hide a good part of those.
  EXPECT_LT(culled, whole - whole / 5) << culled << " of " << whole;

  ASSERT_EQ(wholeShot.pixels.size(), culledPixels.size());
  size_t differing = 0, lit = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
      if (!std::equal(culledPixels.begin() + at, culledPixels.begin() + at + 4, wholeShot.pixels.begin() + at)) {
        if (differing++ < 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << rgbaText(pixelAt(wholeShot, x, y));
        }
      }
      const Rgba p = pixelAt(wholeShot, x, y);
      if (p.r > p.g + 60) ++lit;  // a cube's red
    }
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(lit, 50u) << "cubes in sight";
}

// The terrain's patch instances take its chunks nearest the camera first, every chunk once.
TEST_F(MeshDrawTest, TerrainChunksAreDrawnNearestFirst) {
  shadowSystems = {"terrain"};
  geometrySystems = {"terrain"};
  Obj ground = scene->spawn("Ground");
  ground.add(Transform{glm::vec3(5.0f, -2.0f, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(4.0f, 6.0f, 4.0f)});
  ground.add(Terrain{10.0f, 10.0f, glm::vec3(0.5f), 1.0f, glm::vec2(0.0f), 8.0f, 8.0f, glm::vec2(0.0f)});
  frame();
  const glm::vec3 eye(130.0f, 30.0f, -70.0f);
  makeCamera(eye, glm::vec3(0.0f));
  const uint32_t slot = renderer().frameIndex;
  frame();
  renderer().waitIdle();
  const TerrainCache& c = terrain->cache.at(ground.id);
  ASSERT_EQ(c.chunkCoords.size(), 100u);
  const auto& view = c.orderBuffer[slot];
  const std::vector<uint8_t> bytes = readBufferBytes(renderer(), view->bufferId, view->offset, 400);
  std::vector<uint32_t> order(100);
  std::memcpy(order.data(), bytes.data(), 400);
  std::vector<uint32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(sorted[i], i) << "every chunk once";
  float last = 0.0f;
  for (uint32_t chunk : order) {
    // Chunk (cx, cz) is centred on 5 + 40 cx, 40 cz.
    const glm::vec2 coord = c.chunkCoords[chunk];
    const float d = glm::distance(glm::vec2(5.0f + 40.0f * coord.x, 40.0f * coord.y), glm::vec2(eye.x, eye.z));
    EXPECT_GE(d, last - 1e-3f);
    last = d;
  }
}

// Two frames in flight: what a frame writes for the GPU (the globals of the mesh system, the
// terrain's globals and terrain block) goes into that frame's own buffer, so the previous
// frame's copy stays as that frame left it while the GPU may still be reading it.
TEST_F(MeshDrawTest, EachFrameInFlightHasItsOwnUniforms) {
  shadowSystems = {"terrain", "mesh"};
  geometrySystems = {"terrain", "mesh"};
  Obj ground = scene->spawn("Ground");
  ground.add(Transform{glm::vec3(0.0f, -2.0f, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f)});
  ground.add(Terrain{2.0f, 2.0f, glm::vec3(0.5f), 1.0f, glm::vec2(0.0f), 4.0f, 4.0f, glm::vec2(0.0f)});
  spawnMesh(cubeMesh("FrameCube", glm::vec4(1.0f)), glm::vec3(0.0f));
  makeCamera(glm::vec3(0.0f, 1.0f, 6.0f), glm::vec3(0.0f));
  frame();

  uint32_t slots[2];
  for (int i = 0; i < 2; ++i) {
    GlobalUniform g = mesh->globals;
    g.cameraPosition = glm::vec4(10.0f * static_cast<float>(i + 1), 0.0f, 0.0f, 1.0f);
    mesh->setGlobals(g);
    terrain->globals = g;
    ground.get<Transform>()->position.y = -2.0f - static_cast<float>(i + 1);
    slots[i] = renderer().frameIndex;
    frame();
  }
  ASSERT_NE(slots[0], slots[1]);
  renderer().waitIdle();
  const TerrainCache& c = terrain->cache.at(ground.id);
  for (int i = 0; i < 2; ++i) {
    const uint32_t slot = slots[i];
    const float x = 10.0f * static_cast<float>(i + 1);
    GlobalUniform meshGlobals, terrainGlobals;
    glm::mat4 model;
    const auto& meshView = mesh->globalBuffer[slot];
    std::memcpy(&meshGlobals, readBufferBytes(renderer(), meshView->bufferId, meshView->offset, 144).data(), 144);
    const auto& terrainView = c.globalBuffer[slot];
    std::memcpy(&terrainGlobals, readBufferBytes(renderer(), terrainView->bufferId, terrainView->offset, 144).data(), 144);
    const auto& blockView = c.terrainBuffer[slot];
    std::memcpy(&model, readBufferBytes(renderer(), blockView->bufferId, blockView->offset, 64).data(), 64);
    EXPECT_EQ(meshGlobals.cameraPosition.x, x) << "frame slot " << slot;
    EXPECT_EQ(terrainGlobals.cameraPosition.x, x) << "frame slot " << slot;
    EXPECT_EQ(model[3].y, -2.0f - static_cast<float>(i + 1)) << "frame slot " << slot;
  }
  EXPECT_NE(mesh->globalSet[0].id, mesh->globalSet[1].id);
  EXPECT_NE(c.terrainSet[0].id, c.terrainSet[1].id);
}

// The one shadow map darkens only the light it was rendered for: a second directional light
// from straight above still lights the ground in the first light's shadow.
TEST_F(MeshDrawTest, OnlyTheShadowCastingLightIsShadowed) {
  lights[0].get<LightUniform>()->direction = glm::vec4(1.0f, -1.0f, 0.0f, 0.0f);
  lights[0].get<LightUniform>()->color = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
  Obj above = light(glm::vec3(0.0f, -1.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f), false);
  mesh->setLights({*lights[0].get<LightUniform>(), *above.get<LightUniform>()});
  Obj origin = scene->spawn("origin");
  origin.add(Transform{});
  origin.add(ShadowCasterOrigin{});
  spawnMesh(cubeMesh("LitGround", glm::vec4(1.0f)), glm::vec3(0.0f, -1.0f, 0.0f), glm::vec3(20.0f, 0.1f, 20.0f));
  Obj caster = spawnMesh(cubeMesh("RedShadowCaster", glm::vec4(1.0f)), glm::vec3(0.0f, 4.0f, 0.0f));
  makeCamera(glm::vec3(0.0f, 12.0f, 8.0f), glm::vec3(2.0f, 0.0f, 0.0f));
  // The red light's shadow falls 5 units along +x; the green light from above is blocked
  // only right under the cube.
  const glm::ivec2 shade = project(glm::vec3(4.9f, -0.9f, 0.0f));
  const Rgba shadowed = pixelAt(capture(), shade.x, shade.y);
  caster.get<StaticMesh>()->visible = false;
  const Rgba open = pixelAt(capture(), shade.x, shade.y);
  EXPECT_LT(shadowed.r * 2, open.r) << rgbaText(shadowed) << " vs " << rgbaText(open);
  EXPECT_GT(open.g, 100) << rgbaText(open);
  EXPECT_NEAR(shadowed.g, open.g, 8) << "the green light is not shadowed: " << rgbaText(shadowed);
}

TEST_F(MeshDrawTest, SkinnedCharacterInBindPoseMatchesItsStaticDraw) {
  const glm::vec3 place(1.5f, 0.5f, 0.0f);
  makeCamera(glm::vec3(0.0f, 1.0f, 6.0f), glm::vec3(0.0f));
  Obj still = spawnMesh(cubeMesh("StillCube", glm::vec4(0.2f, 0.6f, 1.0f, 1.0f)), place);
  const FrameCapture& first = capture();
  const std::vector<uint8_t> reference = first.pixels;
  still.get<StaticMesh>()->visible = false;

  const AssetHandle<Mesh> skinnedMesh = cubeMesh("SkinnedCube", glm::vec4(0.2f, 0.6f, 1.0f, 1.0f), true);
  const AssetHandle<Skin> skin = assets().load<Skin>("CubeSkin", AssetHandle<Library>{"SkinnedCubeLib", &assets()}, 0);
  ASSERT_FALSE(skin.name.empty());
  // As the player controller does: the root node carries the entity's whole transform.
  assets().get<Library>("SkinnedCubeLib")->nodes[0].transform.position = place;
  resolve(skin)->update();
  Obj skinned = spawnMesh(skinnedMesh, place);
  skinned.add(Skinning{skin, false});
  const FrameCapture& second = capture();
  ASSERT_EQ(second.pixels.size(), reference.size());
  size_t differing = 0, covered = 0;
  for (size_t i = 0; i < reference.size(); i += 4) {
    if (reference[i] + reference[i + 1] + reference[i + 2] > 0) ++covered;
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int(reference[i + c]) - int(second.pixels[i + c])) > 8) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_GT(covered, 200u);
  EXPECT_LT(differing, covered / 50) << differing << " of " << covered << " pixels differ";
}

TEST_F(MeshDrawTest, OneChannelTextureTintsAMagentaMaterialAsGrey) {
  makeCamera(glm::vec3(0.0f, 2.0f, 5.0f), glm::vec3(0.0f));
  // The same grey once as a one-channel image (as the game's noise texture is) and once in
  // all four channels: both must leave the material's magenta as it is, only darker.
  std::vector<unsigned char> single(16 * 16, 160);
  std::vector<unsigned char> rgba(16 * 16 * 4, 160);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  const AssetHandle<Texture> noise =
      assets().load<Texture>("GreyNoise", Texture::ImageData{single.data(), 16, 16, vk::Format::eR8Unorm, 1});
  const AssetHandle<Texture> reference =
      assets().load<Texture>("GreyRgba", Texture::ImageData{rgba.data(), 16, 16, vk::Format::eR8G8B8A8Unorm, 1});
  ASSERT_FALSE(noise.name.empty());
  ASSERT_FALSE(reference.name.empty());
  auto magentaOver = [&](const std::string& name, const AssetHandle<Texture>& texture) {
    MaterialProperties properties;
    properties.color = glm::vec4(1.0f, 0.0f, 1.0f, 1.0f);
    properties.texture0 = texture;
    const AssetHandle<Material> material = assets().load<Material>(name, std::move(properties));
    EXPECT_FALSE(material.name.empty());
    const AssetHandle<Mesh> cube = cubeMesh(name + "Cube", glm::vec4(1.0f));
    resolve(cube)->material = material;
    return cube;
  };
  Obj greyCube = spawnMesh(magentaOver("NoiseMat", noise), glm::vec3(0.0f));
  const Rgba tinted = pixelAt(capture(), kWidth / 2, kHeight / 2);
  EXPECT_GT(tinted.r, 60) << rgbaText(tinted);
  EXPECT_NEAR(tinted.b, tinted.r, 2) << rgbaText(tinted) << ": magenta, not red";
  EXPECT_LT(tinted.g * 4, tinted.r) << rgbaText(tinted);  // the light's highlight adds a little green

  greyCube.get<StaticMesh>()->visible = false;
  spawnMesh(magentaOver("RgbaMat", reference), glm::vec3(0.0f));
  const Rgba expected = pixelAt(capture(), kWidth / 2, kHeight / 2);
  EXPECT_NEAR(tinted.r, expected.r, 2) << rgbaText(tinted) << " vs " << rgbaText(expected);
  EXPECT_NEAR(tinted.g, expected.g, 2) << rgbaText(tinted) << " vs " << rgbaText(expected);
  EXPECT_NEAR(tinted.b, expected.b, 2) << rgbaText(tinted) << " vs " << rgbaText(expected);
}

TEST_F(MeshDrawTest, SkinnedEntityWhoseSkinHasNoJointsIsNotDrawn) {
  makeCamera(glm::vec3(0.0f, 1.0f, 6.0f), glm::vec3(0.0f));
  const AssetHandle<Mesh> skinnedMesh = cubeMesh("BonelessCube", glm::vec4(1.0f, 1.0f, 0.0f, 1.0f), true);
  // A second skin of the library, without joints.
  Library* library = assets().get<Library>("BonelessCubeLib");
  ASSERT_NE(library, nullptr);
  library->model.skins.emplace_back();
  const size_t setsBefore = renderer().descriptorManager->sets.size();
  const AssetHandle<Skin> empty =
      assets().load<Skin>("NoJoints", AssetHandle<Library>{"BonelessCubeLib", &assets()}, 1);
  ASSERT_FALSE(empty.name.empty());
  const Skin* skin = resolve(empty);
  EXPECT_EQ(skin->jointCount, 0u);
  for (const auto& view : skin->jointView) EXPECT_EQ(view, nullptr);
  // No set that nothing would ever write, in any frame slot.
  for (const DescriptorSetHandle& set : skin->descriptorSet) EXPECT_EQ(set.manager, nullptr);
  EXPECT_EQ(renderer().descriptorManager->sets.size(), setsBefore);

  Obj skinned = spawnMesh(skinnedMesh, glm::vec3(0.0f));
  skinned.add(Skinning{empty, false});
  const FrameCapture& shot = capture();
  EXPECT_EQ(brightness(pixelAt(shot, kWidth / 2, kHeight / 2)), 0) << "nothing to pose the cube with";
  EXPECT_EQ(renderer().drawStats.drawCalls, 0u);
}

// A cube map of six one-coloured faces below the executable's folder.
void writeSky(const std::string& name) {
  const std::array<std::array<unsigned char, 4>, 6> colours = {{{255, 0, 0, 255}, {0, 255, 255, 255},
                                                                {0, 255, 0, 255}, {255, 0, 255, 255},
                                                                {0, 0, 255, 255}, {255, 255, 0, 255}}};
  const char* faces[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
  for (int f = 0; f < 6; ++f) {
    std::vector<unsigned char> pixels;
    for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), colours[f].begin(), colours[f].end());
    const auto path = getExecutableDir() / "assets" / "textures" / name / (std::string(faces[f]) + ".png");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_NE(stbi_write_png(path.c_str(), 4, 4, 4, pixels.data(), 16), 0);
  }
}

TEST_F(MeshDrawTest, SkyBoxShowsEachFaceInItsDirection) {
  writeSky("DrawSky");
  skybox->setSkyBox(assets().load<CubeMap>("DrawSky", std::string(".png")), 1.0f);
  geometrySystems = {"skybox"};
  Obj camera = makeCamera(glm::vec3(5.0f, 5.0f, 5.0f), glm::vec3(6.0f, 5.0f, 5.0f));
  struct Case {
    glm::vec3 direction;
    Rgba colour;
  };
  const Case cases[] = {{{1, 0, 0}, {255, 0, 0, 0}},   {{-1, 0, 0}, {0, 255, 255, 0}},
                        {{0, 0, 1}, {0, 0, 255, 0}},   {{0, 0, -1}, {255, 255, 0, 0}},
                        {{0.01f, 1, 0}, {0, 255, 0, 0}}, {{0.01f, -1, 0}, {255, 0, 255, 0}}};
  for (const Case& c : cases) {
    camera.get<CameraComp>()->camera.updateView(glm::vec3(5.0f), glm::vec3(5.0f) + c.direction);
    const Rgba got = pixelAt(capture(), kWidth / 2, kHeight / 2);
    EXPECT_NEAR(got.r, c.colour.r, 3) << c.direction.x << c.direction.y << c.direction.z << rgbaText(got);
    EXPECT_NEAR(got.g, c.colour.g, 3) << rgbaText(got);
    EXPECT_NEAR(got.b, c.colour.b, 3) << rgbaText(got);
  }
}

TEST_F(MeshDrawTest, SkyBoxWithoutACubeMapDrawsNothing) {
  skybox->setSkyBox(assets().load<CubeMap>("NoSuchSky", std::string(".png")), 1.0f);
  geometrySystems = {"skybox"};
  makeCamera(glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f));
  renderer().clearColor = glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
  const Rgba got = pixelAt(capture(), kWidth / 2, kHeight / 2);
  EXPECT_EQ(got.g, 255);
  EXPECT_EQ(renderer().drawStats.drawCalls, 0u);
}

TEST_F(MeshDrawTest, PhysicsDebugLinesShowTheBodiesAndTheirBufferGrows) {
  makeCamera(glm::vec3(0.0f, 3.0f, 8.0f), glm::vec3(0.0f));
  geometrySystems = {"mesh", "physics"};
  Obj box = scene->spawn("box");
  box.add(Transform{glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f)});
  box.add(Body{1.0f, DirectCollider{BoxCollider{glm::vec3(4.0f)}}});
  scene->flush();
  engine->deltaTime = 0.0;
  engine->execute("physics");
  const FrameCapture& shot = capture();
  size_t lit = 0;
  for (size_t i = 0; i < shot.pixels.size(); i += 4) lit += shot.pixels[i] + shot.pixels[i + 1] > 0;
  EXPECT_GT(lit, 50u) << "the box's wireframe";
  const uint32_t capacity = physics->debugGpu.capacity;
  EXPECT_GT(capacity, 0u);
  const uint32_t old[] = {physics->debugGpu.views[0]->bufferId, physics->debugGpu.views[1]->bufferId};
  auto alive = [&](uint32_t id) { return *renderer().bufferManager->getBuffer(id).buffer != vk::Buffer{}; };

  // A second body needs more room: the old buffers wait until no frame can read them.
  Obj ball = scene->spawn("ball");
  ball.add(Transform{glm::vec3(2.0f, 0.0f, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f)});
  ball.add(Body{1.0f, DirectCollider{SphereCollider{1.0f}}});
  scene->flush();
  engine->execute("physics");
  frame();
  EXPECT_GT(physics->debugGpu.capacity, capacity);
  EXPECT_TRUE(alive(old[0]) && alive(old[1]));
  frame();
  EXPECT_TRUE(alive(old[0]) && alive(old[1]));
  frame();
  EXPECT_FALSE(alive(old[0]) || alive(old[1]));
}

}  // namespace
