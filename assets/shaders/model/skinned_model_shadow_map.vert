#version 450
// Skinned meshes into the shadow map. As in the geometry pass, the joint matrices are in
// world space already, and a vertex that no joint weighs stands where the instance's model
// matrix places it. Whether the matrix that places a vertex mirrors goes to the fragment
// stage, which the variant of a draw whose skin mirrors in part has (MeshFacing.h).
layout(location = 0) in vec3 inPosition;
layout(location = 1) in uvec4 inJoints;
layout(location = 2) in vec4 inWeights;
layout(location = 3) in vec4 inModel0;
layout(location = 4) in vec4 inModel1;
layout(location = 5) in vec4 inModel2;
layout(location = 6) in vec4 inModel3;

layout(std430, set = 0, binding = 0) readonly buffer Joints { mat4 joints[]; } skin;

layout(push_constant) uniform Push { mat4 lightSpace; } push;

layout(location = 0) flat out int mirrors;

mat4 skinMatrix() {
  float total = inWeights.x + inWeights.y + inWeights.z + inWeights.w;
  if (total <= 0.0) return mat4(inModel0, inModel1, inModel2, inModel3);
  int count = skin.joints.length();
  mat4 m = mat4(0.0);
  for (int i = 0; i < 4; ++i) {
    int joint = int(inJoints[i]);
    if (inWeights[i] != 0.0 && joint < count) m += inWeights[i] * skin.joints[joint];
  }
  return m;
}

void main() {
  mat4 m = skinMatrix();
  mirrors = determinant(mat3(m)) < 0.0 ? 1 : 0;
  gl_Position = push.lightSpace * m * vec4(inPosition, 1.0);
}
