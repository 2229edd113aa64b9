/*
 * Turns simple solids into triangles. Each solid works out positions, normals and texture
 * coordinates in its own local space and hands them to `triangle`, the single place where the
 * current transform and joint are applied, the winding is settled and the result is stored in the
 * part of the current material. Material, joint and transform are state that lasts from call to
 * call, so they must be set before the solid they are meant for. The free functions at the top
 * build the matrices that callers pass to `push`.
 */
#include "tools/models/Geometry.h"

#include <cmath>
#include <map>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

namespace {

constexpr float kPi = 3.14159265358979f;

}  // namespace

glm::mat4 translate(glm::vec3 t) { return glm::translate(glm::mat4(1.0f), t); }
// The axis may have any length except zero, since it is normalised here.
glm::mat4 rotate(float angle, glm::vec3 axis) {
  return glm::rotate(glm::mat4(1.0f), angle, glm::normalize(axis));
}
glm::mat4 scale(glm::vec3 s) { return glm::scale(glm::mat4(1.0f), s); }

MeshBuilder& MeshBuilder::material(int index) {
  currentMaterial = index;
  return *this;
}

MeshBuilder& MeshBuilder::joint(int index) {
  currentJoint = index;
  return *this;
}

// The new matrix is multiplied on the right, so the one pushed last acts on a point first: after a
// push of a translation and then of a rotation, a solid is turned about its own origin and then
// moved. Each entry holds the full product, so `pop` only has to drop it.
MeshBuilder& MeshBuilder::push(const glm::mat4& m) {
  stack.push_back(stack.back() * m);
  return *this;
}

// The identity at the bottom is never removed, so `stack.back()` stays valid and a surplus `pop`
// does nothing.
MeshBuilder& MeshBuilder::pop() {
  if (stack.size() > 1) stack.pop_back();
  return *this;
}

// Finds or creates the part of the current material. Parts are ordered by the first triangle
// stored in each, not by calls to `material`, and `addMesh` keeps that order for its primitives.
// The reference points into `meshParts`, so a part added later can invalidate it.
MeshPart& MeshBuilder::part() {
  for (MeshPart& p : meshParts)
    if (p.material == currentMaterial) return p;
  meshParts.push_back(MeshPart{currentMaterial, {}, {}});
  return meshParts.back();
}

Vertex MeshBuilder::place(Vertex v) const {
  const glm::mat4& m = stack.back();
  v.position = glm::vec3(m * glm::vec4(v.position, 1.0f));
  // The inverse transpose keeps normals perpendicular to their surface when the scale is uneven:
  // under a scale of (2, 1, 1) the normal direction (1, 1, 0) becomes (0.5, 1, 0) before it is
  // normalised.
  glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(m)));
  glm::vec3 n = normalMatrix * v.normal;
  float len = glm::length(n);
  v.normal = len > 0.0f ? n / len : glm::vec3(0.0f, 1.0f, 0.0f);
  // Joint indices are stored in one byte, so they must lie between 0 and 255.
  v.joints = {static_cast<uint8_t>(currentJoint), 0, 0, 0};
  v.weights = {1.0f, 0.0f, 0.0f, 0.0f};
  return v;
}

void MeshBuilder::triangle(Vertex a, Vertex b, Vertex c) {
  a = place(a);
  b = place(b);
  c = place(c);
  // Taken from the placed positions, so a transform that mirrors the solid still ends up with the
  // right winding.
  glm::vec3 faceNormal = glm::cross(b.position - a.position, c.position - a.position);
  float area = glm::length(faceNormal);
  // The length is twice the triangle's area, measured after the transform, so a strong downscale
  // can also push small triangles under the limit.
  if (area < 1e-9f) return;  // degenerate (a lathe's pole, a zero-size solid)
  // Whole vertices are swapped, so each normal and texture coordinate stays with its position.
  if (glm::dot(faceNormal, a.normal + b.normal + c.normal) < 0.0f) std::swap(b, c);
  MeshPart& p = part();
  // Each triangle gets three vertices of its own; equal ones are merged later in
  // `GlbDocument::addMesh`.
  uint32_t base = static_cast<uint32_t>(p.vertices.size());
  p.vertices.push_back(a);
  p.vertices.push_back(b);
  p.vertices.push_back(c);
  p.indices.insert(p.indices.end(), {base, base + 1, base + 2});
}

