// The key M's switch between the default and the alternate sound set, on the real audio
// system (miniaudio without a device). It follows the audio system's own state, which
// outlives a game: a new game whose audio system still plays the alternate set switches back.
#include "game/SoundSetSwitch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

static_assert(ORBEL_ALTERNATE_SOUND_SET == 1, "this test needs the game built with the sound set key");

AudioOutput offline() { return AudioOutput{AudioOutput::offline, 1, 48000}; }

struct Tables {
  std::string music, fire, boss;
};

Tables tables(const AudioSystem& audio) {
  return {audio.musicFiles.at("background_music"), audio.soundFiles.at("zirirav_fire"),
          audio.soundFiles.at("didozodi_spawned")};
}

TEST(SoundSetSwitch, EachPressLoadsTheOtherSet) {
  AudioSystem audio(50, 100, offline());
  ASSERT_TRUE(audio.ready());
  ASSERT_FALSE(audio.usesSuperiorSounds()) << "the system starts with the default set";

  EXPECT_TRUE(switchSoundSet(audio));
  EXPECT_TRUE(audio.usesSuperiorSounds());
  Tables alternate = tables(audio);
  EXPECT_EQ(alternate.music, "Spazzmatica_20Polka.mp3");
  EXPECT_EQ(alternate.fire, "machine_gun.mp3");
  EXPECT_EQ(alternate.boss, "Riravuv_greetings.mp3");
  EXPECT_EQ(audio.soundFiles.size(), 21u);

  EXPECT_FALSE(switchSoundSet(audio));
  EXPECT_FALSE(audio.usesSuperiorSounds());
  Tables standard = tables(audio);
  EXPECT_EQ(standard.music, "background_loop.mp3");
  EXPECT_EQ(standard.fire, "sci-fi_gun.mp3");
  EXPECT_EQ(standard.boss, "Riravuv_greetings.mp3");
}

TEST(SoundSetSwitch, FollowsTheSetTheAudioSystemKeptFromAnEarlierGame) {
  AudioSystem audio(50, 100, offline());
  ASSERT_TRUE(audio.ready());
  // An earlier game switched to the alternate set and ended; the audio system kept it.
  audio.setSuperiorSounds();
  // The first press of the new game goes back to the default set instead of loading the
  // alternate set again.
  EXPECT_FALSE(switchSoundSet(audio));
  EXPECT_EQ(audio.musicFiles.at("background_music"), "background_loop.mp3");
  EXPECT_TRUE(switchSoundSet(audio));
  EXPECT_EQ(audio.musicFiles.at("background_music"), "Spazzmatica_20Polka.mp3");
}

}  // namespace
