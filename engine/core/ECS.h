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
// next flush, while a killed entity is missing from every query made after its kill. Each
// emptying gives the store a new `cacheEpoch`, a number no other emptying in the process had,
// so that what was built from cached results can tell whether they may have changed since.
//
// Finding things is kept off the hash maps on the hot paths: every component type gets a
// small process-wide slot number on its first use, and each store keeps a fixed table from
// that slot to its pool beside the `pools` map (which owns the pools); a pool's `addressOf`
// is a paged array from entity id straight to the component. A look-up of a component by id
// is therefore four array reads, with no hashing and no one-time-initialisation guard. Types
// beyond the table's size (more than the program ever has) are found through `pools`, slower.
//
// Component types must be default-constructible, copy-constructible, copy-assignable and
// destructible. Main thread only; nothing here is locked.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

constexpr unsigned kRemovedId = 0xFFFFFFFFu;

class ECManager;

// The name carried by an entity handle: an immutable string value in one pointer's room, so
// that handles stay small and cheap to copy. A name of up to six characters is kept in the
// object itself; a longer one lives in a reference-counted heap block shared by the copies
// of the name, released with the last of them. Reads as a std::string or std::string_view
// and compares with either; assigning another name changes this object only. The count is
// not atomic: names, like the store, belong to the main thread.
class EntityName {
 public:
  EntityName() noexcept = default;
  EntityName(const char* text) : EntityName(std::string_view(text)) {}
  EntityName(const std::string& text) : EntityName(std::string_view(text)) {}
  EntityName(std::string_view text);
  EntityName(const EntityName& other) noexcept : word(other.word) {
    if (Rep* rep = shared()) ++rep->refs;
  }
  EntityName(EntityName&& other) noexcept : word(other.word) { other.word = 0; }
  EntityName& operator=(const EntityName& other) noexcept {
    EntityName copy(other);
    std::swap(word, copy.word);
    return *this;
  }
  EntityName& operator=(EntityName&& other) noexcept {
    std::swap(word, other.word);
    return *this;
  }
  ~EntityName() { release(); }

  std::string_view view() const noexcept {
    if (word == 0) return {};
    if (Rep* rep = shared()) return rep->text;
    return {reinterpret_cast<const char*>(&word) + 1, (word & 0xFF) >> 1};
  }
  const char* c_str() const noexcept {
    if (Rep* rep = shared()) return rep->text.c_str();
    return word == 0 ? "" : reinterpret_cast<const char*>(&word) + 1;
  }
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }
  operator std::string_view() const noexcept { return view(); }
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return word == 0; }
  size_t find(std::string_view part, size_t from = 0) const noexcept { return view().find(part, from); }
  size_t rfind(std::string_view part, size_t from = std::string_view::npos) const noexcept {
    return view().rfind(part, from);
  }

  friend bool operator==(const EntityName& a, const EntityName& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const EntityName& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const EntityName& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const EntityName& a, std::string_view b) noexcept { return a.view() == b; }
  friend auto operator<=>(const EntityName& a, const EntityName& b) noexcept { return a.view() <=> b.view(); }
  friend std::string operator+(const EntityName& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(std::string_view a, const EntityName& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const EntityName& name) { return out << name.view(); }

 private:
  struct Rep {
    size_t refs;
    std::string text;
  };

  // 0 for the empty name; else either a Rep* (low bit 0) or, for a short name, the length
  // shifted up by one with the low bit set in the lowest byte and the characters after it,
  // ended by a zero byte (the object's bytes in memory order, which this layout takes to
  // start with the lowest byte).
  Rep* shared() const noexcept { return (word & 1) == 0 ? reinterpret_cast<Rep*>(word) : nullptr; }
  void release() noexcept {
    Rep* rep = shared();
    if (rep != nullptr && --rep->refs == 0) delete rep;
  }

  uintptr_t word = 0;
};

static_assert(std::endian::native == std::endian::little, "EntityName keeps its tag in the lowest byte");

// Value handle of an entity: the store that issued it, the id and a copy of its name. A
// handle is never told that its entity was killed.
struct Obj {
  ECManager* manager = nullptr;
  unsigned id = 0;
  EntityName name;

