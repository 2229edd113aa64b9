#include "engine/systems/audio/AudioSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/Utils.h"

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

AudioSystem::AudioSystem(int musicVolume, int sfxVolume, const ma_engine_config* config)
    : searchFrom(getExecutableDir()) {
  if (config) {
    engineReady = ma_engine_init(config, &engine) == MA_SUCCESS;
  } else {
    if (hasSoundCard()) {
      engineReady = ma_engine_init(nullptr, &engine) == MA_SUCCESS;
    } else {
      // A sound server may still serve without a card; ALSA cannot.
      ma_backend backends[] = {ma_backend_pulseaudio, ma_backend_jack};
      if (ma_context_init(backends, 2, nullptr, &fallbackContext) == MA_SUCCESS) {
        ma_engine_config served = ma_engine_config_init();
        served.pContext = &fallbackContext;
        engineReady = ma_engine_init(&served, &engine) == MA_SUCCESS;
        if (!engineReady) ma_context_uninit(&fallbackContext);
        fallbackContextReady = engineReady;
      }
    }
    if (!engineReady) {
      // No usable output device: mix into the null back end so that the game runs silently.
      ma_backend nullBackend = ma_backend_null;
      if (ma_context_init(&nullBackend, 1, nullptr, &fallbackContext) == MA_SUCCESS) {
        fallbackContextReady = true;
        ma_engine_config fallback = ma_engine_config_init();
        fallback.pContext = &fallbackContext;
        engineReady = ma_engine_init(&fallback, &engine) == MA_SUCCESS;
      }
    }
  }
  if (!engineReady) {
    std::puts("Failed to initialize audio engine.");
    return;
  }
  musicGroupReady = ma_sound_group_init(&engine, 0, nullptr, &musicGroup) == MA_SUCCESS;
  groupsReady = musicGroupReady && ma_sound_group_init(&engine, 0, nullptr, &sfxGroup) == MA_SUCCESS;
  if (!groupsReady) {
    std::puts("Failed to initialize audio groups.");
    return;
  }
  ma_sound_group_set_volume(&musicGroup, percent(musicVolume));
  ma_sound_group_set_volume(&sfxGroup, percent(sfxVolume));
  setDefaultSounds();
}

AudioSystem::~AudioSystem() {
  releaseMusic();
  if (musicGroupReady) ma_sound_group_uninit(&musicGroup);
  if (groupsReady) ma_sound_group_uninit(&sfxGroup);
  if (engineReady) ma_engine_uninit(&engine);
  if (fallbackContextReady) ma_context_uninit(&fallbackContext);
}

std::string AudioSystem::findAudio(const std::string& file) const {
  std::vector<std::string> candidates;
  return findFileInParentDir(searchFrom, "assets/audios/" + file, candidates);
}

void AudioSystem::releaseMusic() {
  if (ownedMusic && musicInitialised) {
    ma_sound_stop(ownedMusic.get());
    ma_sound_uninit(ownedMusic.get());
  }
  musicInitialised = false;
  ownedMusic.reset();
  currentMusic = nullptr;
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
  ma_engine_play_sound_ex(&engine, path.c_str(), &sfxGroup, 0);
}

void AudioSystem::playMusic(const std::string& id) {
  const std::string path = playablePath(musicFiles, id, "Music");
  if (path.empty()) return;
  // The mixer thread may still read the old sound: stop and uninitialise it before it goes.
  releaseMusic();
  ownedMusic = std::make_unique<ma_sound>();
  currentMusic = ownedMusic.get();
  if (ma_sound_init_from_file(&engine, path.c_str(), 0, &musicGroup, nullptr, currentMusic) != MA_SUCCESS) {
    // When the file does not decode, miniaudio returns without freeing the data source it
    // allocated for the sound; nothing else will.
    if (currentMusic->pResourceManagerDataSource && !currentMusic->ownsDataSource) {
      ma_free(currentMusic->pResourceManagerDataSource, &engine.allocationCallbacks);
      currentMusic->pResourceManagerDataSource = nullptr;
    }
    std::printf("Failed to initialize sound from file: %s\n", path.c_str());
    return;
  }
  musicInitialised = true;
  ma_sound_set_looping(currentMusic, MA_TRUE);
  ma_sound_start(currentMusic);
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
  if (currentMusic && musicInitialised && ma_sound_is_playing(currentMusic)) {
    releaseMusic();
    playMusic(kMusic.id);
  }
}
