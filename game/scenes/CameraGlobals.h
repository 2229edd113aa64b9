// Hands a scene camera's view to the drawing systems. Each scene that draws the 3D world calls
// it once per frame after its camera has moved, so "mesh" and "terrain" cull and shade from the
// camera the player sees. Main thread only; systems that are not registered are skipped.
#pragma once

#include <glm/vec3.hpp>

struct Camera;
class Engine;

void shareCameraGlobals(Engine& engine, const Camera& camera, const glm::vec3& position);
