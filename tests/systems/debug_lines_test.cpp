// The physics debug lines when their shaders are not in the assets folder: this binary runs
// from a folder of its own, which holds the marker of the upward file search and a copy of the
// project's shaders without "debug_lines.vert" and "debug_lines.frag".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/systems/DrawHarness.h"

namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class DebugLinesTest : public DrawTest {
 protected:
  static void SetUpTestSuite() {
    const char* source = std::getenv("ORBEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path root = getExecutableDir();
    fs::remove_all(root / "assets");
    fs::create_directories(root / "assets" / "shaders");
    fs::copy(fs::path(source) / "assets" / "shaders", root / "assets" / "shaders", fs::copy_options::recursive);
    fs::remove(root / "assets" / "shaders" / "debug_lines.vert");
    fs::remove(root / "assets" / "shaders" / "debug_lines.frag");
    std::ofstream(root / "CMakeLists.txt") << "# marker for the upward file search in tests\n";
    DrawTest::SetUpTestSuite();
  }
};

// With the lines shown in every frame, the shaders are looked for once and their absence said
// once; nothing is drawn for them, and the frames go on cleanly.
TEST_F(DebugLinesTest, MissingShadersAreTriedOnceSaidOnceAndNothingIsDrawn) {
  makeCamera(glm::vec3(0.0f, 3.0f, 8.0f), glm::vec3(0.0f));
  geometrySystems = {"mesh", "physics"};
  Obj box = scene->spawn("box");
  box.add(Transform{glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f)});
  box.add(Body{1.0f, DirectCollider{BoxCollider{glm::vec3(4.0f)}}});
  scene->flush();
  engine->deltaTime = 0.0;
  engine->execute("physics");
  ASSERT_FALSE(physics->cache.at(box.id).vertices.empty());

  testing::internal::CaptureStdout();
  size_t lit = 0;
  for (int i = 0; i < 5; ++i) {
    const FrameCapture& shot = capture();
    for (size_t p = 0; p < shot.pixels.size(); p += 4) lit += shot.pixels[p] + shot.pixels[p + 1] > 0;
    EXPECT_EQ(renderer().drawStats.drawCalls, 0u) << "frame " << i;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(out, "Debug line shaders missing: debug lines are not drawn\n"), 1u) << out;
  EXPECT_EQ(count(out, "loading shader debug_lines.vert"), 1u) << out;
  EXPECT_EQ(count(out, "loading shader debug_lines.frag"), 0u) << out;
  EXPECT_EQ(lit, 0u);
  EXPECT_FALSE(renderer().pipelineManager->has("pipeline:debug_lines"));
}

}  // namespace
