// The name a handle carries: short names kept in the object and long ones in a shared block
// read back alike across the boundary between the two; copies stay equal while assigning
// changes one object only; comparisons and conversions behave like those of std::string.
#include "engine/core/ECS.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(EntityName, ReadsBackEveryLengthAcrossTheInlineLimit) {
  for (size_t length = 0; length <= 20; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i));
    SCOPED_TRACE(length);
    const EntityName name(text);
    EXPECT_EQ(name.view(), text);
    EXPECT_EQ(std::string(name.c_str()), text);
    EXPECT_EQ(name.str(), text);
    EXPECT_EQ(name.size(), length);
    EXPECT_EQ(name.empty(), length == 0);
    const EntityName copy = name;
    EXPECT_EQ(copy, name);
    EXPECT_EQ(copy.view(), text);
  }
}

TEST(EntityName, CopiesShareNothingVisibleAndOutliveTheOriginal) {
  for (const std::string text : {"short", "a name well past the inline room"}) {
    SCOPED_TRACE(text);
    auto original = std::make_unique<EntityName>(text);
    EntityName copy = *original;
    EntityName other = copy;
    other = "renamed";  // the copies it came from keep their text
    EXPECT_EQ(copy, text);
    EXPECT_EQ(*original, text);
    EXPECT_EQ(other, "renamed");
    original.reset();  // the last holders still read the text
    EXPECT_EQ(copy, text);
    EntityName moved = std::move(copy);
    EXPECT_EQ(moved, text);
    const EntityName& alias = moved;
    moved = alias;  // self-assignment keeps the text
    EXPECT_EQ(moved, text);
    EntityName many[3] = {moved, moved, moved};
    many[1] = std::move(many[0]);
    EXPECT_EQ(many[1], text);
    EXPECT_EQ(many[2], text);
  }
}

TEST(EntityName, ComparesAndConvertsLikeAString) {
  const EntityName longName = "Drone#12>healthbar";
  const EntityName shortName = "wall";
  EXPECT_TRUE(longName == std::string("Drone#12>healthbar"));
  EXPECT_TRUE("wall" == shortName);
  EXPECT_TRUE(shortName == std::string_view("wall"));
  EXPECT_FALSE(shortName == "wal");
  EXPECT_FALSE(shortName == EntityName("walls"));
  EXPECT_TRUE(EntityName() == "");
  EXPECT_TRUE(EntityName("") == EntityName());
  EXPECT_LT(longName, shortName);  // by characters, as std::string orders
  EXPECT_EQ(longName + "!", "Drone#12>healthbar!");
  EXPECT_EQ(">" + shortName, ">wall");
  EXPECT_EQ(longName.rfind("Drone", 0), 0u);
  EXPECT_EQ(longName.find(">"), 8u);
  const std::string asString = longName;
  std::vector<std::string> list;
  list.push_back(shortName);
  EXPECT_EQ(asString, "Drone#12>healthbar");
  EXPECT_EQ(list, std::vector<std::string>{"wall"});
  std::ostringstream out;
  out << shortName << '|' << longName;
  EXPECT_EQ(out.str(), "wall|Drone#12>healthbar");
}

TEST(EntityName, HandlesCarryTheirOwnCopy) {
  ECManager store;
  Obj a{&store, store.createEntity(), "a rather long entity name"};
  Obj b = a;
  b.name = "b";
  EXPECT_EQ(a.name, "a rather long entity name");
  EXPECT_EQ(b.name, "b");
  EXPECT_EQ(Obj{}.name, "");
}

}  // namespace
