#version 450
// Static meshes into the shadow map: position and the instance's model matrix.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec4 inModel0;
layout(location = 2) in vec4 inModel1;
layout(location = 3) in vec4 inModel2;
layout(location = 4) in vec4 inModel3;

layout(push_constant) uniform Push { mat4 lightSpace; } push;

void main() {
  mat4 model = mat4(inModel0, inModel1, inModel2, inModel3);
  gl_Position = push.lightSpace * model * vec4(inPosition, 1.0);
}
