/*
 * Checks a TrueType file's table directory, bakes its characters into a one-channel atlas and lays
 * out text from the result. Loading fills the baked character data that getQuads() later reads,
 * and hands the atlas pixels to the asset manager as a texture. That texture's name is derived
 * from the font's, and unloading releases it by the same name.
 */
#include "engine/assets/Font.h"

#include <cstdio>
#include <cstring>

#include "engine/assets/AssetManager.h"
#include "engine/assets/FileProvider.h"
#include "engine/assets/Texture.h"

namespace {

// TrueType stores numbers with the high byte first, so they are assembled byte by byte: 00 01 00
// 00 gives 0x00010000 on any machine.
uint32_t readU32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t readU16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

Font::Font(const std::string& name, const std::string& path) : Asset(name), path(path) {}

Font::~Font() = default;

// stb_truetype does not check offsets against the length of the data, so this has to run before it
// is given the bytes.
bool Font::plausibleFont(const std::vector<char>& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  if (size < 12) return false;
  const uint32_t tag = readU32(data);
  if (tag != 0x00010000u && tag != 0x74727565u /* "true" */) return false;
  const size_t tables = readU16(data + 4);
  // The directory is a 12-byte header and 16 bytes per table: 10 tables need at least 172 bytes.
  if (size < 12 + 16 * tables) return false;
  // Minimum lengths of the tables that the baker reads at fixed offsets.
  struct Required {
    const char* tag;
    uint32_t minimum;
  };
  const Required required[] = {{"cmap", 4}, {"head", 54}, {"hhea", 36}, {"hmtx", 4},
                               {"loca", 2}, {"glyf", 0},  {"maxp", 6}};
  int found = 0;
  for (size_t i = 0; i < tables; ++i) {
    const unsigned char* record = data + 12 + 16 * i;
    const uint64_t offset = readU32(record + 8);
    const uint64_t length = readU32(record + 12);
    // Both values were widened to 64 bits, so the sum of two 32-bit numbers cannot wrap round and
    // pass as small.
    if (offset + length > size) return false;
    for (const Required& r : required) {
      if (std::memcmp(record, r.tag, 4) == 0) {
        if (length < r.minimum) return false;
        ++found;
      }
    }
  }
  return found >= static_cast<int>(sizeof required / sizeof required[0]);
}

bool Font::doLoad() {
  fontData = providers::file::load(path);
  stbtt_fontinfo info;
  if (!plausibleFont(fontData) ||
      !stbtt_InitFont(&info, reinterpret_cast<const unsigned char*>(fontData.data()), 0)) {
    std::printf("Failed to init font.\n");
    return false;
  }
  atlasPixels.assign(static_cast<size_t>(atlasWidth) * atlasHeight, 0);
  bakedChars = {};
  // A positive result is the first unused atlas row and means that all characters fitted. A result
  // of -80 makes bakedCount 80, and 0 leaves it at 0.
  const int result = stbtt_BakeFontBitmap(reinterpret_cast<const unsigned char*>(fontData.data()), 0,
                                          static_cast<float>(pixelHeight), atlasPixels.data(),
                                          static_cast<int>(atlasWidth), static_cast<int>(atlasHeight), firstChar,
                                          charCount, bakedChars.data());
  // A negative result is the number of characters that fitted.
  bakedCount = result > 0 ? charCount : -result;
  Texture::ImageData image;
  image.pixels = atlasPixels.data();
  image.width = static_cast<int32_t>(atlasWidth);
  image.height = static_cast<int32_t>(atlasHeight);
  image.format = vk::Format::eR8Unorm;
  image.mipLevels = 1;
  atlas = manager->load<Texture>(name + ":texture", image);
  return true;
}

bool Font::doUnload() {
  manager->unload<Texture>(name + ":texture");
  return true;
}

std::vector<stbtt_aligned_quad> Font::getQuads(const std::string& text, bool scaled) const {
  std::vector<stbtt_aligned_quad> quads(text.size(), stbtt_aligned_quad{});
  float x = 0.0f;
  float y = 0.0f;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast fixes the sign on every platform: bytes from 128 up become negative and are
    // skipped. 'A' (65) gives index 33; '~' (126) gives 94, one past the last character.
    const int index = static_cast<int>(static_cast<signed char>(text[i])) - firstChar;
    if (index < 0 || index >= charCount || index >= bakedCount) continue;
    // Moves x on by the glyph's advance, so the calls must follow the order of the text.
    stbtt_GetBakedQuad(bakedChars.data(), static_cast<int>(atlasWidth), static_cast<int>(atlasHeight), index, &x, &y,
                       &quads[i], 1);
    if (scaled) {
      // Only the stored corners are scaled, while the pen stays in pixels for the next glyph. At a
      // height of 64, a corner at 32 becomes 0.5.
      const float h = static_cast<float>(pixelHeight);
      quads[i].x0 /= h;
      quads[i].y0 /= h;
      quads[i].x1 /= h;
      quads[i].y1 /= h;
    }
  }
  return quads;
}
