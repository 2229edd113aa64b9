/*
 * Turns lattice points into repeatable pseudo-random values and blends them into smooth noise. A
 * point's cell gives eight corners, whose hashes become values that are interpolated along x, y
 * and z; fractalNoise sums such layers. Nothing is stored between calls.
 */
#include "tools/common/Noise.h"

#include <cmath>

uint32_t hash3(int x, int y, int z, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B1u;
  h ^= static_cast<uint32_t>(x) * 0x85EBCA77u;
  h = (h << 13) | (h >> 19);
  h ^= static_cast<uint32_t>(y) * 0xC2B2AE3Du;
  h = (h << 17) | (h >> 15);
  h ^= static_cast<uint32_t>(z) * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

namespace {

float lattice(int x, int y, int z, uint32_t seed) {
  // The low 24 bits map 0 to -1 and the largest value to 1.
  return static_cast<float>(hash3(x, y, z, seed) & 0xFFFFFFu) / 8388607.5f - 1.0f;
}

float fade(float t) { return t * t * (3.0f - 2.0f * t); }

}  // namespace

float valueNoise(glm::vec3 p, uint32_t seed) {
  // Floor keeps cells continuous below zero: -0.25 lies in cell -1 at 0.75.
  glm::vec3 f = glm::floor(p);
  int x = static_cast<int>(f.x), y = static_cast<int>(f.y), z = static_cast<int>(f.z);
  glm::vec3 t = p - f;
  float u = fade(t.x), v = fade(t.y), w = fade(t.z);
  auto l = [&](int dx, int dy, int dz) { return lattice(x + dx, y + dy, z + dz, seed); };
  float x00 = l(0, 0, 0) + (l(1, 0, 0) - l(0, 0, 0)) * u;
  float x10 = l(0, 1, 0) + (l(1, 1, 0) - l(0, 1, 0)) * u;
  float x01 = l(0, 0, 1) + (l(1, 0, 1) - l(0, 0, 1)) * u;
  float x11 = l(0, 1, 1) + (l(1, 1, 1) - l(0, 1, 1)) * u;
  float y0 = x00 + (x10 - x00) * v;
  float y1 = x01 + (x11 - x01) * v;
  return y0 + (y1 - y0) * w;
}

float fractalNoise(glm::vec3 p, uint32_t seed, int octaves) {
  float sum = 0.0f, amplitude = 1.0f, norm = 0.0f;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * valueNoise(p, seed + static_cast<uint32_t>(i) * 101u);
    norm += amplitude;
    amplitude *= 0.5f;
    p *= 2.0f;
  }
  // Dividing by the summed amplitudes, 1.75 for three octaves, keeps the range; `octaves` must be
  // at least 1.
  return sum / norm;
}

