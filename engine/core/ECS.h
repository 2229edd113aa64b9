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
// emptying gives the store a new cacheEpoch(), a number no other emptying in the process had,
// so that what was built from cached results can tell whether they may have changed since.
// The emptied result lists keep their room for the next walks to refill.
//
// Finding things is kept off the hash maps on the hot paths: every component type gets a
// small process-wide slot number on its first use, and each store keeps a fixed table from
// that slot to its pool beside the `pools` map (which owns the pools); a pool keeps a paged
// array from entity id straight to the component beside its `slotOf`. A look-up of a
// component by id is therefore four array reads, with no hashing and no one-time-
// initialisation guard. Types beyond the table's size (more than the program ever has) are
// found through `pools`, slower. A kill finds the entity's entry in `entities` by halving.
//
// The fields that the store's model names (`nextId`, `entities`, `pools`, `needsCompaction`,
// `cacheDirty`, `queryCache`; a pool's `components`, `ids` and `slotOf`) are public, for the
// callers and the tests that read them; everything else is the classes' own.
//
// Component types must be default-constructible, copy-constructible, copy-assignable and
// destructible. Main thread only; nothing here is locked.
#pragma once

#include <algorithm>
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

// The next number of one process-wide sequence, shared by the stores' cache epochs and the
// name tables' stamps: no two takes return the same number. Never 0.
inline uint64_t epochSequence = 1;  // the next number; an inline variable is one for the program
inline uint64_t nextEpoch() { return epochSequence++; }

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
  EntityName(std::string_view text) {
    if (text.size() >= sizeof(word) - 1) {  // no room for the tag byte and the closing zero
      makeShared(text);
      return;
    }
    uintptr_t bytes = text.size() << 1 | 1;
    for (size_t i = 0; i < text.size(); ++i) bytes |= uintptr_t{static_cast<unsigned char>(text[i])} << (8 * (i + 1));
    word = bytes;
  }
  EntityName(const EntityName& other) noexcept : word(other.word) {
    if (isShared()) ++rep()->refs;
  }
  EntityName(EntityName&& other) noexcept : word(other.word) { other.word = kEmpty; }
  EntityName& operator=(const EntityName& other) noexcept {
    if (other.isShared()) ++other.rep()->refs;  // first, so that assigning a name to itself keeps it
    release();
    word = other.word;
    return *this;
  }
  EntityName& operator=(EntityName&& other) noexcept {
    std::swap(word, other.word);
    return *this;
  }
  ~EntityName() { release(); }

  std::string_view view() const noexcept {
    if (isShared()) return rep()->text;
    return {reinterpret_cast<const char*>(&word) + 1, (word & 0xFF) >> 1};
  }
  const char* c_str() const noexcept {
    if (isShared()) return rep()->text.c_str();
    return reinterpret_cast<const char*>(&word) + 1;
  }
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }
  operator std::string_view() const noexcept { return view(); }
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return word == kEmpty; }
  size_t find(std::string_view part, size_t from = 0) const noexcept { return view().find(part, from); }
  // Whether the two are one name in the strict sense: the same short text, or copies of one
  // shared block. Implies equal text; cheaper than comparing it.
  bool same(const EntityName& other) const noexcept { return word == other.word; }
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

  // Either a Rep* (low bit 0) or, for a short name, the length shifted up by one with the
  // low bit set in the lowest byte and the characters after it, ended by a zero byte (the
  // object's bytes in memory order, which this layout takes to start with the lowest byte).
  // The empty name is the short name of length 0, so one bit tells the two kinds apart.
  static constexpr uintptr_t kEmpty = 1;

  void makeShared(std::string_view text);
  bool isShared() const noexcept { return (word & 1) == 0; }
  Rep* rep() const noexcept { return reinterpret_cast<Rep*>(word); }
  void release() noexcept {
    if (isShared() && --rep()->refs == 0) delete rep();
  }

  uintptr_t word = kEmpty;
};

static_assert(std::endian::native == std::endian::little, "EntityName keeps its tag in the lowest byte");

// The names of one scene's entities by id: what each spawned entity was named, and the
// empty name that a query enters for an id it lists before any spawn named it. Entries are
// never removed. Ids below 2^24 live in pages of 4096 entries, allocated when an id of the
// page is first entered, so reading an entry is a comparison and two loads; higher ids, which
// only a made-up handle carries, go to a hash map. Walks in increasing id order.
//
// `stamp()` is renewed, from the stores' sequence of epochs, by every access that may write
// (operator[], assignment) and by nothing else, so that a holder of names read from here can
// tell whether they may have changed since.
class EntityNames {
 public:
  EntityNames() = default;
  EntityNames(const EntityNames& other);
  EntityNames(EntityNames&& other) noexcept;
  EntityNames& operator=(const EntityNames& other);
  EntityNames& operator=(EntityNames&& other) noexcept;
  ~EntityNames() = default;

