// The asset handle that components hold: the registry's own AssetHandle (the asset's name
// and the manager that holds it; it owns nothing, resolve it with manager->get<T>(name)).
#pragma once

#include "engine/assets/AssetHandle.h"

class Mesh;
class Skin;
class Texture;
