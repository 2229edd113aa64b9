#version 450
// Texture coordinates arrive with v growing upwards; images and the font atlas keep their
// first row at the top. A text reads the atlas's single channel as coverage; an image shows
// its texture; other elements show their colour (over the white texture).
layout(location = 0) in vec2 texCoord;
layout(location = 1) flat in vec4 color;
layout(location = 2) flat in vec2 flags;

layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform sampler2D image;

void main() {
  vec4 texel = texture(image, vec2(texCoord.x, 1.0 - texCoord.y));
  if (flags.y > 0.5) {
    outColor = vec4(color.rgb, color.a * texel.r);
  } else if (flags.x > 0.5) {
    outColor = texel * color;
  } else {
    outColor = color * texel;
  }
}
