// Collects Bullet's debug drawing as coloured line segments.
//
// Every drawLine appends one DebugLine {from, to, colour} to `lines`; the physics system
// turns the lines into DebugVertex pairs (24 bytes each: position, colour) per body and
// empties the list once per update. Contact points, warnings and text are dropped. Game code
// may draw its own lines through the btIDebugDraw interface.
#pragma once

#include <vector>

#include <LinearMath/btIDebugDraw.h>
#include <glm/vec3.hpp>

struct DebugLine {
  glm::vec3 from;
  glm::vec3 to;
  glm::vec3 colour;
};
static_assert(sizeof(DebugLine) == 36, "DebugLine is three packed vec3");

struct DebugVertex {
  glm::vec3 position;
  glm::vec3 colour;
};
static_assert(sizeof(DebugVertex) == 24, "DebugVertex is the 24-byte line vertex");

class BulletDebugDrawer : public btIDebugDraw {
 public:
  explicit BulletDebugDrawer(int mode = DBG_DrawWireframe) : debugMode(mode) {}
  ~BulletDebugDrawer() override = default;

  using btIDebugDraw::drawLine;
  void drawLine(const btVector3& from, const btVector3& to, const btVector3& colour) override {
    lines.push_back({{from.x(), from.y(), from.z()}, {to.x(), to.y(), to.z()}, {colour.x(), colour.y(), colour.z()}});
  }
  void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
  void reportErrorWarning(const char*) override {}
  void draw3dText(const btVector3&, const char*) override {}
  void setDebugMode(int mode) override { debugMode = mode; }
  int getDebugMode() const override { return debugMode; }

  std::vector<DebugLine> lines;
  int debugMode;
};
