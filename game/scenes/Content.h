// Loading the game's model libraries with a report that names the file when the load fails.
//
// The library asset reports what is wrong with a file (a parse error, a bad node tree) but
// not which file it was; the game adds one line naming the library and its path, and goes on
// without it: the meshes of a missing library are not loaded and the entities that would
// show them are not drawn. Main thread only.
#pragma once

#include <string>

#include "engine/assets/AssetHandle.h"

class AssetManager;
class Library;

AssetHandle<Library> loadLibrary(AssetManager& assets, const std::string& name, const std::string& path);
