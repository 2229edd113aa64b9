// A Scene is one world of entities: it owns (or shares) an entity store, remembers the name
// given to each entity it spawned, and knows the Engine, through which it tells every
// registered system when entities go away.
//
// kill() first lets every system release the entity (running their exit steps while the
// components are still there), then removes it from the store. killAll() clears every
// system's cache against the engine's current scene, then kills every entity of the store;
// ids are not reused afterwards either.
//
// ActiveScene is the base of the game's screens: init, update and draw, a run-once flag
// and the request string that the application reads after each update.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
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
    std::vector<unsigned> ids = manager->query<Ts...>();
    std::vector<Obj> result;
    result.reserve(ids.size());
    for (unsigned id : ids) result.push_back(Obj{manager.get(), id, names[id]});
    return result;
  }

  Engine* engine;
  // Shared so that the summary screen can carry on the finished game's store.
  std::shared_ptr<ECManager> manager;
  std::unordered_map<unsigned, std::string> names;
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
