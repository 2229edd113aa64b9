// Systems: units of work that the engine runs by name over the entities of a scene that
// carry a fixed list of component types.
//
// ISystem is the interface through which the Engine registers, runs and notifies a system.
// System<Cache, Components...> implements it: each run queries the scene for the entities
// carrying every one of Components (in the order of the first type's pool), offers every
// entity without a cached value to enter() and keeps what it returns (an empty optional
// keeps nothing, so enter() is tried again at the next run), then hands its own copy of the
// list to update() (execute) or draw() (render).
//
// remove() runs exit() and forgets the value when the system holds one; clear() runs exit()
// for every entity the scene lists and empties the cache. Values are keyed by the bare
// entity id. Concrete systems replace only update, draw, enter and exit. A system may kill
// entities of its own list while it walks it: the kill reaches every cache at once and the
// list copy stays valid.
#pragma once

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

  std::vector<Obj> collect(Scene* scene) override { return scene->query<Components...>(); }

  void execute(Scene* scene, float deltaTime) override {
    std::vector<Obj> list = collect(scene);
    syncObjs(list);
    update(list, deltaTime);
  }

  void render(Context* context, Scene* scene, RenderPassStage stage) override {
    std::vector<Obj> list = collect(scene);
    syncObjs(list);
    draw(context, list, stage);
  }

  bool hasObj(Obj& obj) override { return cache.find(obj.id) != cache.end(); }

  bool remove(Obj& obj) override {
    if (!hasObj(obj)) return false;
    exit(obj);
    cache.erase(obj.id);
    return true;
  }

  void clear(Scene* scene) override {
    std::vector<Obj> list = collect(scene);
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
};
