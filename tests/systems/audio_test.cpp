#include "engine/systems/audio/AudioSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr uint32_t kRate = 48000;

// A mono 16-bit PCM WAV file holding one constant level for the given number of frames.
void writeWav(const fs::path& path, float level, uint32_t frames) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  const int16_t sample = static_cast<int16_t>(std::lround(level * 32767.0f));
  for (uint32_t i = 0; i < frames; ++i) out.write(reinterpret_cast<const char*>(&sample), 2);
}

// A folder tree with the marker file the upward search stops at and an assets/audios folder.
class AudioTree {
 public:
  AudioTree() {
    root = fs::temp_directory_path() / ("orbel-audio-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(root / "assets" / "audios");
    fs::create_directories(root / "bin");
    std::ofstream(root / "CMakeLists.txt") << "# marker\n";
  }
  ~AudioTree() { fs::remove_all(root); }
  fs::path audio(const std::string& name) const { return root / "assets" / "audios" / name; }
  fs::path bin() const { return root / "bin"; }

  fs::path root;
  static inline int counter = 0;
};

// The engine without a device: frames are mixed only when the test reads them.
AudioOutput offline() { return AudioOutput{AudioOutput::offline, 1, kRate}; }

// The mean absolute level of the next `frames` mixed frames.
float mixLevel(AudioSystem& audio, uint64_t frames = 4800) {
  std::vector<float> buffer(frames);
  const uint64_t read = audio.mix(buffer.data(), frames);
  double sum = 0.0;
  for (uint64_t i = 0; i < read; ++i) sum += std::fabs(buffer[i]);
  return read ? static_cast<float>(sum / static_cast<double>(read)) : 0.0f;
}

TEST(AudioSystem, GroupVolumesAreClampedPercentages) {
  struct Case {
    int music;
    int sfx;
    float musicVolume;
    float sfxVolume;
  };
  const Case cases[] = {{50, 100, 0.5f, 1.0f}, {150, -10, 1.0f, 0.0f}, {0, 0, 0.0f, 0.0f}, {25, 75, 0.25f, 0.75f}};
  for (const Case& c : cases) {
    AudioSystem audio(c.music, c.sfx, offline());
    ASSERT_TRUE(audio.ready());
    EXPECT_FLOAT_EQ(audio.musicVolume(), c.musicVolume) << c.music;
    EXPECT_FLOAT_EQ(audio.sfxVolume(), c.sfxVolume) << c.sfx;
  }
}

TEST(AudioSystem, NullBackEndStartsWithTheConfiguredVolumes) {
  struct Volume {
    int musicVolume = 50;
    int sfxVolume = 100;
  } volume;
  AudioSystem audio(volume.musicVolume, volume.sfxVolume, AudioOutput{AudioOutput::nullBackEnd});
  ASSERT_TRUE(audio.ready());
  EXPECT_FLOAT_EQ(audio.musicVolume(), 0.5f);
  EXPECT_FLOAT_EQ(audio.sfxVolume(), 1.0f);
  float frame = 0.0f;
  EXPECT_EQ(audio.mix(&frame, 1), 0u) << "a device pulls the mix; the system does not hand it out";
}

TEST(AudioSystem, SoundTablesAndSetSwitches) {
  AudioSystem audio(50, 100, offline());
  EXPECT_EQ(audio.soundFiles.size(), 21u);
  ASSERT_EQ(audio.musicFiles.size(), 1u);
  EXPECT_EQ(audio.musicFiles.at("background_music"), "background_loop.mp3");
  EXPECT_EQ(audio.soundFiles.at("zirirav_fire"), "sci-fi_gun.mp3");
  EXPECT_EQ(audio.soundFiles.at("zirirav_death"), "Broken_Circuit.wav");
  EXPECT_EQ(audio.soundFiles.at("win"), "thrusterFire_003.mp3");

  audio.setSound("zirirav_fire", "other.mp3");
  EXPECT_EQ(audio.soundFiles.at("zirirav_fire"), "other.mp3");
  audio.setSuperiorSounds();
  EXPECT_EQ(audio.soundFiles.size(), 21u);
  EXPECT_EQ(audio.musicFiles.at("background_music"), "Spazzmatica_20Polka.mp3");
  EXPECT_EQ(audio.soundFiles.at("zirirav_fire"), "machine_gun.mp3");
  EXPECT_FALSE(audio.holdsMusic()) << "before the first playMusic a switch only changes the tables";
  for (const char* id : {"didozodi_spawned", "didozodi_attack", "didozodi_left"}) {
    const std::string alternate = audio.soundFiles.at(id);
    audio.setDefaultSounds();
    EXPECT_EQ(audio.soundFiles.at(id), alternate) << id << " is the same in both sets";
    audio.setSuperiorSounds();
  }
  audio.setDefaultSounds();
  EXPECT_EQ(audio.soundFiles.at("zirirav_fire"), "sci-fi_gun.mp3");
}

TEST(AudioSystem, FailureMessages) {
  AudioTree tree;
  std::ofstream(tree.audio("background_loop.mp3")) << "this is not audio";
  AudioSystem audio(50, 100, offline());
  audio.searchFrom = tree.bin();

  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { audio.playSound("no_such_id"); }, "Sound ID \"no_such_id\" has no defined audio!\n"},
      {[&] { audio.playMusic("no_such_music"); }, "Music ID \"no_such_music\" has no defined audio!\n"},
      {[&] { audio.playSound("zirirav_fire"); }, "Failed to load sound: sci-fi_gun.mp3\n"},
      {[&] { audio.playMusic("background_music"); },
       "Failed to initialize sound from file: " + tree.audio("background_loop.mp3").string() + "\n"},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    c.call();
    EXPECT_EQ(GetCapturedStdout(), c.message);
  }
  EXPECT_EQ(mixLevel(audio), 0.0f) << "an undecodable file plays nothing";
  audio.setSuperiorSounds();  // a switch must not touch the held, never initialised sound
  EXPECT_EQ(audio.musicFiles.at("background_music"), "Spazzmatica_20Polka.mp3");
}

