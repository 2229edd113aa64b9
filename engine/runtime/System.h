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
// list is brought up to date with the scene's query when the store's cached results may have
// changed (a new cache epoch: a flush that emptied the cache, a kill, a clear), when a name
// that it carries may have changed (a new stamp of the scene's names) or when the run is on
// another scene or store; so the copy is always the list the query would give. Bringing it up
// to date rewrites only the handles that differ. The kept list is never handed out itself,
// and it holds on to nothing but handles (values) until the next rebuild or the system's end.
// The offers to enter() are skipped when they cannot find anyone: when every entity of the
// unchanged kept list held a value after the last offers and no value has left the cache
// since.
//
// remove() runs exit() and forgets the value when the system holds one; clear() runs exit()
// for every entity the scene lists and empties the cache. Values are keyed by the bare
// entity id. Concrete systems replace only update, draw, enter and exit. A system may kill
// entities of its own list while it walks it: the kill reaches every cache at once and the
// list stays valid.
#pragma once

#include <algorithm>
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

// A system's values by entity id: a hash map from id to value (a stored value never moves),
// offering the operations of std::unordered_map that systems use, with one bit per id beside
// it, so that whether an id holds a value is one bit test, and a count of the times values
// left it (erased, cleared, assigned over), from which a system tells whether entities that
// held values may have lost them. Every change goes through these operations. Ids below 2^24
// have their bits in one array grown to the highest such id stored; higher ids are looked up
// in the map.
template <typename Value>
class EntityCache {
  using Map = std::unordered_map<unsigned, Value>;

 public:
  using key_type = unsigned;
  using mapped_type = Value;
  using value_type = typename Map::value_type;
  using size_type = typename Map::size_type;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  EntityCache() = default;
  EntityCache(const EntityCache&) = default;
  EntityCache(EntityCache&& other) noexcept : map(std::move(other.map)), bits(std::move(other.bits)) {
    other.emptied();
  }
  EntityCache& operator=(const EntityCache& other) {
    if (this != &other) {
      map = other.map;
      bits = other.bits;
      ++departed;
    }
    return *this;
  }
  EntityCache& operator=(EntityCache&& other) noexcept {
    if (this != &other) {
      map = std::move(other.map);
      bits = std::move(other.bits);
      other.emptied();
      ++departed;
    }
    return *this;
  }
  ~EntityCache() = default;

  iterator begin() { return map.begin(); }
  iterator end() { return map.end(); }
  const_iterator begin() const { return map.begin(); }
  const_iterator end() const { return map.end(); }
  bool empty() const { return map.empty(); }
  size_type size() const { return map.size(); }

  bool contains(unsigned id) const {
    const size_t word = id >> 6;
    if (word < bits.size()) [[likely]] return (bits[word] >> (id & 63) & 1) != 0;
    return id >= kBitIds && map.count(id) != 0;  // a lower id past the bits holds nothing
  }
  size_type count(unsigned id) const { return contains(id) ? 1 : 0; }
  iterator find(unsigned id) { return contains(id) ? map.find(id) : map.end(); }
  const_iterator find(unsigned id) const { return contains(id) ? map.find(id) : map.end(); }
  Value& at(unsigned id) { return map.at(id); }
  const Value& at(unsigned id) const { return map.at(id); }

