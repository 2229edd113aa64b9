/* miniaudio's implementation for the content test: decoding only, no audio device. */
#define MA_NO_DEVICE_IO
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
