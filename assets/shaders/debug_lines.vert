#version 450
// Physics debug lines: world positions with a colour per vertex.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inColor;

layout(set = 0, binding = 0) uniform Globals {
  mat4 view;
  mat4 projection;
  vec4 cameraPosition;
} globals;

layout(push_constant) uniform Push { mat4 model; } push;

layout(location = 0) out vec3 color;

void main() {
  color = inColor;
  gl_Position = globals.projection * globals.view * push.model * vec4(inPosition, 1.0);
}
