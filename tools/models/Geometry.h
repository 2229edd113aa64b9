// Triangle meshes assembled from simple solids, for the model generator.
//
// A `MeshBuilder` collects triangles into one `MeshPart` per material. Every solid is placed
// through the builder's current transform (a stack of matrices) and bound to its current joint
// with weight 1, which is what a rigid robot part and every static mesh needs. Triangles are
// stored counter-clockwise when seen from the side their normals point to: `triangle` swaps
// the winding of any triangle whose geometric normal disagrees with its vertex normals, so the
// solids only have to supply correct normals.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <glm/glm.hpp>

#include "tools/common/Noise.h"

struct Vertex {
  glm::vec3 position{0.0f};
  glm::vec3 normal{0.0f, 1.0f, 0.0f};
  glm::vec2 uv{0.0f};
  std::array<uint8_t, 4> joints{0, 0, 0, 0};
  glm::vec4 weights{1.0f, 0.0f, 0.0f, 0.0f};
};

// The triangles of one material. Indices are into `vertices`.
struct MeshPart {
  int material = 0;
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
};

// A point of a lathe profile: distance from the axis and height along it.
struct ProfilePoint {
  float radius;
  float height;
};

class MeshBuilder {
 public:
  // Selects the material of the triangles added from now on.
  MeshBuilder& material(int index);
  // Selects the joint the vertices added from now on are bound to.
  MeshBuilder& joint(int index);
  // Multiplies the current transform by `m` until the matching `pop`.
  MeshBuilder& push(const glm::mat4& m);
  MeshBuilder& pop();

  // Axis-aligned box around `center` with full edge lengths `size`; flat faces.
  MeshBuilder& box(glm::vec3 center, glm::vec3 size);
  // Surface of revolution about the Y axis through the profile points (bottom to top). Each
  // profile segment is its own band, so corners of the profile stay sharp, unless `smooth`,
  // which averages the normals where two segments meet. A point of radius 0 closes the end.
  MeshBuilder& lathe(const std::vector<ProfilePoint>& profile, int segments, bool smooth = false,
                     float startAngle = 0.0f);
  // Closed cylinder about the Y axis from y0 to y1 with radii r0 (bottom) and r1 (top).
  MeshBuilder& cylinder(float r0, float r1, float y0, float y1, int segments);
  // Sphere around `center`; texture u grows towards the viewer's right when seen from -Z, with
  // u = 0.5 on the -Z axis and v = 0 at the top.
  MeshBuilder& sphere(glm::vec3 center, float radius, int segments, int rings);
  // Ring about the Y axis: major radius R, tube radius r.
  MeshBuilder& torus(float R, float r, int segments, int sides, float arc = 6.2831853f);
  // Subdivided icosahedron of the given radius, each vertex moved outwards by
  // `displace(unit direction)` times the radius, drawn with flat faces.
  MeshBuilder& blob(glm::vec3 center, glm::vec3 radii, int subdivisions,
                    const std::function<float(glm::vec3)>& displace);
  // Convex polygon in the XY plane (any winding) extruded from z0 to z1, flat faces.
  MeshBuilder& prism(const std::vector<glm::vec2>& polygon, float z0, float z1);
  // Flat quad a, b, c, d (in order around its edge); `doubleSided` adds the back face.
  MeshBuilder& quad(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, bool doubleSided = false);

  // Adds one triangle in the current transform, joint and material.
  void triangle(Vertex a, Vertex b, Vertex c);

  const std::vector<MeshPart>& parts() const { return meshParts; }

 private:
  MeshPart& part();
  Vertex place(Vertex v) const;

  int currentMaterial = 0;
  int currentJoint = 0;
  std::vector<glm::mat4> stack{glm::mat4(1.0f)};
  std::vector<MeshPart> meshParts;
};

// Transform helpers: translation, rotation about an axis (radians), scale.
glm::mat4 translate(glm::vec3 t);
glm::mat4 rotate(float angle, glm::vec3 axis);
glm::mat4 scale(glm::vec3 s);
