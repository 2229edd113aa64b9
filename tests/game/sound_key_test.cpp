// The key M of the build with the alternate sound set: it switches the audio system between
// its sets, and the play scene's flag follows the set that plays, also in a game started
// after the set was switched, so the first M of a new game still switches.
#include <gtest/gtest.h>

#include "engine/systems/audio/AudioSystem.h"
#include "game/Components.h"
#include "game/scenes/Game.h"
#include "TestApp.h"

namespace {

TEST(SoundKey, SwitchesTheAudioSystemsSetAcrossGames) {
  TestApp app;
  app.init();
  app.frame();
  app.device->keys[32] = 1;
  app.frame();
  app.device->keys[32] = 0;
  auto* audio = app.getSystem<AudioSystem>("audio");
  ASSERT_NE(audio, nullptr);
  auto* game = dynamic_cast<Game*>(app.activeScene);
  ASSERT_NE(game, nullptr);
  EXPECT_FALSE(audio->usesSuperiorSounds());
  EXPECT_FALSE(game->superiorSounds);

  app.input->keyCallback(77, 0, PRESS, 0);
  EXPECT_TRUE(audio->usesSuperiorSounds());
  EXPECT_TRUE(game->superiorSounds);
  app.input->keyCallback(77, 0, RELEASE, 0);
  EXPECT_TRUE(audio->usesSuperiorSounds());

  // A new game: its flag is the set that plays, and M goes back to the default set.
  game->player.get<Player>()->health = 0.0f;
  app.frame();
  app.activeScene->trigger = "restart_game";
  app.frame();
  game = dynamic_cast<Game*>(app.activeScene);
  ASSERT_NE(game, nullptr);
  EXPECT_TRUE(game->superiorSounds);
  app.input->keyCallback(77, 0, PRESS, 0);
  EXPECT_FALSE(audio->usesSuperiorSounds());
  EXPECT_FALSE(game->superiorSounds);
  app.frame();
  EXPECT_EQ(app.validationErrors(), 0u) << app.messages();
}

}  // namespace
