// The application in one process, frame by frame, with the real systems, renderer (under the
// test's Xvfb, with validation), assets and scenes, and an input device the test drives:
// title -> game -> summary -> game, ten times in a row. Each transition is checked for stale
// state: no Bullet body of an earlier world left in the physics world, no descriptor pool
// exhausted (that would throw), the freed scenes' listeners doing nothing, every finished
// world's entity store freed once its summary is gone, a game's kill not counted in the next,
// no validation message, and the frame after a scene change not charged with the change's
// load time. A press held over from the game does not click the summary's button; the
// summary's camera does not keep turning by the game's last mouse offset, and the mesh and
// terrain systems draw from it.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "TestApp.h"
#include "engine/assets/AssetManager.h"
#include "engine/platform/Input.h"
#include "engine/platform/Window.h"
#include "engine/render/Context.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererDiagnostics.h"
#include "engine/systems/Components.h"
#include "engine/systems/mesh/MeshRenderSystem.h"
#include "engine/systems/physics/PhysicsSystem.h"
#include "engine/systems/terrain/TerrainSystem.h"
#include "engine/systems/ui/UISystem.h"
#include "game/App.h"
#include "game/Components.h"
#include "game/scenes/Game.h"
#include "game/scenes/Menu.h"
#include "game/scenes/Summary.h"
#include "game/systems/BulletSystem.h"
#include "tests/render/TestDevice.h"

namespace {

// Entities of the current scene that carry a body, and the bodies in the physics world.
std::pair<size_t, int> bodies(TestApp& app) {
  auto* physics = app.getSystem<PhysicsSystem>("physics");
  const size_t entities = app.scene->query<Transform, Body>().size();
  return {entities, physics->world->getNumCollisionObjects()};
}

TEST(AppRestarts, TenGamesInARowLeaveNothingBehind) {
  TestApp app;
  app.init();
  ASSERT_NE(dynamic_cast<Menu*>(app.activeScene), nullptr);
  for (int i = 0; i < 3; ++i) app.frame();
  // The pointer rests over the place of the summary's button: each summary finds it there
  // when the cursor shows again.
  glfwSetCursorPos(app.window->getHandle(), kWidth / 2.0, kHeight / 2.0);
  app.frame();

  // Space on the title screen starts a game.
  app.device->keys[32] = 1;
  app.frame();
  app.device->keys[32] = 0;
  // The switch's load time is not the next frame's time: the clock starts after the set-up.
  EXPECT_GT(app.lastTime, app.frameStart);

  std::vector<std::weak_ptr<ECManager>> finishedStores;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("game " + std::to_string(round + 1));
    auto* game = dynamic_cast<Game*>(app.activeScene);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(*app.killCount, 0u);
    EXPECT_EQ(*game->killTarget, 50u);
    app.frame();
    app.frame();
    // Every body in the world belongs to an entity of this game: none of the title screen's
    // or an earlier game's is left as an invisible collider.
    auto [entities, inWorld] = bodies(app);
    EXPECT_GT(entities, 300u);
    EXPECT_EQ(static_cast<size_t>(inWorld), entities);

    // Only the current game's listeners act: the key R toggles its free camera once.
    app.input->keyCallback(82, 0, PRESS, 0);
    EXPECT_TRUE(game->freeCamera);
    app.input->keyCallback(82, 0, PRESS, 0);
    EXPECT_FALSE(game->freeCamera);
    // Escape (logical button 0) pauses, a click resumes.
    app.device->keys[256] = 1;
    app.frame();
    app.device->keys[256] = 0;
    EXPECT_TRUE(game->paused);
    app.input->mouseButtonCallback(0, 1, 0);
    app.input->mouseButtonCallback(0, 0, 0);
    EXPECT_FALSE(game->paused);

    // A kill, by a shot straight down onto a turret from just above its head (whatever
    // scenery stands around it): the counter that the restart clears.
    ASSERT_EQ(*app.killCount, 0u);
    Obj turret = game->query<Turret>().front();
    app.getSystem<BulletSystem>("bullet")->shoot(turret.get<Transform>()->position + glm::vec3(0.0f, 4.0f, 0.0f),
                                                 glm::vec3(0.0f, -1.0f, 0.0f),
                                                 Bullet{100.0f, 1000.0f, 3.0f, BULLET_DEFAULT, game->player});
    // In frames of 1/60 s: a frame of a loaded machine can outlast the shot's lifetime.
    app.fixedStep = 1.0 / 60.0;
    for (int i = 0; i < 10 && turret.get<Enemy>(); ++i) app.frame();
    app.fixedStep.reset();
    EXPECT_EQ(*app.killCount, 1u);

    // The mouse turns the camera in the game's last frames.
    app.input->cursorCallback(kWidth / 2.0 + 40.0, kHeight / 2.0 + 10.0);
    app.frame();
    // The player dies while holding the fire button, over the place of the summary's button.
    finishedStores.push_back(game->manager);
    game->player.get<Player>()->health = 0.0f;
    app.device->mouseButtons[0] = 1;
    app.input->cursorCallback(kWidth / 2.0, kHeight / 2.0);
    app.frame();
    auto* summary = dynamic_cast<Summary*>(app.activeScene);
    ASSERT_NE(summary, nullptr);
    EXPECT_GT(app.lastTime, app.frameStart);
    EXPECT_TRUE(summary->query<UIElement>().size() == 4u);
    // The held press does not click the button; the camera, fed by nobody now, stays turned as
    // it was, and the mesh and terrain systems draw from it.
    app.frame();
    const float yaw = summary->camera.get<CameraComp>()->yaw;
    const float pitch = summary->camera.get<CameraComp>()->pitch;
    for (int i = 0; i < 3; ++i) app.frame();
    ASSERT_EQ(app.activeScene, summary);
    EXPECT_EQ(summary->camera.get<CameraComp>()->yaw, yaw);
    EXPECT_EQ(summary->camera.get<CameraComp>()->pitch, pitch);
    const glm::mat4 view = summary->camera.get<CameraComp>()->camera.getView();
    EXPECT_EQ(app.getSystem<MeshRenderSystem>("mesh")->globals.view, view);
    EXPECT_EQ(app.getSystem<TerrainSystem>("terrain")->globals.view, view);
    EXPECT_TRUE(summary->trigger.empty());
    // The freed game's listeners do nothing now.
    app.input->keyCallback(82, 0, PRESS, 0);
    app.input->keyCallback(256, 0, PRESS, 1);
    EXPECT_FALSE(app.quit);
    auto [summaryEntities, summaryWorld] = bodies(app);
    EXPECT_EQ(static_cast<size_t>(summaryWorld), summaryEntities);

    // Released, then pressed again: a click starts the next game.
    app.device->mouseButtons[0] = 0;
    app.frame();
    ASSERT_EQ(app.activeScene, summary);
    app.device->mouseButtons[0] = 1;
    app.frame();
    app.device->mouseButtons[0] = 0;
    ASSERT_NE(dynamic_cast<Game*>(app.activeScene), nullptr);
    EXPECT_GT(app.lastTime, app.frameStart);
    // The finished world went with its summary.
    EXPECT_TRUE(finishedStores.back().expired());
  }
  for (const auto& store : finishedStores) EXPECT_TRUE(store.expired());
  app.frame();
  EXPECT_EQ(app.validationErrors(), 0u) << app.messages();
}

