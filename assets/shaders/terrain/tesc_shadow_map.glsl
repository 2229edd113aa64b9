#version 450
// Tessellation of a terrain patch for the shadow map: one vertex per sample.
layout(vertices = 4) out;

layout(set = 0, binding = 0) uniform Globals {
  mat4 view;
  mat4 projection;
  vec4 cameraPosition;
} globals;

layout(set = 0, binding = 1) uniform TerrainBlock {
  mat4 model;
  vec2 samples;
  vec4 color;
} terrain;

layout(location = 0) in vec2 gridPosition[];
layout(location = 1) in vec2 cell[];
layout(location = 2) flat in int slot[];

layout(location = 0) out vec2 outGridPosition[];
layout(location = 1) out vec2 outCell[];
layout(location = 2) flat out int outSlot[];

// Slots that no chunk has filled hold a coordinate far outside any grid.
bool unfilled() { return abs(gridPosition[0].x) > 1.0e20 || abs(gridPosition[0].y) > 1.0e20; }

void main() {
  outGridPosition[gl_InvocationID] = gridPosition[gl_InvocationID];
  outCell[gl_InvocationID] = cell[gl_InvocationID];
  outSlot[gl_InvocationID] = slot[gl_InvocationID];
  if (gl_InvocationID == 0) {
    float cellsX = unfilled() ? 0.0 : min(max(terrain.samples.x - 1.0, 1.0), float(gl_MaxTessGenLevel));
    float cellsZ = unfilled() ? 0.0 : min(max(terrain.samples.y - 1.0, 1.0), float(gl_MaxTessGenLevel));
    gl_TessLevelOuter[0] = cellsZ;
    gl_TessLevelOuter[1] = cellsX;
    gl_TessLevelOuter[2] = cellsZ;
    gl_TessLevelOuter[3] = cellsX;
    gl_TessLevelInner[0] = cellsX;
    gl_TessLevelInner[1] = cellsZ;
  }
}