  Value& operator[](unsigned id) { return try_emplace(id).first->second; }
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(unsigned id, Args&&... args) {
    auto result = map.try_emplace(id, std::forward<Args>(args)...);
    if (result.second) mark(id);
    return result;
  }
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    auto result = map.emplace(std::forward<Args>(args)...);
    if (result.second) mark(result.first->first);
    return result;
  }
  std::pair<iterator, bool> insert(const value_type& value) { return emplace(value); }
  std::pair<iterator, bool> insert(value_type&& value) { return emplace(std::move(value)); }

  size_type erase(unsigned id) {
    if (!contains(id)) return 0;
    map.erase(id);
    unmark(id);
    return 1;
  }
  iterator erase(const_iterator position) {
    const unsigned id = position->first;
    iterator next = map.erase(position);
    unmark(id);
    return next;
  }
  iterator erase(iterator position) { return erase(const_iterator(position)); }
  void clear() {
    if (map.empty()) return;
    map.clear();
    std::fill(bits.begin(), bits.end(), 0);
    ++departed;
  }

  // How many times values left the cache; grows with every erase, clear and assignment that
  // took any.
  uint64_t departures() const { return departed; }

 private:
  static constexpr unsigned kBitIds = 1u << 24;

  void mark(unsigned id) {
    if (id >= kBitIds) return;
    const size_t word = id >> 6;
    if (word >= bits.size()) bits.resize(std::max(word + 1, bits.size() * 2), 0);
    bits[word] |= uint64_t{1} << (id & 63);
  }
  // After a move took the contents: empty, and every value it had counts as gone.
  void emptied() {
    map.clear();
    bits.clear();
    ++departed;
  }
  void unmark(unsigned id) {
    if (id < kBitIds) bits[id >> 6] &= ~(uint64_t{1} << (id & 63));
    ++departed;
  }

  Map map;
  std::vector<uint64_t> bits;  // by id below kBitIds: holds a value
  uint64_t departed = 0;
};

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
    std::vector<Obj> list = prepared(scene);
    update(std::move(list), deltaTime);  // the list is update's own from here on
  }

  void render(Context* context, Scene* scene, RenderPassStage stage) override {
    std::vector<Obj> list = prepared(scene);
    draw(context, std::move(list), stage);
  }

  bool hasObj(Obj& obj) override { return cache.contains(obj.id); }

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
  void syncObjs(std::vector<Obj>& list) { offer(list); }

  virtual std::optional<Cache> enter(Obj obj) {
    (void)obj;
    return std::nullopt;
  }
  virtual void exit(Obj obj) { (void)obj; }

  EntityCache<Cache> cache;

 private:
  // syncObjs; returns whether every listed entity held a value at its turn.
  bool offer(std::vector<Obj>& list) {
    bool allHeld = true;
    for (Obj& obj : list) {
      if (cache.contains(obj.id)) continue;
      std::optional<Cache> value = enter(obj);
      if (value) {
        cache.try_emplace(obj.id, std::move(*value));
      } else {
        allHeld = false;
      }
    }
    return allHeld;
  }

  // A run's list: a copy of the kept list, each entity without a value offered to enter().
  std::vector<Obj> prepared(Scene* scene) {
    std::vector<Obj> list = handles(scene);
    if (offeredVersion == keptVersion && offeredDepartures == cache.departures()) return list;
    const uint64_t version = keptVersion;
    const uint64_t departures = cache.departures();
    offeredVersion = 0;  // until these offers are through
    // Should a value leave during the offers, or the kept list change, the next run offers
    // again: the numbers are those from before.
    if (offer(list)) {
      offeredVersion = version;
      offeredDepartures = departures;
    }
    return list;
  }

  // The scene's query result as handles: the kept list, brought up to date first unless it
  // was built from the same cached results and names. Copy what you keep; the next call may
  // rewrite it.
  const std::vector<Obj>& handles(Scene* scene) {
    const ECManager& store = *scene->manager;
    if (store.cacheEpoch() == keptEpoch && scene->names.stamp() == keptNames) return kept;
    keptEpoch = 0;  // should the query throw, no half-built list passes for a valid one
    const std::vector<unsigned>& ids = scene->manager->template cachedQuery<Components...>();
    // The same ids from the same store with the same names make the same handles: a frame
    // whose changes moved nobody in or out of the list costs one comparison of the ids.
    if (&store != keptStore || scene->names.stamp() != keptNames || ids != keptIds) {
      keptStore = nullptr;
      try {
        if (scene->refreshHandles(kept, ids)) ++keptVersion;
        keptIds = ids;
      } catch (...) {
        ++keptVersion;
        throw;
      }
      keptStore = &store;
    }
    keptEpoch = store.cacheEpoch();  // a query empties no cache; read again all the same
    keptNames = scene->names.stamp();
    return kept;
  }

  std::vector<Obj> kept;
  std::vector<unsigned> keptIds;      // the ids the kept list was built from
  const ECManager* keptStore = nullptr;  // and their store
  uint64_t keptEpoch = 0;  // 0: nothing kept (epochs and stamps start at 1)
  uint64_t keptNames = 0;
  uint64_t keptVersion = 1;     // renewed whenever the kept list's handles change
  uint64_t offeredVersion = 0;  // the kept list whose every entity held a value after the offers; 0: none
  uint64_t offeredDepartures = 0;
};
