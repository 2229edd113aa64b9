// Hands a scene camera's view to the drawing systems. Each scene that draws the 3D world keeps
// one and calls share once per frame after its camera has moved, so "mesh" and "terrain" cull
// and shade from the camera the player sees. The two systems are looked up once and again only
// after the registry changed (SystemRef); one that is not registered is reported and skipped. Main
// thread only.
#pragma once

#include <glm/vec3.hpp>

#include "engine/runtime/SystemRef.h"
#include "game/SystemNames.h"

struct Camera;
class Engine;
class MeshRenderSystem;
class TerrainSystem;

class CameraGlobals {
 public:
  void share(Engine& engine, const Camera& camera, const glm::vec3& position);

 private:
  SystemRef<MeshRenderSystem> meshSystem{systemName::mesh};
  SystemRef<TerrainSystem> terrainSystem{systemName::terrain};
};
