/*
 * Loads a system TrueType font through an asset manager that has no renderer and checks what
 * remains on the CPU: the baked glyph table, the atlas pixels and the quads laid out from them.
 * The fixture copies the font into the test's own assets tree, loads it with standard output
 * captured, and leaves the font and the captured text for the tests to inspect. A second group
 * feeds damaged or absent files to the same load call and expects an empty handle or a fixed
 * message.
 */
#include "engine/assets/Font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Texture.h"
#include "tests/assets/AssetTree.h"

namespace {

const char* const fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A path that cannot be opened gives an empty string, not an error, so a machine without the font
// fails later, at the fixture's null check.
std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool zero(const stbtt_aligned_quad& q) {
  return q.x0 == 0 && q.y0 == 0 && q.x1 == 0 && q.y1 == 0 && q.s0 == 0 && q.t0 == 0 && q.s1 == 0 && q.t1 == 0;
}

// The CPU side of fonts: without a renderer the atlas texture cannot be made, which leaves
// `atlas` empty while the font itself loads (the GPU tests cover the atlas).
class FontBake : public AssetTree {
 protected:
  void SetUp() override {
    AssetTree::SetUp();
    path = write("assets/fonts/Sans.ttf", readFile(fontFile));
    testing::internal::CaptureStdout();
    handle = manager.load<Font>("Sans", path);
    output = testing::internal::GetCapturedStdout();
    font = manager.get<Font>("Sans");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use `font`
    // without checking it again.
    ASSERT_NE(font, nullptr) << output;
  }
  void TearDown() override {
    manager.unloadAll();
    AssetTree::TearDown();
  }
  AssetManager manager{nullptr};
  AssetHandle<Font> handle;
  std::string path;
  std::string output;
  Font* font = nullptr;
};

TEST_F(FontBake, BakesAllGlyphsIntoTheAtlas) {
  // Codes 32 to 125 make 94 glyphs, stored at code minus 32: the space is at 0 and '}' at 93. The
  // loop starts at 33 because a space has no ink to measure.
  EXPECT_EQ(font->bakedCount, 94);
  EXPECT_EQ(font->atlasPixels.size(), 512u * 512u);
  for (int c = 33; c <= 125; ++c) {
    const stbtt_bakedchar& g = font->bakedChars[c - 32];
    EXPECT_GT(g.x1, g.x0) << char(c);
    EXPECT_GT(g.xadvance, 0.0f) << char(c);
  }
  size_t covered = 0;
  for (unsigned char p : font->atlasPixels) covered += p != 0;
  EXPECT_GT(covered, 10000u);
  EXPECT_EQ(font->atlasPixels[0], 0);  // the bake starts at texel (1, 1)
  EXPECT_TRUE(font->atlas.name.empty());
  EXPECT_NE(output.find("failed to load texture image"), std::string::npos) << output;
}

TEST_F(FontBake, QuadsOfEdgeCases) {
  EXPECT_TRUE(font->getQuads("", false).empty());

  const stbtt_bakedchar& A = font->bakedChars['A' - 32];
  const stbtt_bakedchar& B = font->bakedChars['B' - 32];
  // '~' is code 126, one past the baked range. It still takes a place in the result, so quad i
  // belongs to byte i of the text.
  auto q = font->getQuads("A~B", false);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_TRUE(zero(q[1]));
  EXPECT_EQ(q[0].x0, std::floor(A.xoff + 0.5f));
  EXPECT_EQ(q[0].x1 - q[0].x0, float(A.x1 - A.x0));
  EXPECT_EQ(q[0].y0, std::floor(A.yoff + 0.5f));
  // Pen and offset are added before rounding. With an advance of 10.3 and an offset of 0.4 the
  // quad starts at floor(11.2) = 11, while rounding each part first would give 10.
  EXPECT_EQ(q[2].x0, std::floor(A.xadvance + B.xoff + 0.5f));
  EXPECT_FLOAT_EQ(q[0].s0, A.x0 / 512.0f);
  EXPECT_FLOAT_EQ(q[0].t1, A.y1 / 512.0f);

  // Tab, line feed and the bytes of "é" give zero quads and do not move the pen.
  auto skipped = font->getQuads("A\t\n\xc3\xa9" "B", false);
  // Six bytes give six quads, since "é" is two bytes in UTF-8. The literal is split before B,
  // which would otherwise be read as another hex digit of the escape.
  ASSERT_EQ(skipped.size(), 6u);
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(zero(skipped[i])) << i;
  EXPECT_EQ(skipped[5].x0, q[2].x0);

  const stbtt_bakedchar& space = font->bakedChars[0];
  auto s = font->getQuads(" B", false);
  EXPECT_EQ(s[0].x0, s[0].x1);
  EXPECT_EQ(s[0].y0, s[0].y1);
  EXPECT_EQ(s[1].x0, std::floor(space.xadvance + B.xoff + 0.5f));

  // Scaling divides the positions by 64 and leaves the texture coordinates alone, as they are
  // already fractions of the atlas.
  auto scaled = font->getQuads("A~B", true);
  for (size_t i = 0; i < q.size(); ++i) {
    EXPECT_FLOAT_EQ(scaled[i].x0, q[i].x0 / 64.0f);
    EXPECT_FLOAT_EQ(scaled[i].y1, q[i].y1 / 64.0f);
    EXPECT_EQ(scaled[i].s0, q[i].s0);
    EXPECT_EQ(scaled[i].t1, q[i].t1);
  }
}

using FontFiles = AssetTree;

TEST_F(FontFiles, EmptyShortAndForeignFilesFailToInit) {
  const std::string real = readFile(fontFile);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A TrueType file opens with a 12-byte header and 16-byte table records: 11 bytes stop inside
  // the header, 60 bytes hold three records and no table data.
  const Case cases[] = {
      {"empty", ""},
      {"short", real.substr(0, 11)},
      {"directory only", real.substr(0, 12 + 16 * 3)},
      {"truncated", real.substr(0, real.size() / 3)},
      {"png", "\x89PNG\r\n\x1a\n0000000000000000000000"},
  };
  for (const Case& c : cases) {
    const std::string path = write("assets/fonts/bad.ttf", c.bytes);
    AssetManager manager(nullptr);
    testing::internal::CaptureStdout();
    auto handle = manager.load<Font>("bad", path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to init font.\n") << c.what;
    EXPECT_TRUE(handle.name.empty()) << c.what;
    EXPECT_FALSE(manager.has<Font>("bad"));
    EXPECT_FALSE(manager.has<Texture>("bad:texture"));
  }
  AssetManager manager(nullptr);
  testing::internal::CaptureStdout();
  manager.load<Font>("none", (root / "assets/fonts/none.ttf").string());
  // A missing file reports the read error first and then the same init failure as an empty one.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error reading file for resource '" +
                                                        (root / "assets/fonts/none.ttf").string() +
                                                        "'\nFailed to init font.\n");
}

}  // namespace
