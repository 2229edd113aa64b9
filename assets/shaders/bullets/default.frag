#version 450
// Projectiles glow: a hot core colour, brighter where the surface faces the camera.
layout(location = 0) in vec3 worldPosition;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec2 texCoord;

layout(set = 0, binding = 0) uniform Globals {
  mat4 view;
  mat4 projection;
  vec4 cameraPosition;
} globals;

layout(location = 0) out vec4 outColor;

void main() {
  vec3 toCamera = normalize(globals.cameraPosition.xyz - worldPosition);
  float facing = clamp(abs(dot(normalize(worldNormal), toCamera)), 0.0, 1.0);
  vec3 rim = vec3(1.0, 0.35, 0.05);
  vec3 core = vec3(1.0, 0.95, 0.6);
  outColor = vec4(mix(rim, core, facing), 1.0);
}