// A frame of the game that finds nothing to draw into is begun again, as the engine's loop
// does: the frame that the test runs is drawn, and captured.
TEST(AppFrames, AFrameDrawsThroughSkippedFrames) {
  TestDevice device;
  TestApp app(true);
  app.init();
  for (int i = 0; i < 3; ++i) app.frame();
  const uint64_t begun = app.renderer->framesBegun;
  const uint64_t captures = app.diag().capture.frame;
  const uint32_t rebuilds = app.renderer->swapchainRebuilds;
  TestDevice::staleAcquisitions(40);  // more than one frame's tries
  app.renderer->captureNextFrame();
  app.frame();
  EXPECT_EQ(app.renderer->framesBegun, begun + 1);
  EXPECT_EQ(app.diag().capture.frame, captures + 1);
  EXPECT_GT(app.renderer->swapchainRebuilds, rebuilds + 16) << "no frame was skipped";
  EXPECT_EQ(app.validationErrors(), 0u) << app.messages();
}

// The process's resident memory in kB (VmRSS), or 0 where it cannot be read.
long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// What the program holds that a finished game could leave behind.
struct Held {
  size_t bodyRecords, bodiesInWorld, keyListeners, btnListeners, clickListeners, buffers, bufferViews, images,
      imageViews, sets, pipelines;
  bool operator==(const Held&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Held& h) {
  return out << "{bodies " << h.bodyRecords << " (" << h.bodiesInWorld << " in the world), listeners " << h.keyListeners
             << "/" << h.btnListeners << "/" << h.clickListeners << ", buffers " << h.buffers << ", views "
             << h.bufferViews << ", images " << h.images << " (" << h.imageViews << " views), sets " << h.sets
             << ", pipelines " << h.pipelines << "}";
}

Held held(TestApp& app) {
  auto* physics = app.getSystem<PhysicsSystem>("physics");
  return {physics->bodyRecords(),
          static_cast<size_t>(physics->world->getNumCollisionObjects()),
          app.input->keyListeners.size(),
          app.input->btnListeners.size(),
          app.input->mouseClickListeners.size(),
          app.renderer->bufferManager->liveBufferCount(),
          app.renderer->bufferManager->viewCount(),
          app.renderer->imageManager->imageCount(),
          app.renderer->imageManager->viewCount(),
          app.renderer->descriptorManager->setCount(),
          app.renderer->pipelineManager->pipelines.size()};
}

// Games played one after another in one process, each ended and the next started from the
// summary's button as a player does: what the program holds at the same moment of each game
// (its second frame) is the same in the last game as in the second (the first loads the
// assets that every later one shares). The games are alike: one seed for all.
// ORBEL_LONG_PLAY_GAMES sets how many (default 8); the resident memory after each game is
// printed, for long runs that measure it.
TEST(AppRestarts, ManyGamesHoldNoMoreThanOne) {
  int games = 8;
  if (const char* asked = std::getenv("ORBEL_LONG_PLAY_GAMES")) games = std::max(3, std::atoi(asked));
  TestApp app;
  app.gameSeed = 4242u;
  app.init();
  for (int i = 0; i < 3; ++i) app.frame();
  glfwSetCursorPos(app.window->getHandle(), kWidth / 2.0, kHeight / 2.0);  // where the summary's button is
  app.device->keys[32] = 1;
  app.frame();
  app.device->keys[32] = 0;

  std::optional<Held> second;
  for (int game = 1; game <= games; ++game) {
    SCOPED_TRACE("game " + std::to_string(game));
    auto* current = dynamic_cast<Game*>(app.activeScene);
    ASSERT_NE(current, nullptr);
    app.frame();
    app.frame();
    const Held now = held(app);
    // Every record is a body in the world, and every body in the world one of this game's.
    EXPECT_EQ(now.bodyRecords, now.bodiesInWorld);
    EXPECT_EQ(now.bodiesInWorld, (current->query<Transform, Body>().size()));
    if (game == 2) second = now;
    if (game > 2) {
      EXPECT_EQ(now, *second);
    }

    // The game ends; its summary's button, under the pointer, starts the next.
    current->player.get<Player>()->health = 0.0f;
    app.frame();
    ASSERT_NE(dynamic_cast<Summary*>(app.activeScene), nullptr);
    app.frame();
    app.device->mouseButtons[0] = 1;
    app.frame();
    app.device->mouseButtons[0] = 0;
    ASSERT_NE(dynamic_cast<Game*>(app.activeScene), nullptr);
    const struct mallinfo2 heap = mallinfo2();
    std::printf("after game %d: resident %ld kB, heap in use %zu kB of %zu kB, held %s\n", game, residentKilobytes(),
                (heap.uordblks + heap.hblkhd) / 1024, (heap.arena + heap.hblkhd) / 1024,
                testing::PrintToString(now).c_str());
  }
  app.frame();
  EXPECT_EQ(app.validationErrors(), 0u) << app.messages();
}

// The summary's button under a pointer that rests on it takes the first click, after a game
// in which the view was turned with the mouse: while the cursor is disabled the window system
// reports virtual positions far from the pointer, and when the cursor shows again no motion
// event comes to say where the pointer is. Through the real window under the test's Xvfb.
TEST(AppCursor, TheSummarysButtonTakesTheFirstClickWithoutMotion) {
  TestApp app;
  app.init();
  for (int i = 0; i < 3; ++i) app.frame();
  GLFWwindow* window = app.window->getHandle();
  // The pointer over the place of the summary's button, on the title screen.
  glfwSetCursorPos(window, kWidth / 2.0, kHeight / 2.0);
  app.frame();
  app.device->keys[32] = 1;
  app.frame();
  app.device->keys[32] = 0;
  auto* game = dynamic_cast<Game*>(app.activeScene);
  ASSERT_NE(game, nullptr);
  // The view turned by the mouse: the disabled cursor's positions run far off the window.
  glfwSetCursorPos(window, 2240.0, 384.0);
  app.input->cursorCallback(2240.0, 384.0);
  app.frame();
  ASSERT_EQ(app.input->getMousePos(), glm::dvec2(2240.0, 384.0));

  game->player.get<Player>()->health = 0.0f;
  app.frame();
  auto* summary = dynamic_cast<Summary*>(app.activeScene);
  ASSERT_NE(summary, nullptr);
  // Where the pointer really is, as the window system tells it, without any motion.
  double x = 0.0;
  double y = 0.0;
  glfwGetCursorPos(window, &x, &y);
  EXPECT_EQ(app.input->getMousePos(), glm::dvec2(x, y));
  EXPECT_NEAR(x, kWidth / 2.0, 1.0);
  EXPECT_NEAR(y, kHeight / 2.0, 1.0);
  app.frame();
  bool lit = false;
  for (Obj& element : summary->query<UIElement>()) {
    const auto* button = std::get_if<UIElement::Button>(&element.get<UIElement>()->content);
    if (button) lit = lit || button->hovered;
  }
  EXPECT_TRUE(lit) << "the button under the pointer is lit";
  // The first click starts the next game.
  app.device->mouseButtons[0] = 1;
  app.frame();
  app.device->mouseButtons[0] = 0;
  EXPECT_NE(dynamic_cast<Game*>(app.activeScene), nullptr);
  app.frame();
  EXPECT_EQ(app.validationErrors(), 0u) << app.messages();
}

}  // namespace
