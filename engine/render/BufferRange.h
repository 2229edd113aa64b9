// A range of bytes of one buffer of the BufferManager, named by the buffer's id.
#pragma once

#include <cstdint>

struct BufferRange {
  uint32_t bufferId = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};
