// Interface drawing and terrain rendering on lavapipe, judged by the presented pixels, and
// the GPU objects of scenes built and torn down again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/assets/Font.h"
#include "engine/core/Camera.h"
#include "engine/systems/terrain/TerrainHorizon.h"
#include "tests/systems/DrawHarness.h"

namespace {

int brightness(Rgba c) { return c.r + c.g + c.b; }

// The interface font: the project's own when it has one, else a system font in its place.
void provideFont() {
  const char* source = std::getenv("ORBEL_SOURCE_DIR");
  const std::filesystem::path own = std::filesystem::path(source ? source : "") / "assets/fonts/Arial Rounded Bold.ttf";
  const std::filesystem::path local = getExecutableDir() / "assets/fonts/Arial Rounded Bold.ttf";
  if (source && std::filesystem::exists(own)) {
    std::filesystem::remove(local);  // two candidates would be ambiguous
    return;
  }
  std::filesystem::create_directories(local.parent_path());
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", local,
                             std::filesystem::copy_options::overwrite_existing);
}

class SceneDrawTest : public DrawTest {
 protected:
  static void SetUpTestSuite() {
    provideFont();
    DrawTest::SetUpTestSuite();
  }

  Obj element(UIElement::Anchor anchor, glm::vec3 position, glm::vec3 scale, UIElement::Box box) {
    Obj obj = scene->spawn("box");
    obj.add(Transform{position, glm::quat(1, 0, 0, 0), scale});
    obj.add(UIElement{anchor, box, false});
    return obj;
  }

  // A terrain of 2 x 2 chunks of 8 x 8 samples, 10 units a chunk side, 4 high.
  Obj makeTerrain() {
    Obj obj = scene->spawn("Ground");
    obj.add(Transform{glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(10.0f, 4.0f, 10.0f)});
    obj.add(Terrain{2.0f, 2.0f, glm::vec3(0.2f, 0.9f, 0.3f), 1.0f, glm::vec2(0.0f), 8.0f, 8.0f, glm::vec2(10.0f)});
    scene->flush();
    engine->execute("terrain");
    return obj;
  }

  void lightScene(glm::vec3 direction) {
    Obj sun = light(direction);
    Obj origin = scene->spawn("origin");
    origin.add(Transform{glm::vec3(-10.0f, 0.0f, -10.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f)});
    origin.add(ShadowCasterOrigin{});
    const FogUniform noFog{glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(1000.0f, 0.0f, 0.0f, 0.0f)};
    mesh->setLights({*sun.get<LightUniform>()});
    mesh->setFog(noFog);
    terrain->setLights({*sun.get<LightUniform>()});
    terrain->setFog(noFog);
    shadowSystems = {"terrain", "mesh"};
    geometrySystems = {"terrain", "mesh"};
  }
};

