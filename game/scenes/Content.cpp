/*
 * Loads a model library and returns its handle even on failure; an empty manager marks the
 * failure, which is printed with name and path.
 */
#include "game/scenes/Content.h"

#include <cstdio>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"

AssetHandle<Library> loadLibrary(AssetManager& assets, const std::string& name, const std::string& path) {
  AssetHandle<Library> library = assets.load<Library>(name, path);
  if (!library.manager) {
    std::printf("Model library \"%s\" could not be loaded from \"%s\": the game goes on without its models\n",
                name.c_str(), path.c_str());
  }
  return library;
}
