// The audio system ("audio"): music and sound effects by sound ID, through miniaudio.
//
// It runs on no entities (its one component type, None, is carried by nobody); game code
// reaches it through Engine::getSystem("audio"). Two tables map IDs to file names under
// "assets/audios/": the default set (loaded at construction) and the alternate set, swapped
// whole by setDefaultSounds / setSuperiorSounds; setSound / setMusic change single rows.
// Files are found by the upward file search from `searchFrom` (the executable's folder).
// A build with ORBEL_WITHOUT_ALTERNATE_SOUNDS defined (game-windows-plain) has the default
// set only: no setSuperiorSounds, and none of the alternate set's file names.
//
// Effects play fire-and-forget in the effects group; one looping music sound plays in the
// music group and is replaced by the next playMusic (stopped and uninitialised first, since
// the mixer thread may still read it). Group volumes are the configured percentages / 100,
// clamped to 0..1. After a failed start (engine or groups) the tables stay empty; rows added
// later by setSound / setMusic or a set loader are kept, but every play request for them
// plays nothing and touches no miniaudio object. Failures print one line and play nothing:
//   "Failed to initialize audio engine."       (no device and no fallback; tables stay empty)
//   "Failed to initialize audio groups."
//   "Sound ID \"%s\" has no defined audio!\n"  /  "Music ID \"%s\" has no defined audio!\n"
//   "Failed to load sound: %s\n"                (file name; not found or found twice)
//   "Failed to initialize sound from file: %s\n" (path; the music file does not decode)
//
// Without an explicit engine configuration the system opens the default output device and,
// when there is none (no sound card), the null back end, so a machine without sound still
// runs silently. Tests pass their own configuration (a null back end, or no device at all
// for offline mixing with ma_engine_read_pcm_frames).
//
// Called from the main thread only; miniaudio mixes and decodes on its own threads.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include <miniaudio.h>

#include "engine/runtime/System.h"

struct None {};
struct AudioCache {};

class AudioSystem : public System<AudioCache, None> {
 public:
  // Any volume record with the integer percentages `musicVolume` and `sfxVolume`.
  template <typename Volume>
  explicit AudioSystem(const Volume* volume) : AudioSystem(volume->musicVolume, volume->sfxVolume) {}
  AudioSystem(int musicVolume, int sfxVolume, const ma_engine_config* config = nullptr);
  ~AudioSystem() override;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  void playSound(const std::string& id);
  void playMusic(const std::string& id);
  void setSound(const std::string& id, const std::string& file);
  void setMusic(const std::string& id, const std::string& file);
  void setDefaultSounds();
#ifndef ORBEL_WITHOUT_ALTERNATE_SOUNDS
  void setSuperiorSounds();
  // Whether the tables hold the alternate set: the last set loaded was setSuperiorSounds'.
  // It stays so for the life of the system, across games.
  bool usesSuperiorSounds() const { return loadedSet == 1; }
#endif

  // Whether the engine and both groups started.
  bool ready() const { return engineReady && groupsReady; }

  ma_engine engine{};
  ma_sound_group musicGroup{};
  ma_sound_group sfxGroup{};
  ma_sound* currentMusic = nullptr;
  std::unordered_map<std::string, std::string> soundFiles;
  std::unordered_map<std::string, std::string> musicFiles;
  std::filesystem::path searchFrom;

 private:
  std::string findAudio(const std::string& file) const;
  // The file to play for `id` from `files`; empty, after saying why, when the ID is unknown
  // ("<kind> ID ... has no defined audio!") or the file is missing, and quietly after a
  // failed start.
  std::string playablePath(const std::unordered_map<std::string, std::string>& files, const std::string& id,
                           const char* kind) const;
  void loadSet(int column);
  void releaseMusic();

  std::unique_ptr<ma_sound> ownedMusic;
  bool musicInitialised = false;
  int loadedSet = 0;  // the column of the last set loaded
  bool engineReady = false;
  bool musicGroupReady = false;
  bool groupsReady = false;
  ma_context fallbackContext{};
  bool fallbackContextReady = false;
};