TEST_F(SceneDrawTest, BoxesCoverExactlyTheirAnchoredPixels) {
  geometrySystems = {"ui-system"};
  struct Case {
    UIElement::Anchor anchor;
    int left, top, right, bottom;  // the covered pixels, rows counted from the top
  };
  // Position (10, 20), scale (3, 5) in a 160 x 120 frame.
  const Case cases[] = {{UIElement::TOP_LEFT, 10, 20, 16, 30},
                        {UIElement::BOTTOM_LEFT, 10, 90, 16, 100},
                        {UIElement::CENTER, 87, 35, 93, 45}};
  for (const Case& c : cases) {
    Obj box = element(c.anchor, glm::vec3(10.0f, 20.0f, 0.0f), glm::vec3(3.0f, 5.0f, 1.0f),
                      UIElement::Box{glm::vec4(1.0f, 0.0f, 0.0f, 1.0f)});
    const FrameCapture& shot = capture();
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const bool inside = int(x) >= c.left && int(x) < c.right && int(y) >= c.top && int(y) < c.bottom;
        const Rgba p = pixelAt(shot, x, y);
        if (inside != (p.r == 255 && p.g == 0)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "anchor " << c.anchor;
    scene->kill(box);
  }
}

TEST_F(SceneDrawTest, TextRendersAndRebuildsOnlyWhenItChanges) {
  geometrySystems = {"ui-system"};
  Obj text = scene->spawn("text");
  text.add(Transform{glm::vec3(10.0f, 10.0f, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(40.0f, 40.0f, 1.0f)});
  text.add(UIElement{UIElement::TOP_LEFT, UIElement::Text{"HI", glm::vec4(1.0f)}, false});
  auto countWhite = [](const FrameCapture& shot) {
    int n = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) n += brightness(pixelAt(shot, x, y)) > 600;
    }
    return n;
  };
  EXPECT_GT(countWhite(capture()), 100);
  const UISystemCache& cache = ui->cache.at(text.id);
  ASSERT_TRUE(cache.positions);
  EXPECT_EQ(cache.positions->count, 12u) << "six vertices a glyph";
  const auto first = cache.positions;

  frame();  // the same text: no new mesh
  EXPECT_EQ(cache.positions, first);

  std::get<UIElement::Text>(text.get<UIElement>()->content).text = "  ";
  auto alive = [&](uint32_t id) { return *renderer().bufferManager->getBuffer(id).buffer != vk::Buffer{}; };
  EXPECT_EQ(countWhite(capture()), 0) << "spaces alone draw nothing";
  EXPECT_FALSE(cache.positions) << "and make no buffer";
  EXPECT_TRUE(alive(first->bufferId)) << "the old mesh waits for the frames in flight";
  frame();
  EXPECT_TRUE(alive(first->bufferId));
  frame();
  EXPECT_FALSE(alive(first->bufferId));
}

