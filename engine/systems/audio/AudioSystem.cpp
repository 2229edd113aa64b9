#include "engine/systems/audio/AudioSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <miniaudio.h>

#include "engine/core/Utils.h"

// miniaudio's engine, the music and effects groups, the held music sound and what of them
// has started. `fallbackContext` is the back end the system chose itself (a sound server or
// the null back end); `offline` says that no device pulls the mix.
struct AudioSystem::Mixer {
  ma_engine engine{};
  ma_sound_group musicGroup{};
  ma_sound_group sfxGroup{};
  ma_sound* currentMusic = nullptr;
  std::unique_ptr<ma_sound> ownedMusic;
  bool musicInitialised = false;
  bool engineReady = false;
  bool musicGroupReady = false;
  bool groupsReady = false;
  bool offline = false;
  ma_context fallbackContext{};
  bool fallbackContextReady = false;

  // An engine on a context of the system's own with the given back ends.
  bool startOn(ma_backend* backends, ma_uint32 count) {
    if (ma_context_init(backends, count, nullptr, &fallbackContext) != MA_SUCCESS) return false;
    ma_engine_config config = ma_engine_config_init();
    config.pContext = &fallbackContext;
    engineReady = ma_engine_init(&config, &engine) == MA_SUCCESS;
    if (engineReady) {
      fallbackContextReady = true;
    } else {
      ma_context_uninit(&fallbackContext);
    }
    return engineReady;
  }
};

namespace {

// A build without the alternate set keeps none of its file names.
#ifdef ORBEL_WITHOUT_ALTERNATE_SOUNDS
constexpr int kSets = 1;
#define ORBEL_SOUND_FILES(defaultFile, alternateFile) \
  { defaultFile }
#else
constexpr int kSets = 2;
#define ORBEL_SOUND_FILES(defaultFile, alternateFile) \
  { defaultFile, alternateFile }
#endif

struct SoundRow {
  const char* id;
  const char* files[kSets];  // default set, alternate set
};

constexpr SoundRow kMusic = {"background_music", ORBEL_SOUND_FILES("background_loop.mp3", "Spazzmatica_20Polka.mp3")};

constexpr SoundRow kSounds[] = {
    {"zirirav_death", ORBEL_SOUND_FILES("Broken_Circuit.wav", "vobek-metal-pipe-falling-sound.mp3")},
    {"zirirav_fire", ORBEL_SOUND_FILES("sci-fi_gun.mp3", "machine_gun.mp3")},
    {"zirirav_dash", ORBEL_SOUND_FILES("swish.mp3", "fartmeme.mp3")},
    {"zirirav_hurt", ORBEL_SOUND_FILES("imHurt.mp3", "R2D2_scream.mp3")},
    {"zirirav_hit", ORBEL_SOUND_FILES("bullet_impact.wav", "classic_hurt.mp3")},
    {"zirirav_life_up", ORBEL_SOUND_FILES("lifeUp.mp3", "ohyes.mp3")},
    {"drone_death", ORBEL_SOUND_FILES("explosion3.mp3", "to_blow_up.mp3")},
    {"drone_explosion", ORBEL_SOUND_FILES("explosion2.mp3", "vine-boom.mp3")},
    {"healing", ORBEL_SOUND_FILES("healing.wav", "undertale-heal-sound.mp3")},
    {"damage_up", ORBEL_SOUND_FILES("powerUp.mp3", "wtf-was-that-damage-my-guy.mp3")},
    {"damage_down", ORBEL_SOUND_FILES("powerDown.mp3", "patrick-coughing.mp3")},
    {"speed_up", ORBEL_SOUND_FILES("upgrade4.mp3", "im-fast-as-f-boi.mp3")},
    {"speed_down", ORBEL_SOUND_FILES("speed_down.wav", "time-has-begun-to-move-again.mp3")},
    {"turret_death", ORBEL_SOUND_FILES("Circuit_Failure.mp3", "roblox-death-sound.mp3")},
    {"turret_fire", ORBEL_SOUND_FILES("laser4.mp3", "akira-bell.mp3")},
    {"didozodi_spawned", ORBEL_SOUND_FILES("Riravuv_greetings.mp3", "Riravuv_greetings.mp3")},
    {"didozodi_attack", ORBEL_SOUND_FILES("Riravuv_aufpassen.mp3", "Riravuv_aufpassen.mp3")},
    {"didozodi_left", ORBEL_SOUND_FILES("Riravuv_farewell.mp3", "Riravuv_farewell.mp3")},
    {"reached_objective", ORBEL_SOUND_FILES("jingles-steel_13.mp3", "emergency-meeting.mp3")},
    {"wave_alert", ORBEL_SOUND_FILES("alert.mp3", "metal-gear-alert-sound.mp3")},
    {"win", ORBEL_SOUND_FILES("thrusterFire_003.mp3", "yaaay.mp3")},
};
#undef ORBEL_SOUND_FILES

// Whether the kernel lists a sound card (no /proc/asound at all: no sound support, so none).
// Without one, opening ALSA only fills standard error with the library's complaints.
bool hasSoundCard() {
#ifdef __linux__
  std::FILE* cards = std::fopen("/proc/asound/cards", "r");
  if (!cards) return false;
  char line[256];
  bool none = false;
  while (std::fgets(line, sizeof line, cards)) {
    if (std::strstr(line, "no soundcards")) none = true;
  }
  std::fclose(cards);
  return !none;
#else
  return true;
#endif
}

float percent(int value) { return std::clamp(static_cast<float>(value) / 100.0f, 0.0f, 1.0f); }

}  // namespace

