#version 450
// Tessellation of a terrain patch for the shadow map: one vertex per sample. A patch that lies
// wholly outside the light's box is not tessellated at all.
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

layout(push_constant) uniform Push {
  mat4 lightSpace;
  mat4 model;
} push;

layout(location = 0) in vec2 gridPosition[];
layout(location = 1) in vec2 cell[];
layout(location = 2) flat in int slot[];

layout(location = 0) out vec2 outGridPosition[];
layout(location = 1) out vec2 outCell[];
layout(location = 2) flat out int outSlot[];

layout(std430, set = 0, binding = 2) readonly buffer Heights { float h[]; } heights;

// True when the patch's box (its corners' span and the range of the chunk's heights, a little
// wider for rounding) lies wholly outside one plane of the clip volume of `toClip`, so that
// none of its surface can be drawn.
bool outsideView(mat4 toClip) {
  int sx = int(terrain.samples.x);
  int sz = int(terrain.samples.y);
  int count = max(sx, 1) * max(sz, 1);
  int base = slot[0] * count;
  float low = heights.h[base], high = low;
  for (int i = 1; i < count; ++i) {
    float v = heights.h[base + i];
    low = min(low, v);
    high = max(high, v);
  }
  float pad = 1.0e-3 * (high - low) + 1.0e-3;
  low -= pad;
  high += pad;
  vec2 lo = min(min(gridPosition[0], gridPosition[1]), min(gridPosition[2], gridPosition[3])) - 1.0e-3;
  vec2 hi = max(max(gridPosition[0], gridPosition[1]), max(gridPosition[2], gridPosition[3])) + 1.0e-3;
  ivec4 outsideXY = ivec4(0);  // corners beyond each side plane
  ivec2 outsideZ = ivec2(0);   // corners before the near and beyond the far plane
  for (int k = 0; k < 8; ++k) {
    vec3 corner = vec3((k & 1) != 0 ? hi.x : lo.x, (k & 2) != 0 ? high : low, (k & 4) != 0 ? hi.y : lo.y);
    vec4 c = toClip * vec4(corner, 1.0);
    outsideXY += ivec4(bvec4(c.x < -c.w, c.x > c.w, c.y < -c.w, c.y > c.w));
    outsideZ += ivec2(bvec2(c.z < 0.0, c.z > c.w));
  }
  return any(equal(outsideXY, ivec4(8))) || any(equal(outsideZ, ivec2(8)));
}

// Slots that no chunk has filled hold a coordinate far outside any grid.
bool unfilled() { return abs(gridPosition[0].x) > 1.0e20 || abs(gridPosition[0].y) > 1.0e20; }

void main() {
  outGridPosition[gl_InvocationID] = gridPosition[gl_InvocationID];
  outCell[gl_InvocationID] = cell[gl_InvocationID];
  outSlot[gl_InvocationID] = slot[gl_InvocationID];
  if (gl_InvocationID == 0) {
    bool dropped = unfilled() || outsideView(push.lightSpace * push.model);
    float cellsX = dropped ? 0.0 : min(max(terrain.samples.x - 1.0, 1.0), float(gl_MaxTessGenLevel));
    float cellsZ = dropped ? 0.0 : min(max(terrain.samples.y - 1.0, 1.0), float(gl_MaxTessGenLevel));
    gl_TessLevelOuter[0] = cellsZ;
    gl_TessLevelOuter[1] = cellsX;
    gl_TessLevelOuter[2] = cellsZ;
    gl_TessLevelOuter[3] = cellsX;
    gl_TessLevelInner[0] = cellsX;
    gl_TessLevelInner[1] = cellsZ;
  }
}
