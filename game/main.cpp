#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/Config.h"
#include "engine/core/Utils.h"
#include "engine/platform/Window.h"
#include "game/App.h"

int main(int argc, char** argv) {
#if !defined(_WIN32)
  // Each line reaches a file or a pipe as it is printed, as on a terminal, so that a log
  // follows the game and keeps what was said before a crash or a kill; messages on standard
  // error are never held. (The Windows build writes every line at once already.)
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
#endif
  if (argc <= 1) {
    std::vector<std::string> candidates;
    parseFileArgs(findFileInParentDir(getExecutableDir(), "config.txt", candidates));
  } else {
    parseCmdLineArgs(argc, argv);
  }

  WindowProperties properties{"The Quarnel", static_cast<uint32_t>(appArgs["width"]),
                              static_cast<uint32_t>(appArgs["height"]), appArgs["fullscreen"] != 0};
  VolumeProperties volume{appArgs["music_volume"], appArgs["sfx_volume"]};

  App* app = nullptr;
  try {
    app = new App(&properties, &volume);
    app->start();
  } catch (const std::exception& error) {
    // A device that cannot be set up, or broken content (a shader that does not compile, a
    // model the systems cannot use), ends the game with its message and exit code 1, not
    // with an abort.
    const std::string message = std::string("The game cannot go on: ") + error.what();
    exitWithError(message.c_str(), 1);
  }
  delete app;
  return 0;
}
