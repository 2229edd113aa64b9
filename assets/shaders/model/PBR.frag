#version 450
// Lit, shadowed and fogged surface of a mesh. Set 1 holds the shared material records
// (100 records of equal stride; the stride follows from the bound range) and the material's
// textures: texture0 (binding 2) tints the colour, texture1 (binding 3) scales roughness (g)
// and metallic (b), texture2 (binding 1) adds light of its own. A texture is read only when
// its record says it is present.
//
// The light-space position and the shadow map's direction come from the pushed light-space
// matrix here rather than from the vertex stage: the fewer values a vertex hands on, the less
// a software device spends on each triangle, and a mesh's triangles cover few pixels.
layout(location = 0) in vec3 worldPosition;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec2 texCoord;
layout(location = 4) flat in int material;

layout(location = 0) out vec4 outColor;

layout(push_constant) uniform Push { mat4 lightSpace; } push;

// The direction the shadow map was rendered along: the light-space matrix is an orthographic
// projection times a look-at along that direction, so its depth row is a positive multiple
// of it.
vec3 shadowDirectionOf(mat4 lightSpace) {
  return normalize(vec3(lightSpace[0][2], lightSpace[1][2], lightSpace[2][2]));
}

vec3 shadowDirection;

layout(set = 0, binding = 0) uniform Globals {
  mat4 view;
  mat4 projection;
  vec4 cameraPosition;
} globals;

layout(std430, set = 1, binding = 0) readonly buffer Materials { float data[]; } materials;
layout(set = 1, binding = 1) uniform sampler2D texture2;
layout(set = 1, binding = 2) uniform sampler2D texture0;
layout(set = 1, binding = 3) uniform sampler2D texture1;

#define SHADOW_SET 4
// Lights: LightUniform records (colour; direction with the kind in w: 0 directional,
// 1 point, 2 spot; position; params). Point and spot lights fade by
// 1 / (1 + params.x d + params.y d^2); a spot is full inside the cone whose cosine is
// params.z and dark outside params.w. A directional light that shines along the shadow map's
// direction is shadowed by it; other directional lights are not.
// Fog: the fog colour covers params.y of the surface at params.x units from the camera and
// beyond, growing linearly from the camera on.
struct Light {
  vec4 color;
  vec4 direction;
  vec4 position;
  vec4 params;
};

layout(std430, set = 2, binding = 0) readonly buffer Lights { Light lights[]; } lightData;

layout(set = 3, binding = 0) uniform Fog {
  vec4 color;
  vec4 params;
} fog;

layout(set = SHADOW_SET, binding = 0) uniform sampler2D shadowMap;

