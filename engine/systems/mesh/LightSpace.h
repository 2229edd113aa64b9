// The shadow map's view-projection, shared by the mesh and terrain systems.
//
// d = the xyz of the direction of the first entity of `scene` with a LightUniform and a
// ShadowCaster, c = the position of the first entity with a ShadowCasterOrigin, f = 100 *
// shadowScale: the right-handed depth-0..1 orthographic projection over x and y from -f to f
// (y flipped for the render backend) and depth from -f to 200, times the look-at from c - d
// towards c with up +Y. Without a shadow-casting light the light shines straight down;
// without an origin the box is centred on the world's origin; a direction (nearly) parallel
// to the Y axis looks with up +Z instead, so the basis never degenerates.
#pragma once

#include <glm/mat4x4.hpp>

class Scene;

glm::mat4 lightSpaceMatrix(Scene* scene, float shadowScale);
