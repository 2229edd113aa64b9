// Pure rules of the boss controller: its two timers and its voice files.
//
// Both timers run down with the frame time and are held in [0, 10], so they come to rest at
// exactly 0; the boss chases only while the touch cooldown is exactly 0 and speaks only while
// the voice timer is exactly 0 and the player is nearer than 25. Header only, no state.
#pragma once

#include <algorithm>
#include <string>

namespace didozodi {

constexpr float kTouchCooldown = 5.0f;
constexpr float kVoicePause = 5.0f;
constexpr float kVoiceReach = 25.0f;
constexpr float kFallLimit = -10.0f;
constexpr float kReappearHeight = 69.0f;
constexpr float kStopRange = 50.0f;  // the enemy controller's range: farther enemies stop

inline float tick(float timer, float deltaTime) { return std::min(10.0f, std::max(0.0f, timer - deltaTime)); }

inline bool mayChase(float touchCooldown) { return touchCooldown == 0.0f; }

inline bool maySpeak(float voiceTimer, float distance) { return voiceTimer == 0.0f && distance < kVoiceReach; }

inline std::string voiceFile(const std::string& word) { return "Riravuv_" + word + ".mp3"; }

}  // namespace didozodi
