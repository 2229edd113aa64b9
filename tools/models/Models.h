// The game's three model libraries, built from code.
//
// - `makeAssetsLibrary`: "assets.glb", one mesh node per object the game loads from the library
//   "assets" (enemies, scenery, rocket, pick-ups, projectiles, the health-bar plane).
// - `makeDemoLibrary`: "lib.glb", the boss's "Sphere".
// - `makeZirirav`: "zirirav.glb", the skinned robot "Zirirav" with its walk cycle.
#pragma once

#include "tools/models/GlbDocument.h"

GlbDocument makeAssetsLibrary();
GlbDocument makeDemoLibrary();
GlbDocument makeZirirav();