// 1 where the light reaches the point, 0 in shadow; 3 x 3 samples around the point.
float shadowFactor(vec4 lightSpacePosition, vec3 normal, vec3 toLight) {
  vec3 p = lightSpacePosition.xyz / lightSpacePosition.w;
  vec2 uv = p.xy * 0.5 + 0.5;
  if (p.z > 1.0 || p.z < 0.0 || any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 1.0;
  float bias = max(0.0005, 0.002 * (1.0 - max(dot(normal, toLight), 0.0)));
  // The nine lookups filter the 4 x 4 texels around the point, which four gathers fetch at
  // once: t[r][c] is texel (i - 1 + c, j - 1 + r) for the point's lower-left texel (i, j),
  // and each lookup is filtered here with the weights the sampler would use.
  vec2 f = fract(uv * vec2(textureSize(shadowMap, 0)) - 0.5);
  vec4 g00 = textureGatherOffset(shadowMap, uv, ivec2(-1, -1));
  vec4 g10 = textureGatherOffset(shadowMap, uv, ivec2(1, -1));
  vec4 g01 = textureGatherOffset(shadowMap, uv, ivec2(-1, 1));
  vec4 g11 = textureGatherOffset(shadowMap, uv, ivec2(1, 1));
  // A gather's components: (left, top), (right, top), (right, bottom), (left, bottom).
  vec4 t[4] = vec4[](vec4(g00.w, g00.z, g10.w, g10.z), vec4(g00.x, g00.y, g10.x, g10.y),
                     vec4(g01.w, g01.z, g11.w, g11.z), vec4(g01.x, g01.y, g11.x, g11.y));
  float lit = 0.0;
  for (int y = 0; y < 3; ++y) {
    vec3 rowA = mix(t[y].xyz, t[y].yzw, f.x);
    vec3 rowB = mix(t[y + 1].xyz, t[y + 1].yzw, f.x);
    vec3 closest = mix(rowA, rowB, f.y);
    lit += dot(vec3(lessThanEqual(vec3(p.z - bias), closest)), vec3(1.0));
  }
  return lit / 9.0;
}

// The light of record i on the surface.
vec3 lightContribution(int i, vec3 base, float metallic, float roughness, vec3 specularColor, float shininess,
                       vec3 position, vec3 n, vec3 v, vec4 lightSpacePosition) {
  Light light = lightData.lights[i];
  int kind = int(light.direction.w + 0.5);
  vec3 l;
  float strength = 1.0;
  if (kind == 0) {
    l = normalize(-light.direction.xyz);
    // The one shadow map belongs to the light it was rendered along; others are unshadowed.
    // A surface turned away from the light gets none of it, shadow or not: no lookups.
    if (dot(-l, shadowDirection) > 0.9999 && dot(n, l) > 0.0) strength = shadowFactor(lightSpacePosition, n, l);
  } else {
    vec3 toLight = light.position.xyz - position;
    float d = length(toLight);
    l = toLight / max(d, 1e-4);
    strength = 1.0 / (1.0 + light.params.x * d + light.params.y * d * d);
    if (kind == 2) {
      float theta = dot(l, normalize(-light.direction.xyz));
      float width = max(light.params.z - light.params.w, 1e-4);
      strength *= clamp((theta - light.params.w) / width, 0.0, 1.0);
    }
  }
  float diffuse = max(dot(n, l), 0.0);
  vec3 h = normalize(l + v);
  float specular = diffuse > 0.0 ? pow(max(dot(n, h), 0.0), shininess) * (1.0 - 0.7 * roughness) : 0.0;
  return (base * (1.0 - metallic) * diffuse + specularColor * specular) * light.color.rgb * strength;
}

// The number of lights the pipeline was made for (its specialization constant 0), which is
// the number of records in the light buffer: the loop over them has a fixed count, which the
// shader compiler unrolls.
layout(constant_id = 0) const int kLightCount = 1;
// A doubleSided material's pipeline draws both faces: a back face is lit with its normal
// turned round, as its own front would be.
layout(constant_id = 1) const bool kTurnBackNormals = false;
// The pipeline of a skinned draw that mirrors in part culls nothing: the front of each
// fragment is gl_FrontFacing turned round where the matrix placing the triangle mirrors (the
// skinned vertex shader hands that on in the sign of the material slot), and a single-sided
// material's back faces are discarded here, as culling would have.
layout(constant_id = 2) const bool kFacingFromVertices = false;

vec3 shade(vec3 base, float metallic, float roughness, vec3 position, vec3 normal, vec3 cameraPosition,
           vec4 lightSpacePosition) {
  // A stream of zero normals (a file without them) has no direction: no light but the ambient
  // share, rather than the undefined result of normalising a zero vector.
  vec3 n = dot(normal, normal) > 0.0 ? normalize(normal) : vec3(0.0);
  vec3 v = normalize(cameraPosition - position);
  vec3 specularColor = mix(vec3(0.04), base, metallic);
  float shininess = mix(96.0, 4.0, clamp(roughness, 0.0, 1.0));
  vec3 result = 0.15 * base;
  for (int i = 0; i < kLightCount; ++i) {
    result += lightContribution(i, base, metallic, roughness, specularColor, shininess, position, n, v,
                                lightSpacePosition);
  }
  return result;
}

vec3 applyFog(vec3 color, vec3 position, vec3 cameraPosition) {
  float distance = length(position - cameraPosition);
  float amount = clamp(distance / max(fog.params.x, 1e-4), 0.0, 1.0) * fog.params.y;
  return mix(color, fog.color.rgb, amount);
}

void main() {
  bool front = kFacingFromVertices && material < 0 ? !gl_FrontFacing : gl_FrontFacing;
  if (kFacingFromVertices && !kTurnBackNormals && !front) discard;
  shadowDirection = shadowDirectionOf(push.lightSpace);
  vec4 lightSpacePosition = push.lightSpace * vec4(worldPosition, 1.0);
  int stride = materials.data.length() / 100;
  int at = (material < 0 ? -1 - material : material) * stride;
  vec4 base = vec4(materials.data[at + 4], materials.data[at + 5], materials.data[at + 6], materials.data[at + 7]);
  float metallic = materials.data[at + 8];
  float roughness = materials.data[at + 9];
  vec3 emitted = vec3(0.0);
  if (materials.data[at + 1] > 0.5) base *= texture(texture0, texCoord);
  if (materials.data[at + 2] > 0.5) {
    vec4 mr = texture(texture1, texCoord);
    roughness *= mr.g;
    metallic *= mr.b;
  }
  if (materials.data[at + 0] > 0.5) emitted = texture(texture2, texCoord).rgb;
  vec3 normal = kTurnBackNormals && !front ? -worldNormal : worldNormal;
  vec3 lit = shade(base.rgb, metallic, roughness, worldPosition, normal, globals.cameraPosition.xyz,
                   lightSpacePosition) + emitted;
  outColor = vec4(applyFog(lit, worldPosition, globals.cameraPosition.xyz), base.a);
}