  // Stores the component for the entity (overwriting a live one in place) and returns this
  // handle for chaining.
  template <typename T>
  Obj& add(T component);

  // The entity's live component of type T, or null.
  template <typename T>
  T* get();
};

// Map from entity id to a slot index of one pool, or -1 for a component that was removed.
// Ids below 2^24 live in pages of 4096 entries, allocated when an id of the page is first
// stored (an unallocated page reads as one shared page of absent entries, so a look-up is
// two loads and no branch on the page); higher ids, which only a made-up handle can carry,
// go to a hash map. Entries are never erased. Owns its pages; not copyable.
class SlotMap {
 public:
  static constexpr int32_t kAbsent = -2;  // no entry; -1 is an entry: removed

  SlotMap() = default;
  SlotMap(const SlotMap&) = delete;
  SlotMap& operator=(const SlotMap&) = delete;

  // The entry of id, or kAbsent. Pages exist only for paged ids, so one comparison with the
  // page count serves both tests on the way to the common case.
  int32_t find(unsigned id) const {
    const size_t page = id >> kPageBits;
    if (page < pageCount) [[likely]] return pages[page][id & kPageMask];
    return id < kPagedIds ? kAbsent : findLarge(id);
  }
  // The entry of id; throws std::out_of_range when there is none.
  int32_t at(unsigned id) const;
  // Writes the entry of id, creating it when there was none.
  void set(unsigned id, int32_t slot);
  // The number of ids that have an entry.
  size_t size() const { return count; }
  // Same ids with the same entries.
  bool operator==(const SlotMap& other) const;

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr unsigned kPageSize = 1u << kPageBits;
  static constexpr unsigned kPageMask = kPageSize - 1;
  static constexpr unsigned kPagedIds = 1u << 24;

  int32_t findLarge(unsigned id) const;
  static const int32_t* absentPage();

  // Either a page of `owned` or absentPage(); written through only once owned. Never longer
  // than the paged ids need (kPagedIds >> kPageBits pages).
  std::vector<const int32_t*> pages;
  size_t pageCount = 0;  // pages.size(), kept beside it for the look-up
  std::vector<std::unique_ptr<int32_t[]>> owned;  // by page number; null where not allocated
  std::unordered_map<unsigned, int32_t> large;
  size_t count = 0;
};

// Map from entity id to the address of its live component, or null: the look-up behind
// get(), one step shorter than going through the slot. Ids below 2^24 live in pages of 4096
// entries found through a directory of fixed size inside the map (an unallocated page is one
// shared page of nulls), so a look-up is a comparison with a constant and two loads; higher
// ids go to a hash map. Owns its pages; not copyable.
class AddressMap {
 public:
  AddressMap();
  AddressMap(const AddressMap&) = delete;
  AddressMap& operator=(const AddressMap&) = delete;

  void* find(unsigned id) const {
    if (id < kPagedIds) [[likely]] return directory[id >> kPageBits][id & kPageMask];
    return findLarge(id);
  }
  // Writes the entry of id (null for none).
  void set(unsigned id, void* address);

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr unsigned kPageSize = 1u << kPageBits;
  static constexpr unsigned kPageMask = kPageSize - 1;
  static constexpr unsigned kPagedIds = 1u << 24;
  static constexpr unsigned kPages = kPagedIds >> kPageBits;

  void* findLarge(unsigned id) const;
  static void* const* absentPage();

  // A page of `owned` or one shared page of nulls; written through only once owned.
  std::array<void* const*, kPages> directory;
  std::vector<std::unique_ptr<void*[]>> owned;  // by page number; null where not allocated
  std::unordered_map<unsigned, void*> large;
};

// Append-only storage of one pool's components: elements live in chunks that are never
// moved or freed before the store, so an element's address stays valid across appends, as in
// a deque. The first chunk holds a power-of-two count of about 4 KiB of elements and each
// further chunk twice as many as the one before, so a large pool is a few long runs of
// memory that a walk streams through, and indexing is a bit count, a few shifts and two
// loads. Owns its elements; not copyable.
template <typename T>
class StableArray {
 public:
  StableArray() = default;
  StableArray(const StableArray&) = delete;
  StableArray& operator=(const StableArray&) = delete;
  ~StableArray() {
    for (size_t i = 0; i < count; ++i) std::destroy_at(&(*this)[i]);
    std::allocator<T> allocator;
    for (size_t k = 0; k < used; ++k) allocator.deallocate(chunks[k], kFirst << k);
  }

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T& operator[](size_t i) { return at(i); }
  const T& operator[](size_t i) const { return const_cast<StableArray*>(this)->at(i); }

