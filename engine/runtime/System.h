// Systems: units of work that the engine runs by name over the entities of a scene that
// carry a fixed list of component types.
//
// ISystem is the interface through which the Engine registers, runs and notifies a system.
// System<Cache, Components...> implements it: each run queries the scene for the entities
// carrying every one of Components (in the order of the first type's pool), offers every
// entity without a cached value to enter() and keeps what it returns (an empty optional
// keeps nothing, so enter() is tried again at the next run), then hands the list to update()
// (execute) or draw() (render): that list is theirs, and nothing they do to it goes further.
//
// A run's list is a copy of a list of handles that the system keeps between runs: the kept
// list is rebuilt from the scene's query when the store's cached results may have changed
// (a new cache epoch: a flush that emptied the cache, a kill, a clear), when a spawn may have
// named a listed id (a new names stamp) or when the run is on another scene or store; so the
// copy is always the list the query would give. The kept list is never handed out itself,
// and it holds on to nothing but handles (values) until the next rebuild or the system's end.
//
// remove() runs exit() and forgets the value when the system holds one; clear() runs exit()
// for every entity the scene lists and empties the cache. Values are keyed by the bare
// entity id. Concrete systems replace only update, draw, enter and exit. A system may kill
// entities of its own list while it walks it: the kill reaches every cache at once and the
// list stays valid.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/ECS.h"
#include "engine/core/RenderPassStage.h"
#include "engine/runtime/Scene.h"

class Engine;
class Context;

class ISystem {
 public:
  virtual ~ISystem() = default;

  virtual std::vector<Obj> collect(Scene* scene) = 0;
  virtual void execute(Scene* scene, float deltaTime) = 0;
  virtual void render(Context* context, Scene* scene, RenderPassStage stage) = 0;
  virtual bool hasObj(Obj& obj) = 0;
  virtual bool remove(Obj& obj) = 0;
  virtual void clear(Scene* scene) = 0;
  virtual void update(std::vector<Obj> objs, float deltaTime) {
    (void)objs;
    (void)deltaTime;
  }
  virtual void draw(Context* context, std::vector<Obj> objs, RenderPassStage stage) {
    (void)context;
    (void)objs;
    (void)stage;
  }

  Engine* engine = nullptr;
};

template <typename Cache, typename... Components>
class System : public ISystem {
 public:
  static_assert(sizeof...(Components) > 0, "a system works on at least one component type");

  std::vector<Obj> collect(Scene* scene) override { return handles(scene); }

  void execute(Scene* scene, float deltaTime) override {
    std::vector<Obj> list = handles(scene);
    syncObjs(list);
    update(std::move(list), deltaTime);  // the list is update's own from here on
  }

  void render(Context* context, Scene* scene, RenderPassStage stage) override {
    std::vector<Obj> list = handles(scene);
    syncObjs(list);
    draw(context, std::move(list), stage);
  }

  bool hasObj(Obj& obj) override { return cache.find(obj.id) != cache.end(); }

  bool remove(Obj& obj) override {
    if (!hasObj(obj)) return false;
    exit(obj);
    cache.erase(obj.id);
    return true;
  }

  void clear(Scene* scene) override {
    std::vector<Obj> list = handles(scene);
    for (Obj& obj : list) exit(obj);
    cache.clear();
  }

  // Offers every listed entity without a value to enter() and stores what it returns. An
  // enter() may create or kill entities and reach other systems; lookups are done afresh.
  void syncObjs(std::vector<Obj>& list) {
    for (Obj& obj : list) {
      if (cache.find(obj.id) != cache.end()) continue;
      std::optional<Cache> value = enter(obj);
      if (value) cache.try_emplace(obj.id, std::move(*value));
    }
  }

  virtual std::optional<Cache> enter(Obj obj) {
    (void)obj;
    return std::nullopt;
  }
  virtual void exit(Obj obj) { (void)obj; }

  std::unordered_map<unsigned, Cache> cache;

 private:
  // The scene's query result as handles: the kept list, rebuilt first unless it was built
  // from the same cached results and names. Copy what you keep; the next call may rebuild it.
  const std::vector<Obj>& handles(Scene* scene) {
    const uint64_t epoch = scene->manager->cacheEpoch;
    if (epoch != keptEpoch || scene->namesStamp != keptNames) {
      // Cleared first: should the query throw, no half-built list may pass for a valid one.
      keptEpoch = 0;
      scene->queryInto<Components...>(kept);
      keptEpoch = scene->manager->cacheEpoch;  // a query empties no cache; read again all the same
      keptNames = scene->namesStamp;
    }
    return kept;
  }

  std::vector<Obj> kept;
  uint64_t keptEpoch = 0;  // 0: nothing kept (epochs and stamps start at 1)
  uint64_t keptNames = 0;
};
