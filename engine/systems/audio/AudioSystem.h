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
// By default the system opens the default output device and, when there is none (no sound
// card), the null back end, so a machine without sound still runs silently. Tests choose
// their own output (AudioOutput): the null back end, or no device at all for offline mixing
// that `mix` reads.
//
// miniaudio stays inside the system's source file: its engine, the two groups and the held
// music sound live in a private mixer that this header only names.
//
// Called from the main thread only; miniaudio mixes and decodes on its own threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/runtime/System.h"

struct None {};
struct AudioCache {};

// Where the system's mix goes. `device`: the default output device (or a sound server, or
// the null back end, whichever first opens). `nullBackEnd`: miniaudio's null back end, which
// mixes on its own thread and plays nowhere. `offline`: no device; frames are mixed only when
// `mix` reads them, with `channels` channels at `sampleRate` (no channels: the engine does not
// start). The channel count and rate apply to `offline` only.
struct AudioOutput {
  enum Kind { device, nullBackEnd, offline };
  Kind kind = device;
  uint32_t channels = 1;
  uint32_t sampleRate = 48000;
};

class AudioSystem : public System<AudioCache, None> {
 public:
  // Any volume record with the integer percentages `musicVolume` and `sfxVolume`.
  template <typename Volume>
  explicit AudioSystem(const Volume* volume) : AudioSystem(volume->musicVolume, volume->sfxVolume) {}
  AudioSystem(int musicVolume, int sfxVolume, AudioOutput output = {});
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
  bool ready() const;

  // What tests and tools read of the mixer: the groups' volumes (0 before the groups have
  // started), whether a music sound is held and whether it plays and loops, and, for the
  // offline output only, the next `count` mixed frames (interleaved; 0 frames otherwise),
  // answering how many were mixed.
  float musicVolume() const;
  float sfxVolume() const;
  bool holdsMusic() const;
  bool musicPlaying() const;
  bool musicLooping() const;
  uint64_t mix(float* frames, uint64_t count);

  std::unordered_map<std::string, std::string> soundFiles;
  std::unordered_map<std::string, std::string> musicFiles;
  std::filesystem::path searchFrom;

 private:
  struct Mixer;

  std::string findAudio(const std::string& file) const;
  // The file to play for `id` from `files`; empty, after saying why, when the ID is unknown
  // ("<kind> ID ... has no defined audio!") or the file is missing, and quietly after a
  // failed start.
  std::string playablePath(const std::unordered_map<std::string, std::string>& files, const std::string& id,
                           const char* kind) const;
  void loadSet(int column);
  void releaseMusic();

  std::unique_ptr<Mixer> mixer;
  int loadedSet = 0;  // the column of the last set loaded
};
