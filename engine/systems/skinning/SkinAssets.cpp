// How the skinning system reaches a skin's library nodes and the skin's joint upload through
// the asset registry: Skinning::skin names a Skin, whose library handle names the Library
// whose node list is posed. A skin or library that is not loaded fails like a map lookup.
#include <stdexcept>

#include "engine/assets/AssetManager.h"
#include "engine/assets/Library.h"
#include "engine/assets/Skin.h"
#include "engine/systems/skinning/SkinningSystem.h"

namespace {

Skin& skinOf(const Skinning& skinning) {
  Skin* skin = resolve(skinning.skin);
  if (!skin) throw std::out_of_range("unordered_map::at");
  return *skin;
}

}  // namespace

Transform& skinLibraryNode(const Skinning& skinning, int node) {
  Library* library = resolve(skinOf(skinning).library);
  if (!library) throw std::out_of_range("unordered_map::at");
  if (node < 0 || static_cast<size_t>(node) >= library->nodes.size()) {
    throw std::out_of_range("animated node out of range");
  }
  return library->nodes[static_cast<size_t>(node)].transform;
}

void updateSkinAsset(const Skinning& skinning) { skinOf(skinning).update(); }