TEST_F(SceneDrawTest, MarkerJustAboveTheHeightIsSeenAndBelowItIsHidden) {
  lightScene(glm::vec3(-0.2f, -1.0f, -0.3f));
  Obj ground = makeTerrain();
  makeCamera(glm::vec3(-10.0f, 22.0f, 4.0f), glm::vec3(-10.0f, 0.0f, -10.0f));
  const AssetHandle<Mesh> cube = cubeMesh("Marker", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
  const glm::vec2 spots[] = {{-13.7f, -6.2f}, {2.3f, -21.1f}, {-24.4f, 3.9f}};
  for (const glm::vec2& xz : spots) {
    const float h = terrain->getHeight(xz, ground, true);
    // A flat marker, 2.4 units across and 0.6 high, centred at the height.
    Obj marker = spawnMesh(cube, glm::vec3(xz.x, h + 0.05f, xz.y), glm::vec3(1.2f, 0.3f, 1.2f));
    glm::ivec2 at = project(glm::vec3(xz.x, h + 0.35f, xz.y));
    const Rgba above = pixelAt(capture(), at.x, at.y);
    EXPECT_GT(above.r, 2 * above.g) << xz.x << ", " << xz.y << ": " << rgbaText(above);
    marker.get<Transform>()->position.y = h - 0.5f;
    at = project(glm::vec3(xz.x, h - 0.2f, xz.y));
    const Rgba below = pixelAt(capture(), at.x, at.y);
    EXPECT_GT(below.g, below.r) << xz.x << ", " << xz.y << ": " << rgbaText(below);
    scene->kill(marker);
  }
}

TEST_F(SceneDrawTest, WireframeAndDebugLinesChangeThePicture) {
  lightScene(glm::vec3(-0.2f, -1.0f, -0.3f));
  makeTerrain();
  makeCamera(glm::vec3(-10.0f, 20.0f, 8.0f), glm::vec3(-10.0f, 0.0f, -10.0f));
  const std::vector<uint8_t> solid = capture().pixels;
  terrain->setWireframe(true);
  const std::vector<uint8_t> wire = capture().pixels;
  size_t differ = 0;
  for (size_t i = 0; i < solid.size(); ++i) differ += solid[i] != wire[i];
  EXPECT_GT(differ, solid.size() / 50);
  EXPECT_EQ(renderer().drawStats.instances, 200u) << "100 patches in each pass";

  terrain->setWireframe(false);
  scene->flush();
  engine->deltaTime = 0.0;
  engine->execute("physics");
  geometrySystems.push_back("physics");
  const std::vector<uint8_t> lines = capture().pixels;
  differ = 0;
  for (size_t i = 0; i < solid.size(); ++i) differ += solid[i] != lines[i];
  EXPECT_GT(differ, 100u) << "the height fields as lines";
}

// The lit pipelines loop over as many lights as the scene has: lights set again with another
// count, after frames were drawn, light the ground and the meshes with every one of them,
// and with fewer again, with the fewer only.
TEST_F(SceneDrawTest, LightsSetAgainWithAnotherCountLightEverythingWithAllOfThem) {
  lightScene(glm::vec3(-0.2f, -1.0f, -0.3f));
  Obj ground = makeTerrain();
  makeCamera(glm::vec3(-10.0f, 22.0f, 4.0f), glm::vec3(-10.0f, 0.0f, -10.0f));
  const glm::vec2 spot(-13.7f, -6.2f), groundSpot(-6.0f, -12.0f);
  spawnMesh(cubeMesh("LightCountCube", glm::vec4(1.0f)), glm::vec3(spot.x, terrain->getHeight(spot, ground, true) + 1.0f, spot.y));
  const glm::ivec2 onCube = project(glm::vec3(spot.x, terrain->getHeight(spot, ground, true) + 2.0f, spot.y));
  const glm::ivec2 onGround = project(glm::vec3(groundSpot.x, terrain->getHeight(groundSpot, ground, true), groundSpot.y));
  auto shoot = [&] {
    const FrameCapture& shot = capture();
    return std::array<Rgba, 2>{pixelAt(shot, onCube.x, onCube.y), pixelAt(shot, onGround.x, onGround.y)};
  };
  // A dim sun, so that more light shows.
  Obj sun = scene->query<LightUniform>().front();
  sun.get<LightUniform>()->color = glm::vec4(0.3f, 0.3f, 0.3f, 1.0f);
  mesh->setLights({*sun.get<LightUniform>()});
  terrain->setLights({*sun.get<LightUniform>()});
  const std::array<Rgba, 2> one = shoot();

  // A blue light from straight above, as the second and third of three.
  Obj blue = light(glm::vec3(0.0f, -1.0f, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f), false);
  const std::vector<LightUniform> three = {*sun.get<LightUniform>(), *blue.get<LightUniform>(),
                                           *blue.get<LightUniform>()};
  mesh->setLights(three);
  terrain->setLights(three);
  const std::array<Rgba, 2> more = shoot();
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_GT(more[i].b, one[i].b + 40) << (i ? "ground " : "cube ") << rgbaText(one[i]) << " then " << rgbaText(more[i]);
  }

  mesh->setLights({*sun.get<LightUniform>()});
  terrain->setLights({*sun.get<LightUniform>()});
  const std::array<Rgba, 2> back = shoot();
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(back[i].b, one[i].b, 2) << (i ? "ground " : "cube ") << rgbaText(back[i]);
  }
}