MeshBuilder& MeshBuilder::quad(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, bool doubleSided) {
  // The front is the side from which a, b, c run counter-clockwise. Point d does not affect the
  // normal, so it should lie in the same plane.
  glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
  auto v = [&](glm::vec3 p, glm::vec2 uv, glm::vec3 normal) {
    Vertex r;
    r.position = p;
    r.normal = normal;
    r.uv = uv;
    return r;
  };
  triangle(v(a, {0, 1}, n), v(b, {1, 1}, n), v(c, {1, 0}, n));
  triangle(v(a, {0, 1}, n), v(c, {1, 0}, n), v(d, {0, 0}, n));
  // The back needs its own vertices because a vertex carries just one normal.
  if (doubleSided) {
    triangle(v(a, {0, 1}, -n), v(c, {1, 0}, -n), v(b, {1, 1}, -n));
    triangle(v(a, {0, 1}, -n), v(d, {0, 0}, -n), v(c, {1, 0}, -n));
  }
  return *this;
}

MeshBuilder& MeshBuilder::prism(const std::vector<glm::vec2>& polygon, float z0, float z1) {
  size_t n = polygon.size();
  if (n < 3) return *this;
  glm::vec2 centroid(0.0f);
  // The average of the corners lies inside a convex polygon. Both the fan of cap triangles and the
  // outward test for the sides depend on that.
  for (glm::vec2 p : polygon) centroid += p / static_cast<float>(n);
  auto v = [](glm::vec3 p, glm::vec3 normal, glm::vec2 uv) {
    Vertex r;
    r.position = p;
    r.normal = normal;
    r.uv = uv;
    return r;
  };
  for (size_t i = 0; i < n; ++i) {
    glm::vec2 a = polygon[i], b = polygon[(i + 1) % n];
    for (float z : {z0, z1}) {
      // Each cap faces away from the other one: with z0 = -0.08 and z1 = 0.08 the normals are -1
      // and +1, and they swap if z0 is the larger.
      glm::vec3 nz(0.0f, 0.0f, z == z1 ? (z1 > z0 ? 1.0f : -1.0f) : (z1 > z0 ? -1.0f : 1.0f));
      triangle(v({centroid, z}, nz, {0.5f, 0.5f}), v({a, z}, nz, {0.0f, 0.0f}), v({b, z}, nz, {1.0f, 0.0f}));
    }
    glm::vec2 edge = b - a;
    glm::vec3 side = glm::normalize(glm::vec3(edge.y, -edge.x, 0.0f));
    // Turning the normal away from the centroid is what makes the polygon's winding irrelevant.
    if (glm::dot(glm::vec2(side), (a + b) * 0.5f - centroid) < 0.0f) side = -side;
    Vertex p0 = v({a, z0}, side, {0, 0}), p1 = v({b, z0}, side, {1, 0});
    Vertex p2 = v({b, z1}, side, {1, 1}), p3 = v({a, z1}, side, {0, 1});
    triangle(p0, p1, p2);
    triangle(p0, p2, p3);
  }
  return *this;
}

MeshBuilder& MeshBuilder::box(glm::vec3 center, glm::vec3 size) {
  glm::vec3 h = size * 0.5f;
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = -1; sign <= 1; sign += 2) {
      glm::vec3 n(0.0f);
      n[axis] = static_cast<float>(sign);
      // The two axes that span the face: for axis 1 (Y), u is 2 (Z) and w is 0 (X).
      int u = (axis + 1) % 3, w = (axis + 2) % 3;
      glm::vec3 corners[4];
      const float su[4] = {-1, 1, 1, -1}, sw[4] = {-1, -1, 1, 1};
      for (int k = 0; k < 4; ++k) {
        glm::vec3 p = center;
        p[axis] += h[axis] * static_cast<float>(sign);
        p[u] += h[u] * su[k];
        p[w] += h[w] * sw[k];
        corners[k] = p;
      }
      auto v = [&](int k) {
        Vertex r;
        r.position = corners[k];
        r.normal = n;
        r.uv = {(su[k] + 1.0f) * 0.5f, (sw[k] + 1.0f) * 0.5f};
        return r;
      };
      triangle(v(0), v(1), v(2));
      triangle(v(0), v(2), v(3));
    }
  }
  return *this;
}

