#version 450
// A skinned draw that mirrors in part, into the shadow map: its pipeline culls nothing, and
// the faces the plain shadow pipeline culls (its front faces, with the winding it is given)
// are discarded here, the front turned round where the matrix placing the triangle mirrors.
layout(location = 0) flat in int mirrors;

void main() {
  if (gl_FrontFacing != (mirrors != 0)) discard;
}
