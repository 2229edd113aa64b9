#version 450
// Terrain patches: instance k is chunk slot k. The patch corner (location 0, the only input,
// so that the shadow pipeline's position-only stream serves as well) is moved to the slot's
// grid coordinate, in units of one chunk.
layout(location = 0) in vec3 inPosition;

layout(std430, set = 0, binding = 3) readonly buffer Chunks { vec2 coords[]; } chunks;

layout(location = 0) out vec2 gridPosition;
layout(location = 1) out vec2 cell;
layout(location = 2) flat out int slot;

void main() {
  vec2 coord = chunks.coords[gl_InstanceIndex];
  gridPosition = coord + inPosition.xz;
  cell = inPosition.xz + 0.5;
  slot = gl_InstanceIndex;
  gl_Position = vec4(gridPosition.x, 0.0, gridPosition.y, 1.0);
}
