#include "engine/runtime/Scene.h"

#include "engine/runtime/Engine.h"

Scene::Scene(Engine* engine) : engine(engine), manager(std::make_shared<ECManager>()) {}

Scene::~Scene() {
  if (manager && manager.use_count() == 1) manager->clearEntities();
}

Obj Scene::spawn(const std::string& name) {
  const unsigned id = manager->createEntity();
  EntityName& entry = names[id];
  entry = name;
  namesStamp = ECManager::takeEpoch();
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
