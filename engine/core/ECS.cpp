#include "engine/core/ECS.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

EntityName::EntityName(std::string_view text) {
  if (text.empty()) return;
  if (text.size() < sizeof(word) - 1) {  // room for the tag byte and the closing zero
    unsigned char bytes[sizeof(word)] = {};
    bytes[0] = static_cast<unsigned char>(text.size() << 1 | 1);
    std::memcpy(bytes + 1, text.data(), text.size());
    std::memcpy(&word, bytes, sizeof(word));
    return;
  }
  word = reinterpret_cast<uintptr_t>(new Rep{1, std::string(text)});
}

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
  if (slot == kAbsent) throw std::out_of_range("SlotMap::at: no entry for the id");
  return slot;
}

void SlotMap::set(unsigned id, int32_t slot) {
  if (id >= kPagedIds) {
    if (large.insert_or_assign(id, slot).second) ++count;
    return;
  }
  const size_t page = id >> kPageBits;
  if (page >= pages.size()) {
    pages.resize(page + 1, absentPage());
    pageCount = pages.size();
    owned.resize(page + 1);
  }
  if (!owned[page]) {
    owned[page] = std::make_unique<int32_t[]>(kPageSize);
    std::fill_n(owned[page].get(), kPageSize, kAbsent);
    pages[page] = owned[page].get();
  }
  int32_t& entry = owned[page][id & kPageMask];
  if (entry == kAbsent) ++count;
  entry = slot;
}

bool SlotMap::operator==(const SlotMap& other) const {
  if (count != other.count || large != other.large) return false;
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

AddressMap::AddressMap() { directory.fill(absentPage()); }

void* AddressMap::findLarge(unsigned id) const {
  auto it = large.find(id);
  return it == large.end() ? nullptr : it->second;
}

void AddressMap::set(unsigned id, void* address) {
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

uint64_t ECManager::takeEpoch() {
  static uint64_t next = 1;
  return next++;
}

unsigned ECManager::takeTypeSlot() {
  static unsigned next = 1;
  return next < kTableSlots ? next++ : 0;
}

unsigned ECManager::createEntity() {
  const unsigned id = nextId++;
  entities.push_back(id);
  return id;
}

void ECManager::flush() {
  if (cacheDirty) {
    queryCache.clear();
    cacheEpoch = takeEpoch();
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
  cacheEpoch = takeEpoch();
  cacheDirty = false;
  needsCompaction = true;
  entities.clear();
}
