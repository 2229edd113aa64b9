#include "engine/core/ProcessMemory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>

#include <climits>
#endif

bool keepFreedMemory() {
#if defined(__GLIBC__)
  // 32 MiB is the largest threshold the library takes on a 64-bit system (half a thread
  // heap's size); setting it also stops the library from moving it by itself.
  constexpr int kLargestHeapBlock = 32 * 1024 * 1024;
  const bool mapped = mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1;
  return mapped && trimmed;
#else
  return false;
#endif
}
