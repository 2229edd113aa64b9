// The content hash: XXH64's known answers, equal bytes hashing equal wherever they lie, and
// every single changed bit or byte count telling runs apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/render/ContentHash.h"

namespace {

TEST(ContentHash, KnownAnswersOfXxh64WithSeedZero) {
  std::vector<unsigned char> counting(100);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<unsigned char>(i);
  struct Case {
    const void* bytes;
    size_t size;
    uint64_t hash;
  };
  // Lengths below one stripe, between stripes and beyond three, with every kind of tail.
  const Case cases[] = {
      {nullptr, 0, 0xEF46DB3751D8E999ull},
      {"a", 1, 0xD24EC4F1A98C6E5Bull},
      {"abc", 3, 0x44BC2CF5AD770999ull},
      {counting.data(), 40, 0xF5DA40F1B11741E9ull},
      {counting.data(), 100, 0x6AC1E58032166597ull},
  };
  for (const Case& c : cases) EXPECT_EQ(contentHash(c.bytes, c.size), c.hash) << c.size << " bytes";
}

TEST(ContentHash, EqualBytesAnywhereHashEqualAndEveryChangedBitTellsThemApart) {
  std::vector<unsigned char> run(77);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<unsigned char>(i * 37 + 11);
  const uint64_t hash = contentHash(run.data(), run.size());
  for (size_t shift = 1; shift < 9; ++shift) {
    std::vector<unsigned char> moved(shift, 0);
    moved.insert(moved.end(), run.begin(), run.end());
    EXPECT_EQ(contentHash(moved.data() + shift, run.size()), hash) << "at an offset of " << shift;
  }
  // Every bit of a run that has whole stripes and tails of 8, 4 and 1 bytes.
  std::set<uint64_t> seen{hash};
  for (size_t bit = 0; bit < run.size() * 8; ++bit) {
    std::vector<unsigned char> flipped = run;
    flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    seen.insert(contentHash(flipped.data(), flipped.size()));
  }
  EXPECT_EQ(seen.size(), run.size() * 8 + 1);
  // A trailing zero byte is a byte.
  std::vector<unsigned char> longer = run;
  longer.push_back(0);
  EXPECT_NE(contentHash(longer.data(), longer.size()), hash);
}

}  // namespace
