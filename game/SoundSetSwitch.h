// The key M of game-windows: switches the "audio" system between its default and alternate
// sound sets. Built only with ORBEL_ALTERNATE_SOUND_SET=1 (game-windows, and a Linux build of
// the game for its tests); game-linux and game-windows-plain have no such key.
//
// The set to load is the one that does not play now, as the audio system reports it, not a
// flag of the current game: the audio system lives as long as the program and keeps its set
// across games, so after a restart the first press still switches. Main thread only.
#pragma once

#if ORBEL_ALTERNATE_SOUND_SET

#include "engine/systems/audio/AudioSystem.h"

#ifdef ORBEL_WITHOUT_ALTERNATE_SOUNDS
#error "the sound set key needs an audio system built with the alternate set"
#endif

// Loads the other set; true when the alternate set plays from now on (Game::superiorSounds).
bool switchSoundSet(AudioSystem& audio);

#endif
