// An RGBA picture of floats in 0 to 1 that the texture generator paints and saves as PNG.
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>

class Image {
 public:
  Image(int width, int height);

  void set(int x, int y, glm::vec4 rgba);
  glm::vec4 get(int x, int y) const;
  int width() const { return w; }
  int height() const { return h; }

  // Writes 8-bit RGBA (or RGB without `alpha`), rows top first, at the highest compression.
  bool writePng(const std::string& path, bool alpha = true) const;

 private:
  int w, h;
  std::vector<glm::vec4> pixels;
};
