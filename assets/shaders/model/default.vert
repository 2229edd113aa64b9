#version 450
// Static meshes: one instance per drawn entity and primitive. The instance record carries the
// model matrix (locations 5 to 8) and the material slot (location 9).
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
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

// The fragment stage finds the light-space position and the shadow map's direction itself.
layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec2 texCoord;
layout(location = 4) flat out int material;

void main() {
  mat4 model = mat4(inModel0, inModel1, inModel2, inModel3);
  vec4 world = model * vec4(inPosition, 1.0);
  worldPosition = world.xyz;
  worldNormal = transpose(inverse(mat3(model))) * inNormal;
  texCoord = inTexCoord;
  material = inMaterial;
  gl_Position = globals.projection * globals.view * world;
}
