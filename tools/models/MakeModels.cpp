// make-models OUTPUT_DIR: writes assets.glb, lib.glb and zirirav.glb into OUTPUT_DIR.
//
// Every static model stands on (or is centred at) its origin at the size its collider in the game
// gives it, with +Y up; the robot Zirirav is a skinned model whose skeleton hangs under the node
// "root" in the frame the player controller poses it in (see Zirirav.cpp).
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/models/GlbDocument.h"
#include "tools/models/Models.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  struct Job {
    const char* file;
    GlbDocument (*make)();
  } jobs[] = {{"assets.glb", makeAssetsLibrary}, {"lib.glb", makeDemoLibrary}, {"zirirav.glb", makeZirirav}};
  for (const Job& job : jobs) {
    GlbDocument doc = job.make();
    std::string error;
    std::string path = dir + "/" + job.file;
    if (!doc.write(path, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("wrote %s\n", path.c_str());
  }
  return 0;
}
