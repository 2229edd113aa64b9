// AssetHandle: how code outside the registry keeps an asset: its name and the AssetManager
// that holds it. A plain value, copied freely; it owns nothing and adds nothing to the
// asset's count. Resolve it with manager->get<T>(name). The empty handle (empty name, null
// manager) is what a failed load returns and means "no asset".
#pragma once

#include <string>

class AssetManager;

template <typename T>
class AssetHandle {
 public:
  std::string name;
  AssetManager* manager = nullptr;
};
