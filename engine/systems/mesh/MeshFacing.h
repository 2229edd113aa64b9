// Which faces of a primitive the mesh system draws and which winding is their front, decided
// on the CPU from what places its vertices and from its material.
//
// The models are wound counter-clockwise outwards. A matrix with a negative determinant
// mirrors: it turns the winding of what it places round on screen. A static draw is placed by
// its model matrix alone. A skinned one by its skin's joint matrices, and, for its vertices
// without weight, by the instance's model matrix (the skinned vertex shader's fallback). When
// every one of those matrices mirrors, the draw takes the other winding as its front; when
// some do and others do not (a skin that mirrors one limb), no winding is right for every
// triangle, so both faces are drawn: the faces nearest the eye then cover the others, and the
// normals, which the shaders transform by the same matrices, keep their outward direction.
//
// A doubleSided material draws both faces too, its back faces lit with their normal turned
// round (the fragment shader's specialization constant 1); a draw of both faces because of
// mirroring turns no normal, since its back faces are fronts seen through a mirror. Wherever
// both faces are drawn, the shadow pass draws both as well.
#pragma once

#include <cstdint>

enum class Facing : uint8_t {
  Front,      // counter-clockwise is the front, back faces culled
  Mirrored,   // clockwise is the front, back faces culled
  BothFaces,  // both faces drawn
};

// `mirrored` of `matrices` mirror.
inline Facing facingOf(uint32_t mirrored, uint32_t matrices) {
  if (mirrored == 0) return Facing::Front;
  return mirrored == matrices ? Facing::Mirrored : Facing::BothFaces;
}

// A static draw.
inline Facing staticFacing(bool modelMirrors) { return modelMirrors ? Facing::Mirrored : Facing::Front; }

// A skinned draw: `mirroredJoints` of the skin's `joints` mirror; the model matrix counts when
// the mesh has vertices without weight.
inline Facing skinnedFacing(uint32_t mirroredJoints, uint32_t joints, bool modelMirrors, bool unweightedVertices) {
  const uint32_t model = unweightedVertices ? 1u : 0u;
  return facingOf(mirroredJoints + (unweightedVertices && modelMirrors ? 1u : 0u), joints + model);
}

struct FaceCulling {
  bool cullBack = true;          // the geometry pass culls back faces
  bool turnBackNormals = false;  // back faces are lit with their normal turned round
  bool shadowBothFaces = false;  // the shadow pass draws both faces
};

inline FaceCulling faceCulling(Facing facing, bool doubleSided) {
  if (facing == Facing::BothFaces) return {false, false, true};
  if (doubleSided) return {false, true, true};
  return {};
}
