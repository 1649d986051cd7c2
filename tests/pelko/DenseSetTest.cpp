#include <gtest/gtest.h>

#include <vector>

#include "pelko/DenseSet.h"
#include "pelko/SetVector.h"

namespace {

// Distinct, stable addresses to store.
std::vector<int> slots(2000);
int* at(size_t i) { return &slots[i]; }

pelko::DenseSet<int*> setWith(size_t count) {
  pelko::DenseSet<int*> set;
  for (size_t i = 0; i < count; ++i) set.insert(at(i));
  return set;
}

TEST(DenseSet, InsertsEachPointerOnce) {
  pelko::DenseSet<int*> set;
  EXPECT_TRUE(set.insert(at(1)));
  EXPECT_FALSE(set.insert(at(1)));
  EXPECT_TRUE(set.insert(nullptr));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(at(1)));
  EXPECT_TRUE(set.contains(nullptr));
  EXPECT_FALSE(set.contains(at(2)));
}

TEST(DenseSet, GrowsKeepingEveryEntry) {
  pelko::DenseSet<int*> set = setWith(1000);
  EXPECT_EQ(set.size(), 1000u);
  EXPECT_GE(set.getNumBuckets() * 3, 1000u * 4);
  for (size_t i = 0; i < 1000; ++i) ASSERT_TRUE(set.contains(at(i))) << i;
  EXPECT_FALSE(set.contains(at(1000)));
}

// clear() empties in place, unless fewer than a quarter of more than 64 buckets are in use;
// then it rebuilds with twice the smallest power of two not below the entries, and at least 64.
TEST(DenseSet, ClearKeepsOrShrinksBucketsByTheQuarterRule) {
  struct Case {
    size_t grownTo;  // entries inserted, and cleared, to grow the buckets first
    size_t grownBuckets;
    size_t keptFor;  // entries present at the clear under test
    size_t bucketsAfter;
  };
  const Case cases[] = {
      {1000, 2048, 1000, 2048},  // more than a quarter in use: in place
      {1000, 2048, 512, 2048},   // exactly a quarter is not fewer: in place
      {1000, 2048, 511, 1024},   // 2 * 512
      {1000, 2048, 100, 256},    // 2 * 128
      {1000, 2048, 20, 64},      // 2 * 32, which is 64 anyway
      {1000, 2048, 0, 64},       // at least 64
      {100, 256, 64, 256},       // a quarter of 256: in place
      {100, 256, 63, 128},       // 2 * 64
      {48, 64, 10, 64},          // never more than 64 buckets: in place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.grownTo << " then " << c.keptFor);
    pelko::DenseSet<int*> set = setWith(c.grownTo);
    ASSERT_EQ(set.getNumBuckets(), c.grownBuckets);
    set.clear();  // all buckets' worth in use: in place, so the buckets stay grown
    ASSERT_EQ(set.getNumBuckets(), c.grownBuckets);
    for (size_t i = 0; i < c.keptFor; ++i) set.insert(at(i));
    set.clear();
    EXPECT_EQ(set.getNumBuckets(), c.bucketsAfter);
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(at(0)));
    set.insert(at(7));
    EXPECT_TRUE(set.contains(at(7)));
  }
}

TEST(DenseSet, AMovedFromSetIsEmptyAndUsable) {
  pelko::SetVector<int*> set;
  set.insert(at(1));
  pelko::SetVector<int*> taken = std::move(set);
  EXPECT_TRUE(taken.contains(at(1)));
  set.clear();
  EXPECT_FALSE(set.contains(at(1)));
  EXPECT_TRUE(set.insert(at(2)));
  EXPECT_TRUE(set.contains(at(2)));
  set = std::move(taken);
  EXPECT_TRUE(set.contains(at(1)));
  EXPECT_FALSE(set.contains(at(2)));
}

TEST(SetVector, KeepsFirstInsertionOrderWithoutRepeats) {
  pelko::SetVector<int*> set;
  EXPECT_TRUE(set.insert(at(3)));
  EXPECT_TRUE(set.insert(at(1)));
  EXPECT_FALSE(set.insert(at(3)));
  EXPECT_TRUE(set.insert(at(2)));
  EXPECT_EQ(std::vector<int*>(set.begin(), set.end()), (std::vector<int*>{at(3), at(1), at(2)}));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(set.insert(at(3)));
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace
