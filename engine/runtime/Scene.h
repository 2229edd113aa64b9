// A Scene is one world of entities: it owns (or shares) an entity store, remembers the name
// given to each entity it spawned, and knows the Engine, through which it tells every
// registered system when entities go away.
//
// query() lists handles named from `names` (an id without a name gets an empty one, entered
// in `names`). The table's stamp is renewed by every write to it (every spawn, and whoever
// fills a new scene's table before its first query), so that a holder of handles built from
// this scene's names can tell whether a name that they carry may have changed.
//
// kill() first lets every system release the entity (running their exit steps while the
// components are still there), then removes it from the store. killAll() clears every
// system's cache against the engine's current scene, then kills every entity of the store;
// ids are not reused afterwards either.
//
// ActiveScene is the base of the game's screens: init, update and draw, a run-once flag
// and the request string that the application reads after each update.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ECS.h"
#include "engine/core/RenderPassStage.h"

class Engine;
class Context;

class Scene {
 public:
  explicit Scene(Engine* engine);
  // Kills the store's entities (without telling the systems) unless another scene still
  // shares the store.
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  Obj spawn(const std::string& name);
  void kill(Obj& obj);
  void killAll();
  void flush();

  template <typename... Ts>
  std::vector<Obj> query() {
    std::vector<Obj> result;
    queryInto<Ts...>(result);
    return result;
  }

  // The same handles as query(), written over `out` (whose allocation is kept).
  template <typename... Ts>
  void queryInto(std::vector<Obj>& out) {
    // Read straight from the store's cache entry: nothing below touches the store.
    const std::vector<unsigned>& ids = manager->cachedQuery<Ts...>();
    out.clear();
    out.reserve(ids.size());
    for (unsigned id : ids) out.emplace_back(manager.get(), id, names.named(id));
  }

  // Makes `list` the handles that queryInto would write for `ids`, rewriting only the
  // entries that differ in store, id or name; returns whether any did (or the length).
  bool refreshHandles(std::vector<Obj>& list, const std::vector<unsigned>& ids);

  Engine* engine;
  // Shared so that the summary screen can carry on the finished game's store.
  std::shared_ptr<ECManager> manager;
  EntityNames names;
};

class ActiveScene : public Scene {
 public:
  explicit ActiveScene(Engine* engine) : Scene(engine) {}
  virtual ~ActiveScene() = default;

  virtual void init() = 0;
  virtual void update(float deltaTime) = 0;
  virtual void draw(Context& context, RenderPassStage stage) = 0;

  bool initialized = false;
  std::string trigger;
};
