/*
 * Implements the id-indexed tables behind an entity store and the manager's killing, clearing and
 * cache upkeep. The tables share one layout: ids below 2^24 index pages of 4096 entries, higher
 * ones go to a hash map. Inline look-ups in the header serve the common case and fall through to
 * the slow paths here, which allocate pages. A kill empties the id's slots in the pools, marks its
 * entry in the id list, and flushes so that cached results are dropped.
 */
#include "engine/core/ECS.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

void EntityName::makeShared(std::string_view text) {
  // The block starts with one reference, held by this name. Its aligned address has a zero low
  // bit, which is what tells it from a short name.
  word = reinterpret_cast<uintptr_t>(new Rep{1, std::string(text)});
}

// The stamp is not copied: its default initialiser takes a new one, so the copy is never mistaken
// for the source. Long names share their blocks with the source.
EntityNames::EntityNames(const EntityNames& other) : large(other.large), entries(other.entries) {
  pages.resize(other.pages.size());
  for (size_t n = 0; n < pages.size(); ++n) {
    if (other.pages[n]) pages[n] = std::make_unique<Page>(*other.pages[n]);
  }
}

EntityNames::EntityNames(EntityNames&& other) noexcept
    : pages(std::move(other.pages)), large(std::move(other.large)), entries(other.entries) {
  other.pages.clear();
  other.large.clear();
  other.entries = 0;
  // The source has lost its names, so anything that remembers its old stamp must see a change.
  other.stamp_ = nextEpoch();
}

EntityNames& EntityNames::operator=(const EntityNames& other) {
  // The copy is finished before this table is touched, so a failed allocation leaves it as it was.
  if (this != &other) *this = EntityNames(other);
  return *this;
}

EntityNames& EntityNames::operator=(EntityNames&& other) noexcept {
  if (this != &other) {
    pages = std::move(other.pages);
    large = std::move(other.large);
    entries = other.entries;
    other.pages.clear();
    other.large.clear();
    other.entries = 0;
    other.stamp_ = nextEpoch();
  }
  stamp_ = nextEpoch();
  return *this;
}

EntityName& EntityNames::entry(unsigned id) {
  if (id >= kPagedIds) {
    auto [it, made] = large.try_emplace(id);
    entries += made;
    return it->second;
  }
  // Id 5000 falls in page 1 at position 904, whose presence bit is bit 8 of word 14.
  const size_t number = id >> kPageBits;
  if (number >= pages.size()) pages.resize(number + 1);
  if (!pages[number]) pages[number] = std::make_unique<Page>();
  Page& page = *pages[number];
  const unsigned bit = id & kPageMask;
  if ((page.present[bit >> 6] >> (bit & 63) & 1) == 0) mark(page, bit);
  return page.names[bit];
}

const EntityName* EntityNames::find(unsigned id) const {
  if (id >= kPagedIds) {
    auto it = large.find(id);
    return it == large.end() ? nullptr : &it->second;
  }
  // isEntered indexes pages without a bounds check, so the page number has to be tested first.
  if ((id >> kPageBits) >= pages.size() || !isEntered(id)) return nullptr;
  return &pages[id >> kPageBits]->names[id & kPageMask];
}

const EntityName& EntityNames::at(unsigned id) const {
  const EntityName* name = find(id);
  if (name == nullptr) throw std::out_of_range("EntityNames::at: no entry for the id");
  return *name;
}

EntityNames::const_iterator::value_type EntityNames::const_iterator::operator*() const {
  if (at < table->pagedEnd()) {
    return {static_cast<unsigned>(at), table->pages[at >> kPageBits]->names[at & kPageMask]};
  }
  return {large->first, large->second};
}

EntityNames::const_iterator& EntityNames::const_iterator::operator++() {
  if (at < table->pagedEnd()) {
    ++at;
  } else {
    ++large;
  }
  settle();
  return *this;
}

void EntityNames::const_iterator::settle() {
  const size_t end = table->pagedEnd();
  // From id 5000 in an unallocated page the walk jumps to 8192, the start of page 2. Past the
  // paged ids the loop does nothing and the hash map iterator alone moves.
  while (at < end && !table->isEntered(at)) {
    // A page without names is passed whole.
    at = table->pages[at >> kPageBits] ? at + 1 : ((at >> kPageBits) + 1) << kPageBits;
  }
}

EntityNames::const_iterator EntityNames::begin() const {
  const_iterator it(this, 0, large.begin());
  it.settle();
  return it;
}

EntityNames::const_iterator EntityNames::end() const { return const_iterator(this, pagedEnd(), large.end()); }

const int32_t* SlotMap::absentPage() {
  static const std::vector<int32_t> page(kPageSize, kAbsent);
  return page.data();
}

int32_t SlotMap::findLarge(unsigned id) const {
  auto it = large.find(id);
  return it == large.end() ? kAbsent : it->second;
}

int32_t SlotMap::at(unsigned id) const {
  const int32_t slot = find(id);
  // Only a missing entry throws; a removed component still returns its -1.
  if (slot == kAbsent) throw std::out_of_range("SlotMap::at: no entry for the id");
  return slot;
}

