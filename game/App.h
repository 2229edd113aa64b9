// The game's application: the Engine with the game's start-up, frame and draw hooks.
#pragma once

#include <memory>

#include "engine/runtime/Engine.h"

struct WindowProperties;

struct VolumeProperties {
  int musicVolume = 50;
  int sfxVolume = 100;
};

class App : public Engine {
 public:
  App(WindowProperties* properties, VolumeProperties volume);

  void init() override;
  void update() override;
  void draw(Context& context, RenderPassStage stage) override;
  void cleanUp() override;

  VolumeProperties volume;
};