  // The entry of id, entered empty when there was none; renews the stamp.
  EntityName& operator[](unsigned id) {
    stamp_ = nextEpoch();
    const size_t page = id >> kPageBits;
    if (page < pages.size() && pages[page]) [[likely]] {
      Page& p = *pages[page];
      const unsigned bit = id & kPageMask;
      if ((p.present[bit >> 6] >> (bit & 63) & 1) == 0) mark(p, bit);
      return p.names[bit];
    }
    return entry(id);
  }
  // The entry of id, entered empty when there was none; leaves the stamp alone (entering an
  // empty name changes no name that was read before).
  const EntityName& named(unsigned id) {
    const size_t page = id >> kPageBits;
    if (page < pages.size() && pages[page]) [[likely]] {
      Page& p = *pages[page];
      const unsigned bit = id & kPageMask;
      if ((p.present[bit >> 6] >> (bit & 63) & 1) == 0) mark(p, bit);
      return p.names[bit];
    }
    return entry(id);
  }

  // The entry of id; std::out_of_range when there is none.
  const EntityName& at(unsigned id) const;
  // The entry of id, or null.
  const EntityName* find(unsigned id) const;
  size_t count(unsigned id) const { return find(id) != nullptr ? 1 : 0; }
  size_t size() const { return entries; }
  bool empty() const { return entries == 0; }
  uint64_t stamp() const { return stamp_; }

  // Walks the entries as (id, name) pairs: the paged ids in increasing order, then the high
  // ones. Entering names during a walk is not allowed.
  class const_iterator {
   public:
    using value_type = std::pair<unsigned, const EntityName&>;
    value_type operator*() const;
    const_iterator& operator++();
    bool operator==(const const_iterator& other) const { return at == other.at && large == other.large; }

   private:
    friend class EntityNames;
    using LargeIterator = std::unordered_map<unsigned, EntityName>::const_iterator;
    const_iterator(const EntityNames* table, size_t at, LargeIterator large) : table(table), at(at), large(large) {}
    void settle();  // on to the next entry, unless at one

    const EntityNames* table;
    size_t at;            // a paged id; the paged ids' end once past them
    LargeIterator large;  // into `large`, once past the pages
  };
  const_iterator begin() const;
  const_iterator end() const;

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr unsigned kPageSize = 1u << kPageBits;
  static constexpr unsigned kPageMask = kPageSize - 1;
  static constexpr unsigned kPagedIds = 1u << 24;

  struct Page {
    EntityName names[kPageSize];
    uint64_t present[kPageSize / 64] = {};  // one bit per id: entered
  };

  EntityName& entry(unsigned id);
  void mark(Page& page, unsigned bit) {
    page.present[bit >> 6] |= uint64_t{1} << (bit & 63);
    ++entries;
  }
  bool isEntered(size_t id) const {
    const Page* page = pages[id >> kPageBits].get();
    return page != nullptr && (page->present[(id & kPageMask) >> 6] >> (id & 63) & 1) != 0;
  }
  size_t pagedEnd() const { return pages.size() << kPageBits; }