void SlotMap::setSlow(unsigned id, int32_t slot) {
  if (id >= kPagedIds) {
    if (large.insert_or_assign(id, slot).second) ++count;
    return;
  }
  const size_t page = id >> kPageBits;
  if (page >= pages.size()) {
    // Skipped pages point at the shared absent page, so find can read through each pointer without
    // a null test.
    pages.resize(page + 1, absentPage());
    pageCount = pages.size();
    owned.resize(page + 1);
  }
  if (!owned[page]) {
    owned[page] = std::make_unique<int32_t[]>(kPageSize);
    // make_unique zeroes the page, and 0 is a valid slot, so it must be filled with kAbsent before
    // look-ups can reach it.
    std::fill_n(owned[page].get(), kPageSize, kAbsent);
    pages[page] = owned[page].get();
  }
  int32_t& entry = owned[page][id & kPageMask];
  if (entry == kAbsent) ++count;
  entry = slot;
}

bool SlotMap::operator==(const SlotMap& other) const {
  if (count != other.count || large != other.large) return false;
  // The shorter side is padded with absent pages, so an unallocated page equals one that holds no
  // entries.
  const size_t n = std::max(pages.size(), other.pages.size());
  for (size_t page = 0; page < n; ++page) {
    const int32_t* mine = page < pages.size() ? pages[page] : absentPage();
    const int32_t* theirs = page < other.pages.size() ? other.pages[page] : absentPage();
    if (!std::equal(mine, mine + kPageSize, theirs)) return false;
  }
  return true;
}

void* const* AddressMap::absentPage() {
  static const std::vector<void*> page(kPageSize, nullptr);
  return page.data();
}

// find reads through the directory without a null test, so every position needs a page from the
// start.
AddressMap::AddressMap() { directory.fill(absentPage()); }

void* AddressMap::findLarge(unsigned id) const {
  auto it = large.find(id);
  return it == large.end() ? nullptr : it->second;
}

void AddressMap::setSlow(unsigned id, void* address) {
  if (id >= kPagedIds) {
    large.insert_or_assign(id, address);
    return;
  }
  const size_t page = id >> kPageBits;
  if (page >= owned.size()) owned.resize(page + 1);
  if (!owned[page]) {
    owned[page] = std::make_unique<void*[]>(kPageSize);  // value-initialised: all null
    directory[page] = owned[page].get();
  }
  owned[page][id & kPageMask] = address;
}

unsigned ECManager::getUniqueQueryId() {
  static unsigned id = 0;
  return id++;
}

uint64_t ECManager::takeEpoch() { return nextEpoch(); }

unsigned ECManager::takeTypeSlot() {
  static unsigned next = 1;
  // Hands out 1 to 127, then 0 from then on, which sends further types to the pools map.
  return next < kTableSlots ? next++ : 0;
}


void ECManager::emptyCache() {
  for (auto& entry : queryCache) {
    if (spare.size() == kSpareResults) break;
    // The list moves with its old ids still in it; takeSpare clears them on reuse. Lists without
    // capacity have no room worth keeping.
    if (entry.second.capacity() > 0) spare.push_back(std::move(entry.second));
  }
  queryCache.clear();
  epoch = takeEpoch();
}

void ECManager::flush() {
  if (cacheDirty) {
    emptyCache();
    cacheDirty = false;
  }
  if (needsCompaction) {
    entities.erase(std::remove(entities.begin(), entities.end(), kRemovedId), entities.end());
    needsCompaction = false;
  }
}

// The ids in `entities` increase from one entry to the next, leaving out markers: they were
// appended in order of issue, and kills and compaction only ever take entries out. So the
// entry of id is found by halving, stepping over the markers (only this frame's kills left
// any) on the way; an id sits no further in than its own value.
size_t ECManager::findEntity(unsigned id) const {
  size_t low = 0;
  // Id n has at most n smaller ids before it, so the search can stop at index n. The cast keeps
  // the + 1 from wrapping for the highest id.
  size_t high = std::min(entities.size(), static_cast<size_t>(id) + 1);
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    // With entries 0, marker, 2, 3, a search for 2 starts at index 1, steps over the marker and
    // finds it at index 2.
    size_t probe = middle;
    while (probe < high && entities[probe] == kRemovedId) ++probe;
    if (probe == high) {
      // Only markers lie from middle up to high, so the id can only be in the lower half.
      high = middle;
    } else if (entities[probe] == id) {
      return probe;
    } else if (entities[probe] < id) {
      low = probe + 1;
    } else {
      high = middle;
    }
  }
  return entities.size();
}

void ECManager::killEntity(unsigned id) {
  for (auto& entry : pools) entry.second->remove(id);
  const size_t at = findEntity(id);
  if (at != entities.size()) entities[at] = kRemovedId;
  cacheDirty = true;
  flush();
  // Set after the flush, so a lone kill leaves its marker until the next one: from 0, 1, 2,
  // killing 1 gives 0, marker, 2. Killing 2 next finds compaction pending and drops both markers,
  // leaving 0.
  needsCompaction = true;
}

void ECManager::clearEntities() {
  // No id was issued, so there is no kill to imitate: pools, cache and flags stay as they are.
  if (nextId == 0) {
    entities.clear();
    return;
  }
  // The same end state as killing every issued id in turn, without the quadratic walk:
  // every live component of an issued id removed (a component stored through a made-up
  // handle with a higher id is no kill's business and stays), the cache emptied and clean,
  // compaction pending.
  for (auto& entry : pools) entry.second->removeIdsBelow(nextId);
  emptyCache();
  cacheDirty = false;
  needsCompaction = true;
  // nextId is left alone, so entities created afterwards get ids that no old handle carries.
  entities.clear();
}