  void push_back(T&& value) {
    if (count == capacity) {
      chunks[used] = std::allocator<T>().allocate(kFirst << used);
      capacity += kFirst << used;
      ++used;
    }
    std::construct_at(&(*this)[count], std::move(value));
    ++count;
  }

 private:
  static constexpr size_t shiftFor(size_t bytes) {
    size_t shift = 4;  // at least 16 elements in the first chunk
    while ((size_t{2} << shift) * bytes <= 4096) ++shift;
    return shift;
  }
  static constexpr size_t kShift = shiftFor(sizeof(T));
  static constexpr size_t kFirst = size_t{1} << kShift;
  // Chunk k starts at element kFirst * (2^k - 1); every size_t index falls in one of these.
  static constexpr size_t kMaxChunks = 64 - kShift;
  static_assert(sizeof(unsigned long long) == sizeof(size_t));

  // Element i is element j - (kFirst << k) of chunk k, where j = i + kFirst and k is the
  // position of j's highest bit above kShift.
  T& at(size_t i) {
    const size_t j = i + kFirst;
    const size_t k = static_cast<size_t>(63 - __builtin_clzll(j)) - kShift;  // j > 0
    return chunks[k][j - (kFirst << k)];
  }

  std::array<T*, kMaxChunks> chunks{};
  size_t used = 0;      // chunks allocated
  size_t capacity = 0;  // elements the allocated chunks hold
  size_t count = 0;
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

// One type's components: `components` and `ids` slot by slot, `slotOf` from id to slot (or
// -1 for a removed component), and `addressOf` from id to the live component, which get()
// reads. The two maps always agree: addressOf holds &components[slot] where slotOf holds a
// slot >= 0, and null everywhere else.
template <typename T>
class ComponentPool final : public ComponentPoolBase {
 public:
  bool has(unsigned id) override { return addressOf.find(id) != nullptr; }

  T* get(unsigned id) { return static_cast<T*>(addressOf.find(id)); }

  bool remove(unsigned id) override {
    const int32_t slot = slotOf.find(id);
    if (slot < 0) return false;
    ids[static_cast<size_t>(slot)] = kRemovedId;  // the entity's one live slot is the only entry holding its id
    components[static_cast<size_t>(slot)] = T{};
    slotOf.set(id, -1);
    addressOf.set(id, nullptr);
    return true;
  }

  void removeIdsBelow(unsigned end) override {
    for (size_t slot = 0; slot < ids.size(); ++slot) {
      if (ids[slot] == kRemovedId || ids[slot] >= end) continue;
      slotOf.set(ids[slot], -1);
      addressOf.set(ids[slot], nullptr);
      ids[slot] = kRemovedId;
      components[slot] = T{};
    }
  }

  // Stores a component for the entity: in place when it has a live one, else in a new slot.
  // Kept out of line: it is no hot path, and inlined into every add it only bloats the caller.
  [[gnu::noinline]] void put(unsigned id, T component) {
    if (T* live = get(id)) {
      *live = std::move(component);
      return;
    }
    ids.push_back(id);
    components.push_back(std::move(component));
    const size_t slot = components.size() - 1;
    slotOf.set(id, static_cast<int32_t>(slot));
    addressOf.set(id, &components[slot]);
  }

  StableArray<T> components;
  std::vector<unsigned> ids;
  SlotMap slotOf;
  AddressMap addressOf;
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

  // The pool of T, created empty on first use.
  template <typename T>
  ComponentPool<T>& getPool() {
    if (ComponentPoolBase* pool = poolTable[typeSlot<T>]) [[likely]] {
      return *static_cast<ComponentPool<T>*>(pool);
    }
    return createPool<T>();
  }

  // The ids of the entities that carry every listed type, in the order of the first type's
  // pool. Answered from the query cache when this list was computed since the last flush.
  template <typename T0, typename... Ts>
  std::vector<unsigned> query() {
    return cachedQuery<T0, Ts...>();
  }

