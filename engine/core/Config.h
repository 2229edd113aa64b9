// The five integer settings of the program and their two sources.
//
// `appArgs` holds exactly the keys "width", "height", "fullscreen", "music_volume" and
// "sfx_volume" with their defaults. parseCmdLineArgs reads arguments of the form
// "--key=value"; parseFileArgs reads "key = value" words from a file. Neither adds a key.
// A value that is not a number, does not fit an int, or (for width and height) is not
// above zero is reported with one line naming the key, and the key keeps its value.
#pragma once

#include <string>
#include <unordered_map>

extern std::unordered_map<std::string, int> appArgs;

// Puts every key back to its built-in default.
void resetAppArgs();

void parseCmdLineArgs(int argc, char** argv);
void parseFileArgs(const std::string& path);