AudioSystem::AudioSystem(int musicVolume, int sfxVolume, AudioOutput output)
    : searchFrom(getExecutableDir()), mixer(std::make_unique<Mixer>()) {
  Mixer& m = *mixer;
  ma_backend nullBackend = ma_backend_null;
  if (output.kind == AudioOutput::offline) {
    ma_engine_config config = ma_engine_config_init();
    config.noDevice = MA_TRUE;
    config.channels = output.channels;
    config.sampleRate = output.sampleRate;
    m.offline = true;
    m.engineReady = ma_engine_init(&config, &m.engine) == MA_SUCCESS;
  } else if (output.kind == AudioOutput::nullBackEnd) {
    m.startOn(&nullBackend, 1);
  } else {
    if (hasSoundCard()) {
      m.engineReady = ma_engine_init(nullptr, &m.engine) == MA_SUCCESS;
    } else {
      // A sound server may still serve without a card; ALSA cannot.
      ma_backend servers[] = {ma_backend_pulseaudio, ma_backend_jack};
      m.startOn(servers, 2);
    }
    // No usable output device: mix into the null back end so that the game runs silently.
    if (!m.engineReady) m.startOn(&nullBackend, 1);
  }
  if (!m.engineReady) {
    std::puts("Failed to initialize audio engine.");
    return;
  }
  m.musicGroupReady = ma_sound_group_init(&m.engine, 0, nullptr, &m.musicGroup) == MA_SUCCESS;
  m.groupsReady = m.musicGroupReady && ma_sound_group_init(&m.engine, 0, nullptr, &m.sfxGroup) == MA_SUCCESS;
  if (!m.groupsReady) {
    std::puts("Failed to initialize audio groups.");
    return;
  }
  ma_sound_group_set_volume(&m.musicGroup, percent(musicVolume));
  ma_sound_group_set_volume(&m.sfxGroup, percent(sfxVolume));
  setDefaultSounds();
}

AudioSystem::~AudioSystem() {
  releaseMusic();
  Mixer& m = *mixer;
  if (m.musicGroupReady) ma_sound_group_uninit(&m.musicGroup);
  if (m.groupsReady) ma_sound_group_uninit(&m.sfxGroup);
  if (m.engineReady) ma_engine_uninit(&m.engine);
  if (m.fallbackContextReady) ma_context_uninit(&m.fallbackContext);
}

bool AudioSystem::ready() const { return mixer->engineReady && mixer->groupsReady; }

float AudioSystem::musicVolume() const {
  return mixer->musicGroupReady ? ma_sound_group_get_volume(&mixer->musicGroup) : 0.0f;
}

float AudioSystem::sfxVolume() const { return mixer->groupsReady ? ma_sound_group_get_volume(&mixer->sfxGroup) : 0.0f; }

