/*
 * Keeps a picture as one row-major float array and converts it to 8-bit PNG only on saving.
 */
#include "tools/textures/Image.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include <stb_image_write.h>

Image::Image(int width, int height) : w(width), h(height), pixels(static_cast<size_t>(width) * height, glm::vec4(0.0f)) {}

// No bounds check: x and y must lie inside the picture.
void Image::set(int x, int y, glm::vec4 rgba) { pixels[static_cast<size_t>(y) * w + x] = rgba; }

glm::vec4 Image::get(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }

bool Image::writePng(const std::string& path, bool alpha) const {
  int channels = alpha ? 4 : 3;
  std::vector<uint8_t> bytes;
  bytes.reserve(pixels.size() * channels);
  // Clamping first keeps each rounded value within a byte; 0.5 becomes 127.5, stored as 128.
  for (const glm::vec4& p : pixels)
    for (int c = 0; c < channels; ++c)
      bytes.push_back(static_cast<uint8_t>(std::lround(glm::clamp(p[c], 0.0f, 1.0f) * 255.0f)));
  // A library-wide global, so it stays set for later writes.
  stbi_write_png_compression_level = 9;
  if (!stbi_write_png(path.c_str(), w, h, channels, bytes.data(), w * channels)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s\n", path.c_str());
  return true;
}
