// Comparison of a captured frame with a stored reference picture (a PNG in the source tree).
//
// A frame matches when every channel (red, green, blue) of a pixel lies within
// `kGoldenTolerance` of the reference on all but `kGoldenOutlierShare` of the pixels, and the
// sizes agree. On a mismatch the actual frame ("<name>.actual.png") and a difference picture
// ("<name>.diff.png": black where the pixels match, the difference scaled by four where they
// are close, pure red where they are over the tolerance) are written next to the test
// executable, and the failure message names both files, the number of pixels over the
// tolerance and the largest channel difference.
//
// Regenerating a reference, by hand only, after a deliberate change of the picture: run the
// test with ORBEL_UPDATE_GOLDEN=1 in its environment, e.g.
//   ORBEL_UPDATE_GOLDEN=1 ctest --test-dir build/release -R golden --output-on-failure
// The test then writes the captured frame over the reference in the source tree and passes;
// look at the new picture before committing it.
//
// Header only; no state, any thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "engine/core/Utils.h"
#include "engine/render/RendererDiagnostics.h"
#include "tests/render/GpuHarness.h"

constexpr int kGoldenTolerance = 5;             // per channel, out of 255
constexpr double kGoldenOutlierShare = 0.001;   // share of the pixels allowed over it

// A captured frame as tightly packed RGB bytes, top row first.
inline std::vector<unsigned char> rgbOf(const FrameCapture& shot) {
  std::vector<unsigned char> rgb(static_cast<size_t>(shot.width) * shot.height * 3);
  for (uint32_t y = 0; y < shot.height; ++y) {
    for (uint32_t x = 0; x < shot.width; ++x) {
      const Rgba p = pixelAt(shot, x, y);
      unsigned char* out = rgb.data() + (static_cast<size_t>(y) * shot.width + x) * 3;
      out[0] = static_cast<unsigned char>(p.r);
      out[1] = static_cast<unsigned char>(p.g);
      out[2] = static_cast<unsigned char>(p.b);
    }
  }
  return rgb;
}

// The reference's path in the source tree (`relative` to the project's folder, which the test
// environment names in ORBEL_SOURCE_DIR).
inline std::filesystem::path goldenPath(const std::string& relative) {
  const char* source = std::getenv("ORBEL_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / relative;
}

// Compares `shot` with the reference `relative` (see the header comment); `name` names the
// files written on a mismatch.
inline ::testing::AssertionResult matchesGolden(const FrameCapture& shot, const std::string& relative,
                                                const std::string& name) {
  if (shot.width == 0 || shot.height == 0 || shot.pixels.empty()) {
    return ::testing::AssertionFailure() << "no frame was captured";
  }
  const int width = static_cast<int>(shot.width);
  const int height = static_cast<int>(shot.height);
  const std::vector<unsigned char> actual = rgbOf(shot);
  const std::filesystem::path reference = goldenPath(relative);

  if (const char* update = std::getenv("ORBEL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::filesystem::create_directories(reference.parent_path());
    if (!stbi_write_png(reference.string().c_str(), width, height, 3, actual.data(), width * 3)) {
      return ::testing::AssertionFailure() << "could not write the reference " << reference;
    }
    std::printf("reference written: %s\n", reference.string().c_str());
    return ::testing::AssertionSuccess();
  }

  const std::filesystem::path folder = getExecutableDir();
  const std::filesystem::path actualPath = folder / (name + ".actual.png");
  const std::filesystem::path diffPath = folder / (name + ".diff.png");
  auto keepActual = [&] { stbi_write_png(actualPath.string().c_str(), width, height, 3, actual.data(), width * 3); };

  int w = 0, h = 0, channels = 0;
  unsigned char* loaded = stbi_load(reference.string().c_str(), &w, &h, &channels, 3);
  if (!loaded) {
    keepActual();
    return ::testing::AssertionFailure() << "no reference picture " << reference << " (" << stbi_failure_reason()
                                         << "); the frame is in " << actualPath
                                         << "; see tests/systems/GoldenImage.h for how to make the reference";
  }
  const std::vector<unsigned char> expected(loaded, loaded + static_cast<size_t>(w) * h * 3);
  stbi_image_free(loaded);
  if (w != width || h != height) {
    keepActual();
    return ::testing::AssertionFailure() << "the frame is " << width << " x " << height << ", the reference "
                                         << w << " x " << h << "; the frame is in " << actualPath;
  }

  std::vector<unsigned char> diff(actual.size(), 0);
  size_t over = 0;
  int maximum = 0;
  for (size_t i = 0; i < actual.size(); i += 3) {
    int largest = 0;
    for (size_t c = 0; c < 3; ++c) largest = std::max(largest, std::abs(int(actual[i + c]) - int(expected[i + c])));
    maximum = std::max(maximum, largest);
    if (largest > kGoldenTolerance) {
      ++over;
      diff[i] = 255;
    } else {
      for (size_t c = 0; c < 3; ++c) {
        diff[i + c] = static_cast<unsigned char>(std::abs(int(actual[i + c]) - int(expected[i + c])) * 4);
      }
    }
  }
  const size_t pixels = static_cast<size_t>(width) * height;
  const auto allowed = static_cast<size_t>(static_cast<double>(pixels) * kGoldenOutlierShare);
  if (over <= allowed) {
    std::printf("%s matches its reference: %zu pixels over the tolerance, largest difference %d/255\n",
                name.c_str(), over, maximum);
    return ::testing::AssertionSuccess();
  }

  keepActual();
  stbi_write_png(diffPath.string().c_str(), width, height, 3, diff.data(), width * 3);
  return ::testing::AssertionFailure() << over << " of " << pixels << " pixels differ from " << reference
                                       << " by more than " << kGoldenTolerance << "/255 (at most " << allowed
                                       << " may), the largest difference is " << maximum << "/255; actual frame: "
                                       << actualPath << ", difference: " << diffPath;
}
