// A 64-bit hash of a run of bytes, for telling contents apart without keeping them: equal
// bytes always hash equal, wherever they are kept; different bytes hash equal only by chance
// (about 2^-64 for any two given runs). The hash is xxHash's XXH64 with seed 0 (the
// library's own, linked on Linux and compiled in on Windows). Pure: no device.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t contentHash(const void* bytes, size_t size);
