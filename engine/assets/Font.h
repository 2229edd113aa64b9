// Font: a TrueType font baked once, at load, into a 512 x 512 single-channel atlas of the
// characters 32 to 125 at a pixel height of 64 (stb_truetype's simple baking interface). The
// atlas becomes the Texture "<font name>:texture" (R8_UNORM, one mip level), counted once per
// font load and released when the font unloads.
//
// getQuads(text, scaled): one quad per byte of `text`; bytes outside 32..125 (and glyphs the
// bake could not place) give an all-zero quad and do not move the pen; the pen starts at
// (0, 0), advances in x only, with y growing downwards from the baseline. With `scaled` the
// screen corners are divided by the pixel height; atlas coordinates never are.
//
// A file that cannot be read, is empty, or is not a font whose table directory lies within the
// file fails with "Failed to init font." and makes no atlas. A failing atlas texture leaves
// `atlas` empty while the font load still succeeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <stb/stb_truetype.h>

#include "engine/assets/Asset.h"
#include "engine/assets/AssetHandle.h"

class Texture;

class Font : public Asset {
 public:
  static constexpr int firstChar = 32;
  static constexpr int charCount = 94;

  Font(const std::string& name, const std::string& path);
  ~Font() override;

  bool doLoad() override;
  bool doUnload() override;

  std::vector<stbtt_aligned_quad> getQuads(const std::string& text, bool scaled) const;

  // Whether the bytes hold a TrueType table directory, and the tables that the baker reads,
  // inside their own length.
  static bool plausibleFont(const std::vector<char>& bytes);

  std::string path;
  uint32_t pixelHeight = 64;
  std::vector<char> fontData;
  uint32_t atlasWidth = 512;
  uint32_t atlasHeight = 512;
  std::array<stbtt_bakedchar, charCount> bakedChars{};
  int bakedCount = 0;  // leading characters the bake placed
  std::vector<unsigned char> atlasPixels;
  AssetHandle<Texture> atlas;
};
