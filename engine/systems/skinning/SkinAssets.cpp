// How the skinning system reaches a skin's library nodes and the skin's joint upload through
// the asset registry. The registry's Skin and Library kinds are not part of the engine yet, so
// nothing can be resolved: every lookup fails as a lookup of an unloaded asset does.
#include <stdexcept>

#include "engine/systems/skinning/SkinningSystem.h"

Transform& skinLibraryNode(const Skinning& /*skinning*/, int /*node*/) {
  throw std::out_of_range("unordered_map::at");
}

void updateSkinAsset(const Skinning& /*skinning*/) { throw std::out_of_range("unordered_map::at"); }
