#version 450
// The sky: two triangles over the whole frame at the far plane; each corner's direction is
// the corner carried back through the camera's rotation-only view-projection.
layout(push_constant) uniform Push {
  mat4 inverseViewProjection;
  float fogAlpha;
} push;

layout(location = 0) out vec3 direction;

const vec2 corners[6] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                               vec2(1.0, 1.0), vec2(-1.0, 1.0), vec2(-1.0, -1.0));

void main() {
  vec2 c = corners[gl_VertexIndex % 6];
  vec4 far = push.inverseViewProjection * vec4(c, 1.0, 1.0);
  direction = far.xyz / far.w;
  gl_Position = vec4(c, 1.0, 1.0);
}
