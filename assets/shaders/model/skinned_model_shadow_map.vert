#version 450
// Skinned meshes into the shadow map. As in the geometry pass, the joint matrices are in
// world space already.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in uvec4 inJoints;
layout(location = 2) in vec4 inWeights;

layout(std430, set = 0, binding = 0) readonly buffer Joints { mat4 joints[]; } skin;

layout(push_constant) uniform Push { mat4 lightSpace; } push;

void main() {
  int count = skin.joints.length();
  mat4 m = mat4(0.0);
  for (int i = 0; i < 4; ++i) {
    int joint = int(inJoints[i]);
    if (inWeights[i] != 0.0 && joint < count) m += inWeights[i] * skin.joints[joint];
  }
  gl_Position = push.lightSpace * m * vec4(inPosition, 1.0);
}
