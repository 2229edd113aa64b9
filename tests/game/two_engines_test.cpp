// Two engines one after the other in one process, as a tool or a test binary may make them:
// each builds its own renderer, loads the game's materials and draws the title screen and a
// game with them, and shuts down with no validation message. Nothing that one renderer made
// may be reached by the next: the second engine's materials start afresh, in a material
// buffer of its own renderer from the first record on, just as the first engine's did.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <typeindex>

#include "engine/assets/Material.h"
#include "game/scenes/Game.h"
#include "TestApp.h"

namespace {

// Each loaded material's record in the shared material buffer, by name.
std::map<std::string, int32_t> materialSlots(const AssetManager& assets) {
  std::map<std::string, int32_t> slots;
  auto materials = assets.assets.find(std::type_index(typeid(Material)));
  if (materials == assets.assets.end()) return slots;
  for (const auto& [name, record] : materials->second) slots[name] = static_cast<const Material&>(*record.asset).slot;
  return slots;
}

TEST(TwoEngines, RunOneAfterTheOtherInOneProcess) {
  std::map<std::string, int32_t> firstSlots;
  int32_t firstNextRecord = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("engine " + std::to_string(run + 1));
    TestApp app;
    app.init();
    for (int i = 0; i < 3; ++i) app.frame();
    // Space on the title screen starts a game, whose meshes draw with their materials.
    app.device->keys[32] = 1;
    app.frame();
    app.device->keys[32] = 0;
    ASSERT_NE(dynamic_cast<Game*>(app.activeScene), nullptr);
    for (int i = 0; i < 3; ++i) app.frame();

    const MaterialStorage& storage = app.renderer->materials;
    EXPECT_EQ(storage.storageBuffer.manager, app.renderer->bufferManager.get());
    const std::map<std::string, int32_t> slots = materialSlots(*app.assetManager);
    ASSERT_FALSE(slots.empty());
    int32_t lowest = Material::slotCount;
    for (const auto& [name, slot] : slots) lowest = std::min(lowest, slot);
    EXPECT_EQ(lowest, 0) << "the first material takes the first record";
    if (run == 0) {
      firstSlots = slots;
      firstNextRecord = storage.storageBufferIndex;
    } else {
      EXPECT_EQ(slots, firstSlots) << "the same materials in the same records";
      EXPECT_EQ(storage.storageBufferIndex, firstNextRecord);
    }
    EXPECT_EQ(app.validationErrors(), 0u) << app.messages();
  }
}

}  // namespace
