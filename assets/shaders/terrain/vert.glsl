#version 450
// Terrain patches: instance k draws the chunk slot the order names in its place k (the
// nearest chunks first). The patch corner (location 0, the only input,
// so that the shadow pipeline's position-only stream serves as well) is moved to the slot's
// grid coordinate, in units of one chunk.
layout(location = 0) in vec3 inPosition;

layout(std430, set = 0, binding = 3) readonly buffer Chunks { vec2 coords[]; } chunks;
layout(set = 0, binding = 4) uniform Order { uvec4 slots[25]; } order;

layout(location = 0) out vec2 gridPosition;
layout(location = 1) out vec2 cell;
layout(location = 2) flat out int slot;

void main() {
  int chunk = int(order.slots[gl_InstanceIndex / 4][gl_InstanceIndex % 4]);
  vec2 coord = chunks.coords[chunk];
  gridPosition = coord + inPosition.xz;
  cell = inPosition.xz + 0.5;
  slot = chunk;
  gl_Position = vec4(gridPosition.x, 0.0, gridPosition.y, 1.0);
}
