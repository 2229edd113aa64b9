// What the ground hides from one eye: boxes that lie wholly behind a height field, found on
// the CPU so that the geometry pass need not draw them.
//
// The ground is given as `HeightCells`: a grid of equal cells in the xz plane, each with a
// lower and an upper bound of the surface drawn over it (world heights). `build` gathers the
// lower bounds into sectors around the eye (an azimuth bin times a distance ring, the rings
// growing geometrically): a sector holds the lowest bound of every cell that meets it, so any
// ray from the eye whose azimuth lies in the bin crosses the ring over ground at least that
// high. Per bin the horizon then keeps, ring by ring, the steepest slope (height above the
// eye over horizontal distance) the ground is known to reach up to the end of that ring.
//
// `hides(lo, hi)` holds only when every point of the box [lo, hi] is seen through ground: for
// every bin the box spans, the ground in front of the box's nearest distance rises above the
// steepest line from the eye to the box. The ray to any point of the box then runs below the
// surface somewhere in front of it, and as it starts above the surface it crosses the drawn
// ground first. So the answer is conservative: when in doubt it is false. In doubt are: an
// eye that is not `clearAboveGround` by the near plane's reach (the crossing could lie in
// front of the near plane), a box around the eye's vertical, and a box nearer than the first
// ring. Sectors reaching past the grid's edge
// contribute nothing, though nearer ground still hides what lies beyond the edge.
//
// Azimuths are measured with a pseudo-angle (monotonic in the true angle, no trigonometry),
// so the bins are not all equally wide; cells and boxes use the same measure.
//
// Plain data on the CPU, no shared state: one object per user and thread.
#pragma once

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

struct HeightCells {
  glm::vec2 origin{0.0f};  // world xz of the outer corner of cell (0, 0)
  glm::vec2 size{1.0f};    // world extent of one cell, positive on both axes
  int countX = 0;
  int countZ = 0;
  std::vector<float> low;   // per cell (index x + z * countX): no drawn point lies lower
  std::vector<float> high;  // per cell: no drawn point lies higher
};

// How far from the eye the near plane of a perspective `projection` (clip w grows with the
// view depth, clip depth 0 at the near plane) reaches at its farthest corner. The part of the
// view nearer than the near plane lies within the pyramid of the eye and that plane's corners,
// so every point of the view at least this far from the eye lies beyond the near plane. NaN for
// a projection that is not such a perspective (an orthographic one has no eye).
float nearPlaneReach(const glm::mat4& projection);

// Whether `eye` lies over the grid (inside its outer edges) and more than `reach` above the
// highest ground within `reach` of it across: then no ground lies within `reach` of the eye,
// none of it in front of the near plane whose reach that is (`nearPlaneReach`). A ray from such
// an eye starts above the ground and, as the grid is convex, leaves it at most once, so the
// first drawn ground it meets it meets from above. False when in doubt: no cells, cell sizes
// that are not positive, values that are not finite, a negative reach.
bool clearAboveGround(const HeightCells& cells, glm::vec3 eye, float reach);

class TerrainHorizon {
 public:
  static constexpr int kBins = 1024;
  static constexpr int kRings = 160;
  static constexpr float kFirstRing = 0.25f;  // the rings start this far from the eye
  static constexpr float kLastRing = 4000.0f;

  // Gathers `cells` as seen from `eye` through a view whose near plane reaches `nearDistance`
  // from it (`nearPlaneReach`); a grid without cells, or an eye in doubt (see above), leaves
  // the horizon inactive. `viewRays` (directions from the eye, such as the view's
  // corner rays) limit the work to the azimuths between them, when they span at most half a
  // turn and none is vertical; boxes reaching outside those azimuths are never hidden. No
  // rays: every azimuth.
  void build(const HeightCells& cells, glm::vec3 eye, float nearDistance,
             const std::vector<glm::vec3>& viewRays = {});
  // Forgets the last build: nothing is hidden until the next.
  void clear() { isActive = false; }

  bool active() const { return isActive; }
  bool hides(glm::vec3 lo, glm::vec3 hi) const;

 private:
  void setWindow(const std::vector<glm::vec3>& viewRays);
  bool inWindow(int bin) const;
  bool meetsWindow(int firstBin, int lastBin) const;  // whether bins first..last (may wrap) meet it
  void splat(const HeightCells& cells);
  void finish(const HeightCells& cells);

  bool isActive = false;
  glm::vec3 eye{0.0f};
  int windowFirst = 0;            // the bins gathered: windowFirst to windowLast, which
  int windowLast = kBins - 1;     // may pass kBins and then wraps
  std::vector<float> lowest;  // per sector (bin * kRings + ring): lowest ground, then the slope
};
