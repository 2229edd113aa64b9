// AssetManager: the registry of every asset, keyed by the asset type named in the call and by
// name, with a use count per record. AssetHandle: the name and the manager, a plain value
// that owns nothing and is resolved through get().
//
// load<T>(name, args...) builds T(name, args...) and loads it the first time; every later
// load of the same type and name only raises the count and ignores its arguments. A failed
// load stores nothing and returns the empty handle, so the next load tries again; an
// exception from the asset's doLoad passes through unchanged and stores nothing either.
// Types are kept apart by their exact identity: a CubeMap is found only as CubeMap.
//
// unload<T>(name) releases one use; at 0 the asset is unloaded and its record erased.
// unloadAll() unloads and drops every asset whatever its count. Assets may load, resolve or
// release other assets from their doLoad and doUnload; unloadAll detaches the records it
// walks first, so such calls never touch a map being walked (a release of an asset that is
// being torn down anyway finds nothing and does nothing).
//
// get<T>(name) returns null for a name that is not stored; the pointer stays valid until the
// record is removed. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "engine/assets/Asset.h"
#include "engine/assets/AssetHandle.h"

class Renderer;

struct AssetData {
  std::shared_ptr<Asset> asset;
  int32_t count = 1;
};

class AssetManager {
 public:
  using Records = std::unordered_map<std::string, AssetData>;

  explicit AssetManager(Renderer* renderer) : renderer(renderer) {}
  ~AssetManager() { unloadAll(); }
  AssetManager(const AssetManager&) = delete;
  AssetManager& operator=(const AssetManager&) = delete;

  template <typename T>
  bool has(const std::string& name) const {
    auto type = assets.find(std::type_index(typeid(T)));
    return type != assets.end() && type->second.count(name) != 0;
  }

  template <typename T>
  T* get(const std::string& name) const {
    auto type = assets.find(std::type_index(typeid(T)));
    if (type == assets.end()) return nullptr;
    auto record = type->second.find(name);
    if (record == type->second.end()) return nullptr;
    return static_cast<T*>(record->second.asset.get());
  }

  // The stored object itself, null when none is stored: for a holder that keeps a weak
  // reference and must notice when the name comes to stand for another object. Valid until
  // the record is removed.
  template <typename T>
  const std::shared_ptr<Asset>* stored(const std::string& name) const {
    auto type = assets.find(std::type_index(typeid(T)));
    if (type == assets.end()) return nullptr;
    auto record = type->second.find(name);
    return record == type->second.end() ? nullptr : &record->second.asset;
  }

  // Use count of a stored asset, 0 when none is stored.
  template <typename T>
  int32_t count(const std::string& name) const {
    auto type = assets.find(std::type_index(typeid(T)));
    if (type == assets.end()) return 0;
    auto record = type->second.find(name);
    return record == type->second.end() ? 0 : record->second.count;
  }

  template <typename T, typename... Args>
  AssetHandle<T> load(const std::string& name, Args&&... args) {
    const std::type_index type(typeid(T));
    {
      Records& records = assets[type];
      auto found = records.find(name);
      if (found != records.end()) {
        ++found->second.count;
        return {name, this};
      }
    }
    auto asset = std::make_shared<T>(name, std::forward<Args>(args)...);
    asset->setRenderer(renderer);
    asset->setManager(this);
    if (!asset->load()) return {};
    // The asset's own load may have added records meanwhile: look the type up again.
    Records& records = assets[type];
    auto [slot, inserted] = records.try_emplace(name, AssetData{asset, 1});
    if (!inserted) {
      // Loaded again from inside its own load: keep the first record and count this use.
      ++slot->second.count;
      asset->unload();
    }
    return {name, this};
  }

  template <typename T>
  void unload(const std::string& name) {
    auto type = assets.find(std::type_index(typeid(T)));
    if (type == assets.end()) return;
    auto record = type->second.find(name);
    if (record == type->second.end()) return;
    if (--record->second.count > 0) return;
    std::shared_ptr<Asset> asset = record->second.asset;
    asset->unload();
    // The unload may have changed the maps: find the record afresh before erasing it.
    type = assets.find(std::type_index(typeid(T)));
    if (type == assets.end()) return;
    record = type->second.find(name);
    if (record != type->second.end() && record->second.asset == asset) type->second.erase(record);
  }

  void unloadAll();

  std::unordered_map<std::type_index, Records> assets;
  Renderer* renderer;
};

// The asset a handle names, or null for an empty handle or an asset that is not stored.
template <typename T>
T* resolve(const AssetHandle<T>& handle) {
  return handle.manager ? handle.manager->template get<T>(handle.name) : nullptr;
}