  std::vector<std::unique_ptr<Page>> pages;  // by page number, null where none was entered; never
                                             // longer than the paged ids need
  std::unordered_map<unsigned, EntityName> large;
  size_t entries = 0;
  uint64_t stamp_ = nextEpoch();
};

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
  void set(unsigned id, int32_t slot) {
    const size_t page = id >> kPageBits;
    if (page < owned.size() && owned[page]) [[likely]] {  // only paged ids have pages
      int32_t& entry = owned[page][id & kPageMask];
      count += entry == kAbsent;
      entry = slot;
      return;
    }
    setSlow(id, slot);
  }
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
  void setSlow(unsigned id, int32_t slot);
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
  void set(unsigned id, void* address) {
    const size_t page = id >> kPageBits;
    if (page < owned.size() && owned[page]) [[likely]] {  // only paged ids have pages
      owned[page][id & kPageMask] = address;
      return;
    }
    setSlow(id, address);
  }

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr unsigned kPageSize = 1u << kPageBits;
  static constexpr unsigned kPageMask = kPageSize - 1;
  static constexpr unsigned kPagedIds = 1u << 24;
  static constexpr unsigned kPages = kPagedIds >> kPageBits;

  void* findLarge(unsigned id) const;
  void setSlow(unsigned id, void* address);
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

  // Calls f(i, element) for every element in index order, a chunk at a time.
  template <typename F>
  void forEach(F&& f) {
    size_t i = 0;
    for (size_t k = 0; i < count; ++k) {
      T* chunk = chunks[k];
      const size_t end = std::min(count, i + (kFirst << k));
      for (; i < end; ++i) f(i, *chunk++);
    }
  }

  // Appends the value and returns where it now lives.
  T& push_back(T&& value) {
    if (tail == chunkEnd) {
      const size_t length = kFirst << used;
      tail = chunks[used] = std::allocator<T>().allocate(length);
      chunkEnd = tail + length;
      ++used;
    }
    T* placed = std::construct_at(tail, std::move(value));
    ++tail;
    ++count;
    return *placed;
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
  size_t used = 0;  // chunks allocated
  size_t count = 0;
  T* tail = nullptr;      // where the next element goes, in the last chunk
  T* chunkEnd = nullptr;  // the end of the last chunk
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
// -1 for a removed component), and, private, a map from id straight to the live component,
// which get() reads. The two maps always agree: the address map holds &components[slot]
// where slotOf holds a slot >= 0, and null everywhere else.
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
    --live;
    return true;
  }

  void removeIdsBelow(unsigned end) override {
    if (live == 0) return;
    unsigned* slotIds = ids.data();
    components.forEach([&](size_t slot, T& component) {
      const unsigned id = slotIds[slot];
      if (id >= end) return;  // the marker too
      slotOf.set(id, -1);
      addressOf.set(id, nullptr);
      slotIds[slot] = kRemovedId;
      component = T{};
      --live;
    });
  }

  // Stores a component for the entity: in place when it has a live one, else in a new slot.
  // Kept out of line: it is no hot path, and inlined into every add it only bloats the caller.
  [[gnu::noinline]] void put(unsigned id, T component) {
    if (T* stored = get(id)) {
      *stored = std::move(component);
      return;
    }
    const size_t slot = ids.size();
    T& placed = components.push_back(std::move(component));
    ids.push_back(id);
    slotOf.set(id, static_cast<int32_t>(slot));
    addressOf.set(id, &placed);
    ++live;
  }

  // The number of live components: slots less markers.
  size_t liveCount() const { return live; }

  StableArray<T> components;
  std::vector<unsigned> ids;
  SlotMap slotOf;

 private:
  AddressMap addressOf;
  size_t live = 0;
};

class ECManager {
 public:
  ECManager() = default;
  ECManager(const ECManager&) = delete;
  ECManager& operator=(const ECManager&) = delete;

  unsigned createEntity() {
    entities.push_back(nextId);
    return nextId++;
  }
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

  // Renewed whenever queryCache is emptied, from one process-wide sequence: the same epoch
  // means the same cached results, in this store and no other.
  uint64_t cacheEpoch() const { return epoch; }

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

 private:
  // At most this many emptied result lists are kept for the walks to refill.
  static constexpr size_t kSpareResults = 32;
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
  // has its live slot there, so that test is the marker check.) The result fills an emptied
  // list of an earlier flush when there is one, sized once for the smallest pool's live count.
  template <typename T0, typename... Ts, size_t... I>
  std::vector<unsigned> walk(std::index_sequence<I...>) {
    const ComponentPool<T0>& first = getPool<T0>();
    std::tuple<ComponentPool<Ts>*...> later{findPool<Ts>()...};
    size_t bound = first.liveCount();
    ((bound = std::get<I>(later) ? std::min(bound, std::get<I>(later)->liveCount()) : bound), ...);
    std::vector<unsigned> result = takeSpare();
    result.reserve(bound);
    for (const unsigned id : first.ids) {
      if (id == kRemovedId) continue;
      if ((... && holds<Ts>(std::get<I>(later), id))) result.push_back(id);
    }
    return result;
  }

  // An empty list, with the room of one that an earlier flush emptied when there is one.
  std::vector<unsigned> takeSpare() {
    if (spare.empty()) return {};
    std::vector<unsigned> list = std::move(spare.back());
    spare.pop_back();
    list.clear();
    return list;
  }
  // Empties queryCache (keeping some lists' room) and renews the epoch.
  void emptyCache();
  // The index of id's entry in `entities`, or its size when there is none.
  size_t findEntity(unsigned id) const;

  // By typeSlot(); null where the store has no pool of the slot's type, and always at slot 0.
  std::array<ComponentPoolBase*, kTableSlots> poolTable{};
  uint64_t epoch = takeEpoch();
  std::vector<std::vector<unsigned>> spare;  // emptied result lists, for takeSpare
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
