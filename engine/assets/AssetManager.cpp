#include "engine/assets/AssetManager.h"

void AssetManager::unloadAll() {
  // Assets unloaded here may release or even load others; detach the whole registry first
  // so that those calls never reach a map that is being walked, and go round again for
  // anything that was added meanwhile.
  while (!assets.empty()) {
    std::unordered_map<std::type_index, Records> detached;
    detached.swap(assets);
    for (auto& [type, records] : detached) {
      for (auto& [name, record] : records) {
        if (record.asset && record.asset->loaded) record.asset->unload();
      }
      records.clear();
    }
  }
}
