// Free helpers shared by the whole program: the executable's folder, the upward file
// search that finds the configuration and every asset, a fatal exit, Perlin noise grids
// and a uniform random float.
//
// findFileInParentDir(dir, name, candidates) climbs from `dir` towards the root, looking
// for `dir / name` in every folder, and stops at the first folder that holds the marker
// file "CMakeLists.txt" (that folder is searched too). Exactly one hit is returned; no hit
// gives the empty string; several hits print an "Ambiguous asset file path" report (its
// heading, each candidate and its closing advice on a line of their own) and give the empty
// string. `candidates` collects every file hit, nearest first, each once: a file reached
// again from a later folder (an absolute name, a link) is the same match, not another.
//
// On Windows the executable's folder comes from the module file name of the running program,
// and standard output is unbuffered from start-up on, so that each line the program prints
// reaches a pipe or a file at once (the platform's C runtime cannot buffer by line).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

std::filesystem::path getExecutableDir();

std::string findFileInParentDir(std::filesystem::path dir, const std::string& name,
                                std::vector<std::string>& candidates);

// Convenience form: searches from the executable's folder with a fresh candidate list.
std::string findAssetFile(const std::string& name);

[[noreturn]] void exitWithError(const char* message, int code);
[[noreturn]] void exitWithError(const char* message);

// A width x height grid of classic Perlin noise mapped to 0..1, stored row after row. The
// grid spans one unit of the offset's space whatever its resolution; width and height must
// be at least 2.
std::vector<float> generatePerlin2D(int width, int height, glm::vec2 offset, float scale);

// A float drawn evenly from [min, max] with the C library's generator: one rand() draw d,
// then randomFromDraw(d, min, max) = min + float(d) / (M / (max - min)) in single precision,
// M being RAND_MAX as a float (2147483648.0 under Linux, 32767.0 under Windows), so max
// itself comes out for the largest draw.
float random(float min, float max);
float randomFromDraw(int draw, float min, float max);
