#version 450
// Interface elements: the pushed matrix places the quad or text mesh in pixels; colour and
// the two kind flags go on to the fragment stage.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexCoord;

layout(push_constant) uniform Push {
  mat4 mvp;
  vec4 color;
  float imageFlag;
  float textFlag;
} push;

layout(location = 0) out vec2 texCoord;
layout(location = 1) flat out vec4 color;
layout(location = 2) flat out vec2 flags;

void main() {
  texCoord = inTexCoord;
  color = push.color;
  flags = vec2(push.imageFlag, push.textFlag);
  gl_Position = push.mvp * vec4(inPosition, 1.0);
}
