// Placeholder of the asset registry: the calls the engine core makes, with no behaviour.
#pragma once

class Renderer;

class AssetManager {
 public:
  explicit AssetManager(Renderer* renderer) : renderer(renderer) {}
  void unloadAll() {}
  Renderer* renderer;
};