MeshBuilder& MeshBuilder::lathe(const std::vector<ProfilePoint>& profile, int segments, bool smooth,
                                float startAngle) {
  if (profile.size() < 2 || segments < 3) return *this;
  size_t n = profile.size();
  std::vector<glm::vec2> segmentNormal(n - 1);
  std::vector<float> arc(n, 0.0f);
  for (size_t i = 0; i + 1 < n; ++i) {
    glm::vec2 t(profile[i + 1].radius - profile[i].radius, profile[i + 1].height - profile[i].height);
    float len = glm::length(t);
    // The profile direction turned by a quarter. Going upwards, (0, 1) gives (1, 0), away from the
    // axis; a first segment from radius 0 outwards gives (0, -1), facing down. A profile listed
    // from top to bottom would therefore get inward normals.
    segmentNormal[i] = len > 0.0f ? glm::vec2(t.y, -t.x) / len : glm::vec2(1.0f, 0.0f);
    arc[i + 1] = arc[i] + len;
  }
  // Avoids a division by zero when all profile points coincide.
  float total = arc[n - 1] > 0.0f ? arc[n - 1] : 1.0f;
  auto normalAt = [&](size_t seg, size_t point) {
    glm::vec2 nn = segmentNormal[seg];
    if (smooth) {
      // For segment 0 the subtraction wraps around, but `has` is then false and `other` is not
      // used.
      size_t other = point == seg ? seg - 1 : seg + 1;  // the neighbouring segment at that point
      bool has = point == seg ? seg > 0 : seg + 1 < n - 1;
      // Only bends of less than 60 degrees are smoothed (cosine above 0.5), so a flat base meeting
      // an upright wall keeps its edge even with `smooth`.
      if (has && glm::dot(segmentNormal[other], nn) > 0.5f)
        nn = glm::normalize(segmentNormal[other] + nn);
    }
    return nn;
  };
  for (size_t i = 0; i + 1 < n; ++i) {
    glm::vec2 n0 = normalAt(i, i), n1 = normalAt(i, i + 1);
    for (int s = 0; s < segments; ++s) {
      float a0 = startAngle + 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
      float a1 = startAngle + 2.0f * kPi * static_cast<float>(s + 1) / static_cast<float>(segments);
      auto v = [&](size_t point, float a, glm::vec2 nn, float u) {
        Vertex r;
        float c = std::cos(a), sn = std::sin(a);
        r.position = {profile[point].radius * c, profile[point].height, profile[point].radius * sn};
        r.normal = {nn.x * c, nn.y, nn.x * sn};
        // v falls from 1 at the first profile point to 0 at the last, in proportion to the
        // distance along the profile.
        r.uv = {u, 1.0f - arc[point] / total};
        return r;
      };
      float u0 = static_cast<float>(s) / static_cast<float>(segments);
      // Reaches 1 in the last segment instead of wrapping to 0, so the texture isn't squeezed
      // backwards across the seam.
      float u1 = static_cast<float>(s + 1) / static_cast<float>(segments);
      Vertex p00 = v(i, a0, n0, u0), p01 = v(i, a1, n0, u1);
      Vertex p10 = v(i + 1, a0, n1, u0), p11 = v(i + 1, a1, n1, u1);
      // Where a profile point has radius 0, two corners coincide and `triangle` drops one of the
      // two, leaving a single triangle per segment.
      triangle(p00, p01, p11);
      triangle(p00, p11, p10);
    }
  }
  return *this;
}

MeshBuilder& MeshBuilder::cylinder(float r0, float r1, float y0, float y1, int segments) {
  // The points of radius 0 add the two end discs. y0 must be below y1 for the faces to look
  // outwards.
  return lathe({{0.0f, y0}, {r0, y0}, {r1, y1}, {0.0f, y1}}, segments);
}

