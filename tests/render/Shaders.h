// GLSL sources shared by the GPU tests.
#pragma once

// Position (vec2) and colour (vec3) per vertex, a model matrix pushed at offset 0.
inline const char* kColorVertex = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec3 color;
layout(location = 0) out vec3 vColor;
layout(push_constant) uniform Push { mat4 model; } push;
void main() {
  vColor = color;
  gl_Position = push.model * vec4(position, 0.0, 1.0);
}
)";

inline const char* kColorFragment = R"(#version 450
layout(location = 0) in vec3 vColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(vColor, 1.0); }
)";

// A triangle that covers the whole viewport, from the vertex index alone.
inline const char* kFullscreenVertex = R"(#version 450
layout(location = 0) out vec2 uv;
void main() {
  uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Opaque white, needing no inputs.
inline const char* kSolidFragment = R"(#version 450
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(1.0); }
)";