  // The same ids as query(), as the cache entry itself: valid until the next flush that
  // empties the cache (every kill flushes) or the store's destruction.
  template <typename T0, typename... Ts>
  const std::vector<unsigned>& cachedQuery() {
    static const unsigned queryId = getUniqueQueryId();
    auto cached = queryCache.find(queryId);
    if (cached != queryCache.end()) return cached->second;
    return queryCache.emplace(queryId, walk<T0, Ts...>(std::index_sequence_for<Ts...>{})).first->second;
  }

  // One process-wide counter; defined out of line so that every translation unit shares it.
  static unsigned getUniqueQueryId();
  // The next number of the one process-wide sequence of epochs (see cacheEpoch); never 0.
  static uint64_t takeEpoch();

  unsigned nextId = 0;
  std::vector<unsigned> entities;
  // Owns the pools; poolTable holds the same pools by type slot, for the look-ups.
  std::unordered_map<std::type_index, std::shared_ptr<ComponentPoolBase>> pools;
  bool needsCompaction = false;
  bool cacheDirty = true;
  std::unordered_map<unsigned, std::vector<unsigned>> queryCache;
  // Renewed whenever queryCache is emptied: the same epoch means the same cached results.
  uint64_t cacheEpoch = takeEpoch();

 private:
  // Size of the pool table: slot 0 stands for "no slot" and never holds a pool, so this many
  // types less one are found through the table.
  static constexpr unsigned kTableSlots = 128;

  // T's slot in every store's pool table: 0 until T's first pool is made, then a number taken
  // from one process-wide counter (see takeTypeSlot), or 0 for good when the table is full.
  // Constant-initialised, so a read is one load without a guard.
  template <typename T>
  static inline unsigned typeSlot = 0;
  // The next free slot, counting up from 1; 0 once every slot is taken.
  static unsigned takeTypeSlot();

  template <typename T>
  [[gnu::noinline]] ComponentPool<T>& createPool() {
    auto it = pools.find(std::type_index(typeid(T)));
    if (it == pools.end()) {
      it = pools.emplace(std::type_index(typeid(T)), std::make_shared<ComponentPool<T>>()).first;
    }
    if (typeSlot<T> == 0) typeSlot<T> = takeTypeSlot();
    if (typeSlot<T> != 0) poolTable[typeSlot<T>] = it->second.get();
    return *static_cast<ComponentPool<T>*>(it->second.get());
  }

  // The pool of T when the store has one, else null; creates nothing.
  template <typename T>
  ComponentPool<T>* findPool() const {
    if (ComponentPoolBase* pool = poolTable[typeSlot<T>]) return static_cast<ComponentPool<T>*>(pool);
    auto it = pools.find(std::type_index(typeid(T)));  // a type without a slot, or no pool yet
    return it == pools.end() ? nullptr : static_cast<ComponentPool<T>*>(it->second.get());
  }

  // Whether the pool has a live T for id. A missing pool is created here, when the first id
  // reaches the test of its type, and answers no (it is empty for the rest of the walk).
  template <typename T>
  bool holds(ComponentPool<T>*& pool, unsigned id) {
    if (pool == nullptr) {
      pool = &getPool<T>();
      return false;
    }
    return pool->slotOf.find(id) >= 0;
  }

  // Walks the first type's ids; each live one is tested against the later types in list
  // order, stopping at the first that it lacks. (A live entry of the first pool's ids always
  // has its live slot there, so that test is the marker check.)
  template <typename T0, typename... Ts, size_t... I>
  std::vector<unsigned> walk(std::index_sequence<I...>) {
    const std::vector<unsigned>& ids = getPool<T0>().ids;
    std::tuple<ComponentPool<Ts>*...> later{findPool<Ts>()...};
    std::vector<unsigned> result;
    for (const unsigned id : ids) {
      if (id == kRemovedId) continue;
      if ((... && holds<Ts>(std::get<I>(later), id))) result.push_back(id);
    }
    return result;
  }

  // By typeSlot(); null where the store has no pool of the slot's type, and always at slot 0.
  std::array<ComponentPoolBase*, kTableSlots> poolTable{};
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
