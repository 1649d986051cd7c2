// The IR files the server keeps read: reading counts against the request's time, and a file
// given up for want of it stays given up until it changes.

#include <gtest/gtest.h>

#include <string>

#include "MatchCounts.h"

namespace tavro::query::lsp {
namespace {

const std::string kLoops = SOURCE_DIR "/examples/loops.ir";

TEST(IRFileCacheTest, AFileNotReadInTimeIsGivenUpUntilItChanges) {
  IRFileCache cache;
  std::string error;
  const auto past = IRFileCache::Clock::now() - std::chrono::seconds(1);
  const std::string late =
      "cannot read IR file '" + kLoops + "': reading it took longer than the time limit of 2000 ms";
  EXPECT_EQ(cache.load(kLoops, past, error), nullptr);
  EXPECT_EQ(error, late);
  const auto ample = IRFileCache::Clock::now() + std::chrono::seconds(60);
  EXPECT_EQ(cache.load(kLoops, ample, error), nullptr);
  EXPECT_EQ(error, late);
  // A cache of its own reads it, once, and then has it without reading.
  IRFileCache fresh;
  tavro::Operation* root = fresh.load(kLoops, ample, error);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(fresh.load(kLoops, past, error), root);
}

}  // namespace
}  // namespace tavro::query::lsp
