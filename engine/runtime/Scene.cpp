/*
 * Hands out entity handles that join an id in the store with the name kept for it, and takes
 * entities away again, telling the engine's systems before the store. Systems bring their kept
 * handle lists up to date through refreshHandles, which edits the list in place.
 */
#include "engine/runtime/Scene.h"

#include <algorithm>
#include <cstddef>

#include "engine/runtime/Engine.h"

Scene::Scene(Engine* engine) : engine(engine), manager(std::make_shared<ECManager>()) {}

Scene::~Scene() {
  if (manager && manager.use_count() == 1) manager->clearEntities();
}

Obj Scene::spawn(const std::string& name) {
  const unsigned id = manager->createEntity();
  EntityName& entry = names[id];
  entry = name;
  return Obj{manager.get(), id, entry};
}

void Scene::kill(Obj& obj) {
  engine->removeFromSystems(obj);
  manager->killEntity(obj.id);
}

void Scene::killAll() {
  engine->clearSystemCaches();
  manager->clearEntities();
}

void Scene::flush() { manager->flush(); }

bool Scene::refreshHandles(std::vector<Obj>& list, const std::vector<unsigned>& ids) {
  ECManager* store = manager.get();
  bool changed = list.size() != ids.size();
  // With 5 handles and 3 ids, the first 3 are compared in place, the last 2 are erased, and the
  // result is true for the length alone.
  const size_t common = std::min(list.size(), ids.size());
  for (size_t i = 0; i < common; ++i) {
    Obj& obj = list[i];
    const unsigned id = ids[i];
    const EntityName& name = names.named(id);
    if (obj.id == id && obj.manager == store && obj.name.same(name)) continue;
    obj.manager = store;
    obj.id = id;
    obj.name = name;
    changed = true;
  }
  if (list.size() > ids.size()) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(ids.size()), list.end());
  } else {
    list.reserve(ids.size());
    for (size_t i = common; i < ids.size(); ++i) list.emplace_back(store, ids[i], names.named(ids[i]));
  }
  return changed;
}
