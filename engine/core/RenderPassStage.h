#pragma once

#include <cstdint>

// The pass a draw belongs to: the shadow (depth-only) pass or the geometry pass.
enum RenderPassStage : int32_t { SHADOW_PASS = 0, GEOMETRY_PASS = 1 };