// After a failed start the tables stay empty, but a row added later (as the boss adds its
// voice lines) names a file that exists: playing it must not reach the engine that never
// started.
TEST(AudioSystem, PlayRequestsAfterAFailedStartPlayNothing) {
  AudioTree tree;
  writeWav(tree.audio("voice.wav"), 0.5f, 4800);
  writeWav(tree.audio("theme.wav"), 0.5f, 4800);
  AudioOutput broken = offline();
  broken.channels = 0;  // without a device the engine needs a channel count: it does not start
  CaptureStdout();
  AudioSystem audio(50, 100, broken);
  EXPECT_EQ(GetCapturedStdout(), "Failed to initialize audio engine.\n");
  ASSERT_FALSE(audio.ready());
  EXPECT_TRUE(audio.soundFiles.empty());
  audio.searchFrom = tree.bin();

  audio.setSound("didozodi_attack", "voice.wav");
  audio.setMusic("background_music", "theme.wav");
  CaptureStdout();
  audio.playSound("didozodi_attack");
  audio.playMusic("background_music");
  audio.playSound("no_such_id");
  EXPECT_EQ(GetCapturedStdout(), "Sound ID \"no_such_id\" has no defined audio!\n");
  EXPECT_FALSE(audio.holdsMusic());
  // Loading a set fills the tables; with no music held it starts nothing.
  audio.setSuperiorSounds();
  audio.playSound("zirirav_fire");
  EXPECT_FALSE(audio.holdsMusic());
}

