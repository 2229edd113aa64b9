// The screens' system orders as the runner walks them: each part of the frame in its order,
// the play screen's physics debug lines only while P has them shown and its interface only
// while U has not hidden it. The orders are the game's own; any change to them shows here.
#include "game/scenes/SceneSystems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

template <typename S, size_t N>
Names walk(const SystemStep<S> (&steps)[N], FramePart part, const S& scene) {
  Names names;
  forEachStep(steps, part, scene, [&](const char* system) { names.push_back(system); });
  return names;
}

TEST(SceneSystems, TheTitleScreenRunsItsButtonGroundAndCameraAndDrawsTheWorldUnderItsInterface) {
  const Menu menu(nullptr);
  EXPECT_EQ(walk(kMenuSystems, FramePart::UPDATE, menu), (Names{"ui-system", "terrain", "camera"}));
  EXPECT_EQ(walk(kMenuSystems, FramePart::SHADOW, menu), (Names{"mesh", "terrain"}));
  EXPECT_EQ(walk(kMenuSystems, FramePart::GEOMETRY, menu), (Names{"terrain", "mesh", "skybox", "ui-system"}));
}

TEST(SceneSystems, ThePlayScreenRunsTheWholeSimulationAndDrawsDebugLinesAndInterfaceByItsKeys) {
  Game game(nullptr, nullptr, nullptr);
  const Names simulation{"terrain",           "intent",           "camera",
                         "player-controller", "skinning",         "enemy-controller",
                         "turret-controller", "didozodi-controller", "bullet",
                         "physics",           "item-system"};
  EXPECT_EQ(walk(kGameSystems, FramePart::UPDATE, game), simulation);
  EXPECT_EQ(walk(kGameSystems, FramePart::SHADOW, game), (Names{"mesh", "terrain"}));

  struct Case {
    bool physicsDebug, showUi;
    Names geometry;
  };
  const Case cases[] = {
      {false, true, {"terrain", "mesh", "bullet", "skybox", "ui-system"}},  // as a game starts
      {true, true, {"terrain", "mesh", "bullet", "physics", "skybox", "ui-system"}},
      {false, false, {"terrain", "mesh", "bullet", "skybox"}},
      {true, false, {"terrain", "mesh", "bullet", "physics", "skybox"}},
  };
  EXPECT_FALSE(game.physicsDebug);
  EXPECT_TRUE(game.showUi);
  for (const Case& c : cases) {
    game.physicsDebug = c.physicsDebug;
    game.showUi = c.showUi;
    EXPECT_EQ(walk(kGameSystems, FramePart::GEOMETRY, game), c.geometry) << c.physicsDebug << c.showUi;
    // The keys change what is drawn, never what runs or what casts shadows.
    EXPECT_EQ(walk(kGameSystems, FramePart::UPDATE, game), simulation);
    EXPECT_EQ(walk(kGameSystems, FramePart::SHADOW, game), (Names{"mesh", "terrain"}));
  }
}

TEST(SceneSystems, TheSummaryRunsOnlyItsCameraAndInterfaceAndDrawsNoSky) {
  const Summary summary(nullptr, nullptr, 0, 0, false);
  EXPECT_EQ(walk(kSummarySystems, FramePart::UPDATE, summary), (Names{"camera", "ui-system"}));
  EXPECT_EQ(walk(kSummarySystems, FramePart::SHADOW, summary), (Names{"mesh", "terrain"}));
  EXPECT_EQ(walk(kSummarySystems, FramePart::GEOMETRY, summary), (Names{"terrain", "mesh", "ui-system"}));
}

}  // namespace
