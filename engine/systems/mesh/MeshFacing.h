// Which faces of a primitive the mesh system draws and which winding is their front.
//
// The models are wound counter-clockwise outwards. A matrix with a negative determinant
// mirrors: it turns the winding of what it places round on screen. A static draw is placed by
// its model matrix alone, so its front is decided on the CPU: the other winding when that
// matrix mirrors. A skinned one is placed by its skin's joint matrices, and, for its vertices
// without weight, by the instance's model matrix (the skinned vertex shader's fallback). When
// none of those matrices mirrors, or every one does, the same holds for each vertex and the
// winding is decided for the whole draw as for a static one. When some do and others do not
// (a skin that mirrors one limb), no one winding is right for every triangle: the front is
// then decided per fragment, from the matrix that places the triangle's vertices. The skinned
// vertex shader hands on whether that matrix mirrors (in the sign of the material slot it
// passes, -1 - slot for one that mirrors), and the fragment shaders of the variant
// "<pipeline>:per_fragment" (and of the skinned shadow pipeline's) take gl_FrontFacing turned
// round by it as the front: single-sided back faces are discarded, as culling would have.
//
// A doubleSided material draws both faces, its back faces lit with their normal turned round
// (the fragment shader's specialization constant 1), and casts shadows from both.
#pragma once

#include <cstdint>

enum class Facing : uint8_t {
  Front,        // counter-clockwise is the front, back faces culled
  Mirrored,     // clockwise is the front, back faces culled
  PerFragment,  // mirrors in part: the front decided per fragment
};

// `mirrored` of `matrices` mirror.
inline Facing facingOf(uint32_t mirrored, uint32_t matrices) {
  if (mirrored == 0) return Facing::Front;
  return mirrored == matrices ? Facing::Mirrored : Facing::PerFragment;
}

// A static draw.
inline Facing staticFacing(bool modelMirrors) { return modelMirrors ? Facing::Mirrored : Facing::Front; }

// A skinned draw: `mirroredJoints` of the skin's `joints` mirror; the model matrix counts when
// the mesh has vertices without weight.
inline Facing skinnedFacing(uint32_t mirroredJoints, uint32_t joints, bool modelMirrors, bool unweightedVertices) {
  const uint32_t model = unweightedVertices ? 1u : 0u;
  return facingOf(mirroredJoints + (unweightedVertices && modelMirrors ? 1u : 0u), joints + model);
}

// How the shadow pass draws a primitive's faces.
enum class ShadowFaces : uint8_t {
  Culled,       // as the geometry pass culls them, seen from the light
  Both,         // both faces
  PerFragment,  // the faces culling would keep, decided per fragment
};

struct FaceCulling {
  bool cullBack = true;          // the geometry pass culls back faces
  bool turnBackNormals = false;  // back faces are lit with their normal turned round
  bool perFragment = false;      // the front is decided per fragment
  ShadowFaces shadow = ShadowFaces::Culled;
};

inline FaceCulling faceCulling(Facing facing, bool doubleSided) {
  const bool perFragment = facing == Facing::PerFragment;
  if (doubleSided) return {false, true, perFragment, ShadowFaces::Both};
  if (perFragment) return {false, false, true, ShadowFaces::PerFragment};
  return {};
}