MeshBuilder& MeshBuilder::sphere(glm::vec3 center, float radius, int segments, int rings) {
  auto v = [&](int s, int r) {
    float u = static_cast<float>(s) / static_cast<float>(segments);
    float vv = static_cast<float>(r) / static_cast<float>(rings);
    float theta = vv * kPi;
    float alpha = (u - 0.5f) * 2.0f * kPi;
    // At mid height u = 0.5 gives -Z and u = 0.75 gives -X, while u = 0 and u = 1 meet on +Z,
    // where the texture's seam lies.
    glm::vec3 d(-std::sin(alpha) * std::sin(theta), std::cos(theta), -std::cos(alpha) * std::sin(theta));
    Vertex out;
    out.position = center + d * radius;
    out.normal = d;
    out.uv = {u, vv};
    return out;
  };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      triangle(v(s, r), v(s + 1, r), v(s + 1, r + 1));
      triangle(v(s, r), v(s + 1, r + 1), v(s, r + 1));
    }
  return *this;
}

MeshBuilder& MeshBuilder::torus(float R, float r, int segments, int sides, float arc) {
  auto v = [&](int s, int k) {
    float a = arc * static_cast<float>(s) / static_cast<float>(segments);
    float b = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(sides);
    glm::vec3 radial(std::cos(a), 0.0f, std::sin(a));
    // a runs around the ring and b around the tube, so n points from the tube's centre line to the
    // surface. An `arc` below a full turn leaves both ends of the tube open.
    glm::vec3 n = radial * std::cos(b) + glm::vec3(0.0f, std::sin(b), 0.0f);
    Vertex out;
    out.position = radial * R + n * r;
    out.normal = n;
    out.uv = {static_cast<float>(s) / static_cast<float>(segments), static_cast<float>(k) / static_cast<float>(sides)};
    return out;
  };
  for (int s = 0; s < segments; ++s)
    for (int k = 0; k < sides; ++k) {
      triangle(v(s, k), v(s + 1, k), v(s + 1, k + 1));
      triangle(v(s, k), v(s + 1, k + 1), v(s, k + 1));
    }
  return *this;
}

MeshBuilder& MeshBuilder::blob(glm::vec3 center, glm::vec3 radii, int subdivisions,
                               const std::function<float(glm::vec3)>& displace) {
  const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
  std::vector<glm::vec3> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                   {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (glm::vec3& p : points) p = glm::normalize(p);
  std::vector<std::array<uint32_t, 3>> faces = {
      {0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
      {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  // Every level splits each face into four: 20 faces at level 0, 80 at 1 and 320 at 2.
  for (int level = 0; level < subdivisions; ++level) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> middle;
    auto mid = [&](uint32_t a, uint32_t b) {
      // Ordering the pair lets both faces that share an edge find the same midpoint, whichever way
      // round they name it.
      auto key = std::minmax(a, b);
      auto it = middle.find(key);
      if (it != middle.end()) return it->second;
      // Normalising lifts the midpoint from the flat edge back onto the unit sphere.
      points.push_back(glm::normalize(points[a] + points[b]));
      uint32_t idx = static_cast<uint32_t>(points.size() - 1);
      middle.emplace(key, idx);
      return idx;
    };
    std::vector<std::array<uint32_t, 3>> next;
    for (auto& f : faces) {
      uint32_t ab = mid(f[0], f[1]), bc = mid(f[1], f[2]), ca = mid(f[2], f[0]);
      next.push_back({f[0], ab, ca});
      next.push_back({f[1], bc, ab});
      next.push_back({f[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    faces = std::move(next);
  }
  // Points are displaced once and shared by index, so neighbouring faces still meet. With radius 2
  // a displacement of 0.1 puts the point 2.2 from the centre along an axis.
  std::vector<glm::vec3> moved(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    moved[i] = center + points[i] * radii * (1.0f + displace(points[i]));
  for (auto& f : faces) {
    glm::vec3 a = moved[f[0]], b = moved[f[1]], c = moved[f[2]];
    glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
    // Assumes the displaced shape still surrounds its centre, so that outwards means away from it.
    if (glm::dot(n, (a + b + c) / 3.0f - center) < 0.0f) n = -n;
    auto v = [&](uint32_t i, glm::vec3 p) {
      Vertex out;
      out.position = p;
      out.normal = n;
      // Uses the direction before displacement, so the bumps do not shift the texture.
      out.uv = {0.5f + std::atan2(points[i].x, points[i].z) / (2.0f * kPi), 0.5f - points[i].y * 0.5f};
      return out;
    };
    triangle(v(f[0], a), v(f[1], b), v(f[2], c));
  }
  return *this;
}
