// The GPU side of the terrain system. The terrain's buffers, descriptor sets and uploads are
// made by the terrain rendering code; until it is in place these steps do nothing and the
// terrain is CPU-only (chunks, colliders and height queries).
#include "engine/systems/terrain/TerrainSystem.h"

void TerrainSystem::enterGpu(Obj /*terrain*/, TerrainCache& /*cache*/) {}

void TerrainSystem::uploadChunks(TerrainCache& /*cache*/) {}

void TerrainSystem::uploadUniforms(Obj /*terrain*/, TerrainCache& /*cache*/) {}
