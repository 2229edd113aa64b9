#version 450
// Projectiles: one instance per projectile of a kind; the model matrix of instance i is
// record i of the kind's slice of the projectile storage buffer.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;

layout(set = 0, binding = 0) uniform Globals {
  mat4 view;
  mat4 projection;
  vec4 cameraPosition;
} globals;

layout(std430, set = 1, binding = 0) readonly buffer Models {
  mat4 models[];
} instances;

layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec2 texCoord;

void main() {
  mat4 model = instances.models[gl_InstanceIndex];
  vec4 world = model * vec4(inPosition, 1.0);
  worldPosition = world.xyz;
  worldNormal = normalize(mat3(model) * inNormal);
  texCoord = inTexCoord;
  gl_Position = globals.projection * globals.view * world;
}
