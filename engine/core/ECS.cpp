#include "engine/core/ECS.h"

#include <algorithm>

unsigned ECManager::getUniqueQueryId() {
  static unsigned id = 0;
  return id++;
}

unsigned ECManager::createEntity() {
  const unsigned id = nextId++;
  entities.push_back(id);
  return id;
}

void ECManager::flush() {
  if (cacheDirty) {
    queryCache.clear();
    cacheDirty = false;
  }
  if (needsCompaction) {
    entities.erase(std::remove(entities.begin(), entities.end(), kRemovedId), entities.end());
    needsCompaction = false;
  }
}

void ECManager::killEntity(unsigned id) {
  for (auto& entry : pools) entry.second->remove(id);
  auto it = std::find(entities.begin(), entities.end(), id);
  if (it != entities.end()) *it = kRemovedId;
  cacheDirty = true;
  flush();
  needsCompaction = true;
}

void ECManager::clearEntities() {
  if (nextId == 0) {
    entities.clear();
    return;
  }
  // The same end state as killing every issued id in turn, without the quadratic walk:
  // every live component of an issued id removed (a component stored through a made-up
  // handle with a higher id is no kill's business and stays), the cache emptied and clean,
  // compaction pending.
  for (auto& entry : pools) entry.second->removeIdsBelow(nextId);
  queryCache.clear();
  cacheDirty = false;
  needsCompaction = true;
  entities.clear();
}
