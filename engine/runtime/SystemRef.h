// SystemRef<T>: another system, reached by its registered name, looked up in the Engine's
// registry on first use and again only once the registry has changed (a new
// Engine::registryStamp, or a registry of another size), instead of at every use. A system
// registered or replaced under the name later is found at the next use after that.
//
// get(engine) answers as Engine::getSystem<T>(name) does: the system registered under the
// name as class T, or null, with "System %s not found" (or "System %s is not of the expected
// class") printed at every call while the name has no such system. find(engine) is the
// form for a system that may be absent: null without a message when nothing is registered
// under the name, and that answer (like any other) stands until the registry changes.
//
// The registry is meant to change through Engine::addSystem. An edit of Engine::systems
// itself that keeps the map's size (a pointer replaced in the map directly) is not seen.
// Holds a pointer it does not own; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/runtime/Engine.h"

template <typename T>
class SystemRef {
 public:
  explicit SystemRef(const char* name) : name(name) {}

  T* get(Engine& engine) {
    if (!system || !current(engine)) remember(engine, engine.getSystem<T>(name));
    return system;
  }

  T* find(Engine& engine) {
    if (!current(engine)) remember(engine, engine.systems.count(name) != 0 ? engine.getSystem<T>(name) : nullptr);
    return system;
  }

  const char* name;

 private:
  bool current(const Engine& engine) const {
    return stamp == engine.registryStamp() && size == engine.systems.size();
  }
  void remember(const Engine& engine, T* found) {
    system = found;
    stamp = engine.registryStamp();
    size = engine.systems.size();
  }

  T* system = nullptr;
  uint64_t stamp = 0;  // no engine's stamp is 0: nothing looked up yet
  size_t size = 0;
};
