#include <string>
#include <vector>

#include "engine/core/Config.h"
#include "engine/core/Utils.h"
#include "engine/platform/Window.h"
#include "game/App.h"

int main(int argc, char** argv) {
  if (argc <= 1) {
    std::vector<std::string> candidates;
    parseFileArgs(findFileInParentDir(getExecutableDir(), "config.txt", candidates));
  } else {
    parseCmdLineArgs(argc, argv);
  }

  WindowProperties properties{"The Quarnel", static_cast<uint32_t>(appArgs["width"]),
                              static_cast<uint32_t>(appArgs["height"]), appArgs["fullscreen"] != 0};
  VolumeProperties volume{appArgs["music_volume"], appArgs["sfx_volume"]};

  auto* app = new App(&properties, volume);
  app->start();
  delete app;
  return 0;
}
