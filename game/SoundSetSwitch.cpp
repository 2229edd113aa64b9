/*
 * Asks the audio system which set is active, loads the other and reports it.
 */
#include "game/SoundSetSwitch.h"

#if ORBEL_ALTERNATE_SOUND_SET

bool switchSoundSet(AudioSystem& audio) {
  const bool superior = !audio.usesSuperiorSounds();
  if (superior) {
    audio.setSuperiorSounds();
  } else {
    audio.setDefaultSounds();
  }
  return superior;
}

#endif
