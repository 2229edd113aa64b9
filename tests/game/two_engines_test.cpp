// Two engines one after the other in one process, as a tool or a test binary may make them:
// each builds its own renderer, loads the game's materials and draws the title screen and a
// game with them, and shuts down with no validation message. Nothing that one renderer made
// may be reached by the next.
#include <gtest/gtest.h>

#include <string>

#include "engine/assets/Material.h"
#include "game/scenes/Game.h"
#include "TestApp.h"

namespace {

TEST(TwoEngines, RunOneAfterTheOtherInOneProcess) {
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
    EXPECT_GT(app.renderer->drawStats.drawCalls, 0u);
    EXPECT_EQ(app.validationErrors(), 0u) << app.messages();
  }
}

}  // namespace