TEST(AudioSystem, MusicLoopsAndFollowsTheSoundSet) {
  AudioTree tree;
  writeWav(tree.audio("background_loop.mp3"), 0.2f, 2400);      // 50 ms, shorter than one read
  writeWav(tree.audio("Spazzmatica_20Polka.mp3"), 0.6f, 2400);
  AudioSystem audio(50, 100, offline());
  audio.searchFrom = tree.bin();

  audio.playMusic("background_music");
  ASSERT_TRUE(audio.holdsMusic());
  ASSERT_TRUE(audio.musicPlaying());
  const float first = mixLevel(audio);
  EXPECT_NEAR(first, 0.2f * 0.5f, 0.01f) << "the file's level at music volume 0.5";
  EXPECT_NEAR(mixLevel(audio), first, 0.01f) << "the music loops";

  audio.setSuperiorSounds();
  ASSERT_TRUE(audio.musicPlaying());
  EXPECT_NEAR(mixLevel(audio), 0.6f * 0.5f, 0.01f) << "the switch restarts the music with the other set's file";

  // Playing again replaces the held music; the old sound is stopped and released first.
  audio.setDefaultSounds();
  audio.playMusic("background_music");
  EXPECT_NEAR(mixLevel(audio), 0.2f * 0.5f, 0.01f);

  // A missing file leaves the held music as it was.
  fs::remove(tree.audio("Spazzmatica_20Polka.mp3"));
  CaptureStdout();
  audio.setSuperiorSounds();
  EXPECT_EQ(GetCapturedStdout(), "Failed to load sound: Spazzmatica_20Polka.mp3\n");
  EXPECT_EQ(mixLevel(audio), 0.0f) << "the switch stopped the old music before it found no file";
}

TEST(AudioSystem, EffectsPlayOnceInTheEffectsGroup) {
  AudioTree tree;
  writeWav(tree.audio("other.wav"), 0.4f, 4800);
  AudioSystem audio(50, 50, offline());
  audio.searchFrom = tree.bin();
  audio.setSound("zirirav_fire", "other.wav");
  CaptureStdout();
  audio.playSound("zirirav_fire");
  EXPECT_EQ(GetCapturedStdout(), "");
  // The effect loads asynchronously; mix in small steps until it is heard (or a generous
  // deadline passes).
  float level = 0.0f;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (level == 0.0f && std::chrono::steady_clock::now() < giveUp) {
    level = mixLevel(audio, 1);
    if (level == 0.0f) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NEAR(level, 0.4f * 0.5f, 0.01f);
  mixLevel(audio, 9600);  // well past the effect's end
  EXPECT_EQ(mixLevel(audio), 0.0f) << "fire and forget: played once";
}

TEST(AudioSystem, AmbiguousFileIsNotPlayed) {
  AudioTree tree;
  fs::create_directories(tree.bin() / "assets" / "audios");
  writeWav(tree.audio("sci-fi_gun.mp3"), 0.4f, 480);
  writeWav(tree.bin() / "assets" / "audios" / "sci-fi_gun.mp3", 0.4f, 480);
  AudioSystem audio(50, 100, offline());
  audio.searchFrom = tree.bin();
  CaptureStdout();
  audio.playSound("zirirav_fire");
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("Ambiguous asset file path"), std::string::npos);
  EXPECT_NE(out.find("Failed to load sound: sci-fi_gun.mp3\n"), std::string::npos);
}

// The game's own sound files, found from the test's folder like the game finds them.
TEST(AudioSystem, EverySoundIdOfBothSetsPlaysFromTheAssetsFolder) {
  AudioSystem audio(50, 100, offline());
  for (int set = 0; set < 2; ++set) {
    if (set == 1) audio.setSuperiorSounds();
    const auto ids = audio.soundFiles;
    CaptureStdout();
    for (const auto& [id, file] : ids) audio.playSound(id);
    audio.playMusic("background_music");
    EXPECT_EQ(GetCapturedStdout(), "") << (set == 0 ? "default set" : "alternate set");
    EXPECT_GT(mixLevel(audio, 48000), 0.0f);
  }
}

}  // namespace
