/*
 * Copies one camera's matrices and its world position into a single uniform block and gives that
 * same block to the mesh and terrain systems, skipping either one that is not registered.
 */
#include "game/scenes/CameraGlobals.h"

#include "engine/core/Camera.h"
#include "engine/runtime/Engine.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"

void CameraGlobals::share(Engine& engine, const Camera& camera, const glm::vec3& position) {
  GlobalUniform globals;
  globals.view = camera.getView();
  globals.projection = camera.getProjection();
  globals.cameraPosition = glm::vec4(position, 1.0f);
  if (auto* mesh = meshSystem.get(engine)) mesh->setGlobals(globals);
  if (auto* terrain = terrainSystem.get(engine)) terrain->globals = globals;
}
