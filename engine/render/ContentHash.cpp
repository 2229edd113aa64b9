/*
 * Hands the whole run to the library in one stateless call.
 */
#include "engine/render/ContentHash.h"

#include <xxhash.h>

uint64_t contentHash(const void* bytes, size_t size) { return XXH64(bytes, size, 0); }