// The filled ground culls no face an eye can see: from under the hills, and from beside the
// grid below its edge, the ray to a point of the ground meets its underside first, and that
// is drawn over a red marker just beyond it (a culled underside lets the marker show).
TEST_F(SceneDrawTest, TheGroundsUndersideShowsFromBelowAndFromBesideTheGrid) {
  lightScene(glm::vec3(-0.2f, -1.0f, -0.3f));
  Obj ground = makeTerrain();
  const HeightCells* cells = terrain->heightCells(ground);
  ASSERT_NE(cells, nullptr);
  const glm::vec2 lo = cells->origin;
  const glm::vec2 hi = lo + cells->size * glm::vec2(cells->countX, cells->countZ);
  const glm::vec2 mid = 0.5f * (lo + hi);
  const float lowest = *std::min_element(cells->low.begin(), cells->low.end());
  const AssetHandle<Mesh> beyondMarker = cubeMesh("BeyondTheUnderside", glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
  const auto onGround = [&](glm::vec2 xz) { return glm::vec3(xz.x, terrain->getHeight(xz, ground, true), xz.y); };
  struct View {
    std::string what;
    glm::vec3 eye, target;
  };
  const std::vector<View> views = {
      {"under the hills, looking up", glm::vec3(mid.x, lowest - 6.0f, mid.y), onGround(mid + glm::vec2(0.7f, -0.9f))},
      {"beside the grid below its edge, looking in", glm::vec3(lo.x - 2.0f, lowest - 4.0f, mid.y),
       onGround(glm::vec2(lo.x + 2.0f, mid.y + 0.3f))},
  };
  for (const View& v : views) {
    // The way in runs under the ground: at the grid's edge, or from below.
    const glm::vec3 atEdge = v.eye + (v.target - v.eye) * ((lo.x + 0.01f - v.eye.x) / (v.target.x - v.eye.x));
    if (v.eye.x < lo.x) {
      ASSERT_LT(atEdge.y, terrain->getHeight({atEdge.x, atEdge.z}, ground, true)) << v.what;
    }
    const glm::vec3 beyond = v.target + glm::normalize(v.target - v.eye) * 1.5f;
    ASSERT_GT(beyond.y, terrain->getHeight({beyond.x, beyond.z}, ground, true) + 0.6f) << v.what;
    Obj marker = spawnMesh(beyondMarker, beyond, glm::vec3(0.3f));
    makeCamera(v.eye, v.target);
    const glm::ivec2 at = project(v.target);
    const Rgba seen = pixelAt(capture(), at.x, at.y);
    EXPECT_GT(seen.g, seen.r + 60) << v.what << ": " << rgbaText(seen);
    scene->kill(marker);
  }
}

// From an eye clear above the ground the filled ground's faces turned away are culled: the
// device shades fewer fragments than from the same eye behind a near plane whose reach takes
// in the ground, from which every face is drawn, though nothing of the view lies before that
// plane and the two pictures are the same. The eye looks across steep hills, whose far sides
// turn away from it; of those, the fragments the device shades are the ones drawn before the
// nearer ground in front of them.
TEST_F(SceneDrawTest, FromAnEyeClearAboveTheGroundItsFacesTurnedAwayAreCulled) {
  lightScene(glm::vec3(-0.2f, -1.0f, -0.3f));
  shadowSystems = {"terrain"};
  geometrySystems = {"terrain"};
  Obj hills = scene->spawn("Ground");
  hills.add(Transform{glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(10.0f, 12.0f, 10.0f)});
  hills.add(Terrain{2.0f, 2.0f, glm::vec3(0.2f, 0.9f, 0.3f), 4.0f, glm::vec2(0.0f), 16.0f, 16.0f, glm::vec2(10.0f)});
  scene->flush();
  engine->execute("terrain");
  const HeightCells* cells = terrain->heightCells(hills);
  ASSERT_NE(cells, nullptr);
  if (!renderer().measurePasses(true)) GTEST_SKIP() << "the device has no pipeline statistics";
  const float highest = *std::max_element(cells->high.begin(), cells->high.end());
  const glm::vec2 lo = cells->origin, hi = lo + cells->size * glm::vec2(cells->countX, cells->countZ);
  // 10 above the highest ground, over the grid's edge, looking level across it: no ground in
  // the view lies nearer than 10 along it.
  const glm::vec3 eye(0.5f * (lo.x + hi.x), highest + 10.0f, hi.y - 1.0f);
  const glm::vec3 target = eye + glm::vec3(0.0f, 0.0f, -1.0f);
  struct Shot {
    bool clear;
    std::vector<uint8_t> pixels;
    uint64_t fragments;
  };
  const auto shoot = [&](float near) {
    Camera camera;
    camera.setExtent(kWidth, kHeight);
    camera.updateProjection(90.0f, near, 1000.0f);
    camera.updateView(eye, target);
    terrain->globals = GlobalUniform{camera.getView(), camera.getProjection(), glm::vec4(eye, 1.0f)};
    const bool clear = clearAboveGround(*cells, eye, nearPlaneReach(camera.getProjection()));
    const std::vector<uint8_t> pixels = capture().pixels;
    return Shot{clear, pixels, renderer().lastPassStatistics()[1].fragments};
  };
  const Shot culled = shoot(0.1f);
  // The camera's depth runs from -1 at its near distance: clip depth 0, where the device
  // clips, lies at about twice that, 9 here, and reaches 17.5 at the plane's corners.
  const Shot drawn = shoot(4.5f);
  renderer().measurePasses(false);
  ASSERT_TRUE(culled.clear);
  ASSERT_FALSE(drawn.clear) << "the near plane's reach takes in the ground";
  size_t differ = 0;
  for (size_t i = 0; i < culled.pixels.size(); i += 4) {
    differ += !std::equal(&culled.pixels[i], &culled.pixels[i] + 3, &drawn.pixels[i]);
  }
  EXPECT_LT(differ, size_t{kWidth * kHeight / 200}) << "the same view of the ground";
  EXPECT_GT(drawn.fragments, 0u);
  EXPECT_LT(culled.fragments * 20, drawn.fragments * 19) << culled.fragments << " culled against " << drawn.fragments;
}

// The ground's shadow draws read nothing of the camera (their sets hold neither its globals
// nor its order of the chunks): with the camera moving over a still ground in every frame,
// the map drawn once is kept.
TEST_F(SceneDrawTest, TheGroundsShadowMapIsKeptWhileTheCameraMoves) {
  lightScene(glm::normalize(glm::vec3(1.0f, -1.0f, 0.0f)));
  shadowSystems = {"terrain"};
  geometrySystems = {"terrain"};
  makeTerrain();
  const bool keeps = renderer().keepsUnchangedShadowMaps();
  if (renderer().physicalDevice.getProperties().deviceType == vk::PhysicalDeviceType::eCpu) {
    ASSERT_TRUE(keeps) << "lavapipe, on which the tests run, keeps unchanged maps";
  }
  for (int index = 0; index < 8; ++index) {
    // Over the grid and round it, nearer the chunks of one side and then of another.
    const float turn = 0.8f * static_cast<float>(index);
    const glm::vec3 eye(-10.0f + 18.0f * std::cos(turn), 20.0f + static_cast<float>(index),
                        -10.0f + 18.0f * std::sin(turn));
    makeCamera(eye, glm::vec3(-10.0f, 0.0f, -10.0f));
    frame();
    // Drawn in the first frame and again in the second, which notes what the first did; kept from then on.
    EXPECT_EQ(renderer().frameRecord.shadowMapKept, keeps && index >= 2) << "frame " << index;
  }
}

TEST_F(SceneDrawTest, ObjectOverTheTerrainCastsAShadow) {
  const glm::vec3 direction = glm::normalize(glm::vec3(1.0f, -1.0f, 0.0f));
  lightScene(direction);
  Obj ground = makeTerrain();
  makeCamera(glm::vec3(-6.0f, 26.0f, 10.0f), glm::vec3(-6.0f, 0.0f, -10.0f));
  const glm::vec3 centre(-12.0f, terrain->getHeight({-12.0f, -10.0f}, ground, true) + 5.0f, -10.0f);
  Obj caster = spawnMesh(cubeMesh("TerrainCaster", glm::vec4(1.0f)), centre);
  glm::vec3 p = centre;
  while (p.y > terrain->getHeight({p.x, p.z}, ground, true)) p += direction * 0.05f;
  const glm::ivec2 at = project(p);
  const Rgba shadowed = pixelAt(capture(), at.x, at.y);
  caster.get<StaticMesh>()->visible = false;
  const Rgba open = pixelAt(capture(), at.x, at.y);
  EXPECT_LT(brightness(shadowed) * 2, brightness(open)) << rgbaText(shadowed) << " vs " << rgbaText(open);
}

// The mesh and terrain systems' shadows as a still world keeps its map: the shadow stays
// while nothing moves, goes when the caster is hidden, and another ground of the same grid
// and block but other heights (the title's ground, then the game's) draws the map again.
TEST_F(SceneDrawTest, AKeptShadowMapFollowsWhatCastsIt) {
  const glm::vec3 direction = glm::normalize(glm::vec3(1.0f, -1.0f, 0.0f));
  lightScene(direction);
  Obj ground = makeTerrain();
  makeCamera(glm::vec3(-6.0f, 26.0f, 10.0f), glm::vec3(-6.0f, 0.0f, -10.0f));
  const glm::vec3 centre(-12.0f, terrain->getHeight({-12.0f, -10.0f}, ground, true) + 5.0f, -10.0f);
  Obj caster = spawnMesh(cubeMesh("KeptCaster", glm::vec4(1.0f)), centre);
  glm::vec3 p = centre;
  while (p.y > terrain->getHeight({p.x, p.z}, ground, true)) p += direction * 0.05f;
  const glm::ivec2 at = project(p);
  const bool keeps = renderer().keepsUnchangedShadowMaps();

  const Rgba first = pixelAt(capture(), at.x, at.y);
  capture();
  const Rgba kept = pixelAt(capture(), at.x, at.y);
  EXPECT_EQ(renderer().frameRecord.shadowMapKept, keeps);
  EXPECT_EQ(brightness(kept), brightness(first)) << rgbaText(kept) << " vs " << rgbaText(first);

  caster.get<StaticMesh>()->visible = false;
  const Rgba open = pixelAt(capture(), at.x, at.y);
  EXPECT_FALSE(renderer().frameRecord.shadowMapKept);
  EXPECT_LT(brightness(first) * 2, brightness(open)) << rgbaText(first) << " vs " << rgbaText(open);
  capture();
  const Rgba stillOpen = pixelAt(capture(), at.x, at.y);
  EXPECT_EQ(renderer().frameRecord.shadowMapKept, keeps);
  EXPECT_EQ(brightness(stillOpen), brightness(open));

  const Terrain settings = *ground.get<Terrain>();
  const Transform place = *ground.get<Transform>();
  scene->kill(ground);
  scene->flush();
  Obj hills = scene->spawn("Ground");
  hills.add(place);
  Terrain steeper = settings;
  steeper.frequency = 2.0f;
  hills.add(steeper);
  scene->flush();
  engine->execute("terrain");
  capture();
  EXPECT_FALSE(renderer().frameRecord.shadowMapKept) << "other heights draw the map again";
}

size_t liveBuffers(BufferManager& buffers) {
  size_t live = 0;
  for (uint32_t id = 0; id < buffers.bufferCount(); ++id) live += *buffers.getBuffer(id).buffer != vk::Buffer{};
  return live;
}

TEST_F(SceneDrawTest, RebuildingScenesKeepsWithinThePoolsAndFreesTheOldBuffers) {
  shadowSystems = {"terrain", "mesh"};
  geometrySystems = {"terrain", "mesh", "skybox", "ui-system"};
  DescriptorManager& descriptors = *renderer().descriptorManager;
  // The records of sets stay, freed or not (ids are never reused): those this test's
  // scenes add are counted.
  const auto terrainSets = [&] {
    size_t count = 0;
    for (const DescriptorSetState& set : descriptors.sets) count += set.layoutName == "layout:terrain";
    return count;
  };
  const size_t terrainSetsBefore = terrainSets();
  size_t setsAfterWarmUp = 0, buffersAfterWarmUp = 0;
  for (int round = 0; round < 25; ++round) {
    lightScene(glm::vec3(-0.2f, -1.0f, -0.3f));
    makeTerrain();
    makeCamera(glm::vec3(-10.0f, 20.0f, 8.0f), glm::vec3(-10.0f, 0.0f, -10.0f));
    element(UIElement::TOP_LEFT, glm::vec3(5.0f), glm::vec3(4.0f), UIElement::Box{glm::vec4(1.0f)});
    Obj text = scene->spawn("text");
    text.add(Transform{glm::vec3(20.0f), glm::quat(1, 0, 0, 0), glm::vec3(20.0f, 20.0f, 1.0f)});
    text.add(UIElement{UIElement::TOP_LEFT, UIElement::Text{"Score " + std::to_string(round), glm::vec4(1.0f)}, false});
    for (int i = 0; i < 3; ++i) frame();
    scene->killAll();
    if (round == 2) {
      setsAfterWarmUp = descriptors.setCount();
      buffersAfterWarmUp = liveBuffers(*renderer().bufferManager);
    }
  }
  EXPECT_EQ(descriptors.setCount(), setsAfterWarmUp) << "later scenes reuse the sets of earlier ones";
  EXPECT_LE(liveBuffers(*renderer().bufferManager), buffersAfterWarmUp);
  const size_t taken = terrainSets() - terrainSetsBefore;
  // A ground takes four sets (its own and its shadow pass's, one each per frame in flight);
  // a new ground takes new ones while its forerunner's are still in flight, and reuses them
  // from the next scene on: two grounds' sets in all, however many scenes.
  EXPECT_EQ(taken, 8u) << "the sets of \"pool:terrain\"";
}

// What the pools have given: sets and descriptors per type, of each pool that has given any.
std::vector<std::string> poolCounts(const DescriptorManager& descriptors) {
  std::vector<std::string> counts;
  for (const auto& [name, pool] : descriptors.pools) {
    std::string line = name + ": " + std::to_string(pool.sets) + " sets";
    for (const vk::DescriptorPoolSize& given : pool.given) {
      if (given.descriptorCount > 0)
        line += ", " + std::to_string(given.descriptorCount) + " " + vk::to_string(given.type);
    }
    if (pool.sets > 0 || line.find(',') != std::string::npos) counts.push_back(line);
  }
  std::sort(counts.begin(), counts.end());
  return counts;
}

// Systems that go without letting go of their entities (as each test's do) give every set
// they took back to its pool once no frame in flight reads it: a suite that makes them anew
// test after test does not drain the pools.
TEST_F(SceneDrawTest, ADestroyedSystemsSetsGoBackToTheirPools) {
  DescriptorManager& descriptors = *renderer().descriptorManager;
  const std::vector<std::string> names = {"terrain", "mesh", "skybox", "ui-system"};
  // Three frames that run the systems, or nothing.
  const auto run = [&](bool systems) {
    executeSystems = systems ? std::vector<std::string>{"terrain"} : std::vector<std::string>{};
    shadowSystems = systems ? std::vector<std::string>{"terrain", "mesh"} : std::vector<std::string>{};
    geometrySystems = systems ? names : std::vector<std::string>{};
    for (int i = 0; i < 3; ++i) frame();
  };
  run(false);  // what earlier tests' systems gave back is back
  const std::vector<std::string> before = poolCounts(descriptors);

  lightScene(glm::vec3(-0.2f, -1.0f, -0.3f));
  lightScene(glm::vec3(0.2f, -1.0f, -0.3f));  // the first lights and fog released, not freed
  makeTerrain();
  makeCamera(glm::vec3(-10.0f, 20.0f, 8.0f), glm::vec3(-10.0f, 0.0f, -10.0f));
  element(UIElement::TOP_LEFT, glm::vec3(5.0f), glm::vec3(4.0f), UIElement::Box{glm::vec4(1.0f)});
  run(true);
  ASSERT_NE(poolCounts(descriptors), before);

  for (const std::string& name : names) engine->systems.erase(name);
  terrain.reset();
  mesh.reset();
  skybox.reset();
  ui.reset();
  run(false);
  EXPECT_EQ(poolCounts(descriptors), before);
}

}  // namespace
