// Asset: the base of everything the program loads once by name and then shares (glTF
// libraries, meshes, materials, textures, cube maps, shaders, skins, fonts).
//
// An asset is made only by the AssetManager, which hands it the renderer and itself and then
// calls load(). `loaded` is true from a successful doLoad() until a successful doUnload().
// load() on a loaded asset and unload() on an unloaded one do nothing and return false.
//
// Contract for owners: an asset is unloaded before it is destroyed. The destructor cannot run
// a kind's doUnload() any more, so it releases nothing of its own; the manager honours this
// on every path (a failed load never set the flag, unload and unloadAll unload first).
#pragma once

#include <string>

class Renderer;
class AssetManager;

class Asset {
 public:
  explicit Asset(std::string name) : name(std::move(name)) {}
  virtual ~Asset() = default;
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;

  virtual bool doLoad() = 0;
  virtual bool doUnload() = 0;
  // Default: unload(), then load(); the result of load().
  virtual bool doReload();

  bool load();
  bool unload();
  bool reload();

  void setRenderer(Renderer* r) { renderer = r; }
  void setManager(AssetManager* m) { manager = m; }

  bool loaded = false;
  std::string name;
  Renderer* renderer = nullptr;
  AssetManager* manager = nullptr;
};
