// The entity store of one scene.
//
// An entity is an unsigned 32-bit id issued by ECManager::createEntity; ids count up from 0
// and are never reused. A component is a plain value kept by value in one ComponentPool per
// type. Pools append only: a pointer from get() stays valid for the pool's lifetime, and a
// removed component leaves its slot behind holding a default-constructed value, with the
// marker 0xFFFFFFFF in place of its id.
//
// Query results are cached per component list (see query()). Every add and every kill marks
// the cache dirty; flush() empties a dirty cache. The engine flushes once per frame, and a
// kill flushes at once, so components added during a frame reach cached queries after the
// next flush, while a killed entity is missing from every query made after its kill.
//
// Component types must be default-constructible, copy-constructible, copy-assignable and
// destructible.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

constexpr unsigned kRemovedId = 0xFFFFFFFFu;

class ECManager;

// Value handle of an entity: the store that issued it, the id and a copy of its name. A
// handle is never told that its entity was killed.
struct Obj {
  ECManager* manager = nullptr;
  unsigned id = 0;
  std::string name;

  // Stores the component for the entity (overwriting a live one in place) and returns this
  // handle for chaining.
  template <typename T>
  Obj& add(T component);

  // The entity's live component of type T, or null.
  template <typename T>
  T* get();
};

class ComponentPoolBase {
 public:
  virtual bool has(unsigned id) = 0;
  virtual bool remove(unsigned id) = 0;
  // Removes every live component of an id below `end`; the same as remove() for each of
  // those ids, in one pass over the slots.
  virtual void removeIdsBelow(unsigned end) = 0;

 protected:
  ~ComponentPoolBase() = default;  // pools are released through shared_ptr of their own type
};

template <typename T>
class ComponentPool final : public ComponentPoolBase {
 public:
  bool has(unsigned id) override {
    auto it = slotOf.find(id);
    return it != slotOf.end() && it->second != -1;
  }

  T* get(unsigned id) {
    auto it = slotOf.find(id);
    if (it == slotOf.end() || it->second == -1) return nullptr;
    return &components[static_cast<size_t>(it->second)];
  }

  bool remove(unsigned id) override {
    auto it = slotOf.find(id);
    if (it == slotOf.end() || it->second == -1) return false;
    const size_t slot = static_cast<size_t>(it->second);
    ids[slot] = kRemovedId;  // the entity's one live slot is the only entry holding its id
    components[slot] = T{};
    it->second = -1;
    return true;
  }

  void removeIdsBelow(unsigned end) override {
    for (size_t slot = 0; slot < ids.size(); ++slot) {
      if (ids[slot] == kRemovedId || ids[slot] >= end) continue;
      slotOf[ids[slot]] = -1;
      ids[slot] = kRemovedId;
      components[slot] = T{};
    }
  }

  // Stores a component for the entity: in place when it has a live one, else in a new slot.
  void put(unsigned id, T component) {
    if (T* live = get(id)) {
      *live = std::move(component);
      return;
    }
    ids.push_back(id);
    components.push_back(std::move(component));
    slotOf[id] = static_cast<int32_t>(components.size() - 1);
  }

  std::deque<T> components;
  std::vector<unsigned> ids;
  std::unordered_map<unsigned, int32_t> slotOf;
};

class ECManager {
 public:
  ECManager() = default;
  ECManager(const ECManager&) = delete;
  ECManager& operator=(const ECManager&) = delete;

  unsigned createEntity();
  void flush();
  void killEntity(unsigned id);
  void clearEntities();

  template <typename T>
  ComponentPool<T>& getPool() {
    auto it = pools.find(std::type_index(typeid(T)));
    if (it == pools.end()) {
      it = pools.emplace(std::type_index(typeid(T)), std::make_shared<ComponentPool<T>>()).first;
    }
    return *static_cast<ComponentPool<T>*>(it->second.get());
  }

  // The ids of the entities that carry every listed type, in the order of the first type's
  // pool. Answered from the query cache when this list was computed since the last flush.
  template <typename T0, typename... Ts>
  std::vector<unsigned> query() {
    static const unsigned queryId = getUniqueQueryId();
    auto cached = queryCache.find(queryId);
    if (cached != queryCache.end()) return cached->second;

    std::vector<unsigned> result;
    ComponentPool<T0>& first = getPool<T0>();
    // Walk by index: a later type's getPool may create a pool, which never touches this one.
    for (size_t i = 0; i < first.ids.size(); ++i) {
      const unsigned id = first.ids[i];
      if (id == kRemovedId) continue;
      if (first.get(id) && (... && (getPool<Ts>().get(id) != nullptr))) result.push_back(id);
    }
    queryCache[queryId] = result;
    return result;
  }

  // One process-wide counter; defined out of line so that every translation unit shares it.
  static unsigned getUniqueQueryId();

  unsigned nextId = 0;
  std::vector<unsigned> entities;
  std::unordered_map<std::type_index, std::shared_ptr<ComponentPoolBase>> pools;
  bool needsCompaction = false;
  bool cacheDirty = true;
  std::unordered_map<unsigned, std::vector<unsigned>> queryCache;
};

template <typename T>
Obj& Obj::add(T component) {
  manager->cacheDirty = true;
  manager->getPool<T>().put(id, std::move(component));
  return *this;
}

template <typename T>
T* Obj::get() {
  return manager->getPool<T>().get(id);
}
