/*
 * Pins down what callers may rely on in the string map: keys are copied in and compared byte for
 * byte, a second insert leaves the value alone, iteration follows insertion, and growth leaves
 * values where they are.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelko/StringMap.h"

namespace {

std::vector<std::string> keysInOrder(const pelko::StringMap<int>& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.getKey().str());
  return keys;
}

TEST(StringMap, OwnsItsKeysAndComparesThemExactly) {
  pelko::StringMap<int> map;
  {
    std::string key = "name";
    map["name"] = 1;
    map[key + "X"] = 2;
    key = "overwritten";
  }
  map["Name"] = 3;
  map[""] = 4;
  // The explicit length keeps the zero byte and the b in the key; a plain literal would end at a,
  // which must stay a missing key.
  map[pelko::StringRef("a\0b", 3)] = 5;
  EXPECT_EQ(map.size(), 5u);
  EXPECT_EQ(map.find("name")->getValue(), 1);
  EXPECT_EQ(map.find("nameX")->getValue(), 2);
  EXPECT_EQ(map.find("Name")->getValue(), 3);
  EXPECT_EQ(map.find("")->getValue(), 4);
  EXPECT_EQ(map.find(pelko::StringRef("a\0b", 3))->getValue(), 5);
  EXPECT_TRUE(map.find("a") == map.end());
  EXPECT_FALSE(map.contains("nam"));
}

TEST(StringMap, InsertsOnceAndAssignsAfter) {
  pelko::StringMap<int> map;
  EXPECT_TRUE(map.tryEmplace("k", 1).second);
  EXPECT_FALSE(map.tryEmplace("k", 2).second);
  EXPECT_EQ(map["k"], 1);
  map.insertOrAssign("k", 3);
  EXPECT_EQ(map["k"], 3);
  EXPECT_EQ(map.size(), 1u);
}

TEST(StringMap, IteratesEveryEntryOnceInInsertionOrder) {
  pelko::StringMap<int> map;
  std::vector<std::string> inserted;
  for (int i = 0; i < 500; ++i) {
    // 7919 and 500 share no factor, so the products modulo 500 take each value from 0 to 499 once,
    // out of order.
    std::string key = "m" + std::to_string((i * 7919) % 500);
    map[key] = i;
    inserted.push_back(key);
  }
  map["m3"] = -1;  // assigning again keeps the entry's place
  EXPECT_EQ(keysInOrder(map), inserted);
  int* value = &map["m7"];
  for (int i = 500; i < 2000; ++i) map["m" + std::to_string(i)] = i;
  EXPECT_EQ(value, &map["m7"]) << "growth must not move values";
}

}  // namespace
