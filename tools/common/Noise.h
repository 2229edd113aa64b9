// Deterministic noise for the content generators: the same inputs give the same values on
// every run, so regenerated content matches the committed files.
#pragma once

#include <cstdint>

#include <glm/glm.hpp>

// Smooth 3D value noise in about [-1, 1]; `seed` picks an independent field.
float valueNoise(glm::vec3 p, uint32_t seed);
// Sum of `octaves` noise layers, each of double frequency and half amplitude, in about [-1, 1].
float fractalNoise(glm::vec3 p, uint32_t seed, int octaves);
// A well-mixed 32-bit hash of three integers and a seed.
uint32_t hash3(int x, int y, int z, uint32_t seed);
