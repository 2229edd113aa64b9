// The asset handle that components hold, as the asset registry defines it: the asset's name
// and the manager that holds it. It owns nothing; resolve it with manager->get<T>(name). An
// empty name (and a null manager) means "no asset".
//
// This header stands in for the registry's own handle header until that one exists in
// engine/assets; once it does, this file shrinks to an include of it. Nothing else in
// engine/systems depends on where the definition lives.
#pragma once

#include <string>

class AssetManager;
class Mesh;
class Skin;
class Texture;

template <typename T>
class AssetHandle {
 public:
  std::string name;
  AssetManager* manager = nullptr;
};
