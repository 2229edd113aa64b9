#version 450
// Skinned meshes. The joint matrices already place the skeleton in the world (the posed root
// node carries the entity's transform), so the instance's model matrix is not applied again;
// it serves only vertices that no joint weighs.
//
// Whether the matrix that places a vertex mirrors (a negative determinant, which turns the
// winding round on screen) goes to the fragment stage in the sign of the material slot: the
// slot itself where it does not, -1 - slot where it does. The fragment shader of a draw whose
// skin mirrors in part takes its front from it (MeshFacing.h); every fragment shader drawn
// after this one reads the slot as -1 - material when material is negative.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in uvec4 inJoints;
layout(location = 4) in vec4 inWeights;
layout(location = 5) in vec4 inModel0;
layout(location = 6) in vec4 inModel1;
layout(location = 7) in vec4 inModel2;
layout(location = 8) in vec4 inModel3;
layout(location = 9) in int inMaterial;

layout(set = 0, binding = 0) uniform Globals {
  mat4 view;
  mat4 projection;
  vec4 cameraPosition;
} globals;

layout(std430, set = 5, binding = 0) readonly buffer Joints { mat4 joints[]; } skin;

// The fragment stage finds the light-space position and the shadow map's direction itself.
layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec2 texCoord;
layout(location = 4) flat out int material;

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
  mat4 model = skinMatrix();
  vec4 world = model * vec4(inPosition, 1.0);
  worldPosition = world.xyz;
  worldNormal = transpose(inverse(mat3(model))) * inNormal;
  texCoord = inTexCoord;
  material = determinant(mat3(model)) < 0.0 ? -1 - inMaterial : inMaterial;
  gl_Position = globals.projection * globals.view * world;
}