bool AudioSystem::holdsMusic() const { return mixer->currentMusic != nullptr; }

bool AudioSystem::musicPlaying() const {
  return mixer->currentMusic && mixer->musicInitialised && ma_sound_is_playing(mixer->currentMusic);
}

bool AudioSystem::musicLooping() const {
  return mixer->currentMusic && mixer->musicInitialised && ma_sound_is_looping(mixer->currentMusic);
}

uint64_t AudioSystem::mix(float* frames, uint64_t count) {
  if (!mixer->offline || !mixer->engineReady) return 0;
  ma_uint64 read = 0;
  ma_engine_read_pcm_frames(&mixer->engine, frames, count, &read);
  return read;
}

std::string AudioSystem::findAudio(const std::string& file) const {
  std::vector<std::string> candidates;
  return findFileInParentDir(searchFrom, "assets/audios/" + file, candidates);
}

void AudioSystem::releaseMusic() {
  Mixer& m = *mixer;
  if (m.ownedMusic && m.musicInitialised) {
    ma_sound_stop(m.ownedMusic.get());
    ma_sound_uninit(m.ownedMusic.get());
  }
  m.musicInitialised = false;
  m.ownedMusic.reset();
  m.currentMusic = nullptr;
}

std::string AudioSystem::playablePath(const std::unordered_map<std::string, std::string>& files,
                                      const std::string& id, const char* kind) const {
  auto it = files.find(id);
  if (it == files.end()) {
    std::printf("%s ID \"%s\" has no defined audio!\n", kind, id.c_str());
    return "";
  }
  // After a failed start there is no engine to play through (the failure was reported then).
  if (!ready()) return "";
  const std::string path = findAudio(it->second);
  if (path.empty()) std::printf("Failed to load sound: %s\n", it->second.c_str());
  return path;
}

void AudioSystem::playSound(const std::string& id) {
  const std::string path = playablePath(soundFiles, id, "Sound");
  if (path.empty()) return;
  ma_engine_play_sound_ex(&mixer->engine, path.c_str(), &mixer->sfxGroup, 0);
}

void AudioSystem::playMusic(const std::string& id) {
  const std::string path = playablePath(musicFiles, id, "Music");
  if (path.empty()) return;
  // The mixer thread may still read the old sound: stop and uninitialise it before it goes.
  releaseMusic();
  Mixer& m = *mixer;
  m.ownedMusic = std::make_unique<ma_sound>();
  m.currentMusic = m.ownedMusic.get();
  if (ma_sound_init_from_file(&m.engine, path.c_str(), 0, &m.musicGroup, nullptr, m.currentMusic) != MA_SUCCESS) {
    // When the file does not decode, miniaudio returns without freeing the data source it
    // allocated for the sound; nothing else will.
    if (m.currentMusic->pResourceManagerDataSource && !m.currentMusic->ownsDataSource) {
      ma_free(m.currentMusic->pResourceManagerDataSource, &m.engine.allocationCallbacks);
      m.currentMusic->pResourceManagerDataSource = nullptr;
    }
    std::printf("Failed to initialize sound from file: %s\n", path.c_str());
    return;
  }
  m.musicInitialised = true;
  ma_sound_set_looping(m.currentMusic, MA_TRUE);
  ma_sound_start(m.currentMusic);
}

void AudioSystem::setSound(const std::string& id, const std::string& file) { soundFiles[id] = file; }

void AudioSystem::setMusic(const std::string& id, const std::string& file) { musicFiles[id] = file; }

void AudioSystem::setDefaultSounds() { loadSet(0); }

#ifndef ORBEL_WITHOUT_ALTERNATE_SOUNDS
void AudioSystem::setSuperiorSounds() { loadSet(1); }
#endif

void AudioSystem::loadSet(int column) {
  loadedSet = column;
  musicFiles = {{kMusic.id, kMusic.files[column]}};
  soundFiles.clear();
  for (const SoundRow& row : kSounds) soundFiles[row.id] = row.files[column];
  if (musicPlaying()) {
    releaseMusic();
    playMusic(kMusic.id);
  }
}
