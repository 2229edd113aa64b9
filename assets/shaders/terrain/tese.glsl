#version 450
// Terrain surface: the patch point raised by the chunk's heights, in world space, with the
// normal of the height field (differences one sample step to each side, within the chunk).
layout(quads, equal_spacing, ccw) in;

layout(set = 0, binding = 1) uniform TerrainBlock {
  mat4 model;
  vec2 samples;
  vec4 color;
} terrain;

layout(std430, set = 0, binding = 2) readonly buffer Heights { float h[]; } heights;

layout(location = 0) in vec2 gridPosition[];
layout(location = 1) in vec2 cell[];
layout(location = 2) flat in int slot[];

// The chunk's samples interpolated as the height queries do: the cell is split along its
// diagonal from (ix, iz) to (ix + 1, iz + 1).
float heightAt(int k, vec2 f) {
  int sx = int(terrain.samples.x);
  int sz = int(terrain.samples.y);
  float fx = clamp(f.x, 0.0, 1.0) * float(sx - 1);
  float fz = clamp(f.y, 0.0, 1.0) * float(sz - 1);
  int ix = clamp(int(floor(fx)), 0, sx - 1);
  int iz = clamp(int(floor(fz)), 0, sz - 1);
  int ix1 = min(ix + 1, sx - 1);
  int iz1 = min(iz + 1, sz - 1);
  int base = k * sx * sz;
  float h00 = heights.h[base + ix + iz * sx];
  float h10 = heights.h[base + ix1 + iz * sx];
  float h01 = heights.h[base + ix + iz1 * sx];
  float h11 = heights.h[base + ix1 + iz1 * sx];
  float dx = fx - float(ix);
  float dz = fz - float(iz);
  return dx > dz ? h00 + (h10 - h00) * dx + (h11 - h10) * dz : h00 + (h01 - h00) * dz + (h11 - h01) * dx;
}

vec2 patchMix(vec2 corners[4]) {
  vec2 u = gl_TessCoord.xy;
  return mix(mix(corners[0], corners[1], u.x), mix(corners[3], corners[2], u.x), u.y);
}

// The terrain-local point of the patch at the tessellation coordinate (x, z in chunk units,
// y the raw height) and its cell fraction.
void localPoint(out vec3 local, out vec2 f) {
  vec2 g[4] = vec2[](gridPosition[0], gridPosition[1], gridPosition[2], gridPosition[3]);
  vec2 c[4] = vec2[](cell[0], cell[1], cell[2], cell[3]);
  vec2 p = patchMix(g);
  f = patchMix(c);
  local = vec3(p.x, heightAt(slot[0], f), p.y);
}

layout(set = 0, binding = 0) uniform Globals {
  mat4 view;
  mat4 projection;
  vec4 cameraPosition;
} globals;

// Only what varies over a triangle is handed on: a software rasterizer sets up every output
// of every triangle on one thread, so the light-space position, the shadow direction and the
// colour are derived or read by the fragment stage instead.
layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;

vec3 worldAt(vec2 grid, vec2 f) {
  return (terrain.model * vec4(grid.x, heightAt(slot[0], f), grid.y, 1.0)).xyz;
}

void main() {
  vec3 local;
  vec2 f;
  localPoint(local, f);
  vec2 grid = local.xz;
  vec2 e = 1.0 / max(terrain.samples - 1.0, vec2(1.0));
  vec2 fl = vec2(max(f.x - e.x, 0.0), f.y), fr = vec2(min(f.x + e.x, 1.0), f.y);
  vec2 fd = vec2(f.x, max(f.y - e.y, 0.0)), fu = vec2(f.x, min(f.y + e.y, 1.0));
  vec3 l = worldAt(grid + (fl - f), fl), r = worldAt(grid + (fr - f), fr);
  vec3 d = worldAt(grid + (fd - f), fd), u = worldAt(grid + (fu - f), fu);
  vec4 world = terrain.model * vec4(local, 1.0);
  worldPosition = world.xyz;
  worldNormal = normalize(cross(u - d, r - l));
  gl_Position = globals.projection * globals.view * world;
}
