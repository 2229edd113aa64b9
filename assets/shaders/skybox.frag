#version 450
// The cube map seen along the view direction. fogAlpha is the sky's cover: 1 shows the sky
// whole, 0 leaves the fog-coloured clear colour behind it.
layout(location = 0) in vec3 direction;
layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform samplerCube sky;

layout(push_constant) uniform Push {
  mat4 inverseViewProjection;
  float fogAlpha;
} push;

void main() {
  outColor = vec4(texture(sky, normalize(direction)).rgb, clamp(push.fogAlpha, 0.0, 1.0));
}
