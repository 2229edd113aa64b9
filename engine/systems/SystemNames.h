// The names under which the stock systems are registered. The stock systems find one another
// under these names ("mesh" reads the "terrain" and "physics" systems, "camera" and the physics
// debug lines "physics" and "mesh"), so an application registers them under these; the game's
// own systems add theirs in game/SystemNames.h.
#pragma once

namespace systemName {

inline constexpr char physics[] = "physics";
inline constexpr char terrain[] = "terrain";
inline constexpr char intent[] = "intent";
inline constexpr char camera[] = "camera";
inline constexpr char mesh[] = "mesh";
inline constexpr char uiSystem[] = "ui-system";
inline constexpr char skinning[] = "skinning";
inline constexpr char skybox[] = "skybox";
inline constexpr char audio[] = "audio";

}  // namespace systemName
