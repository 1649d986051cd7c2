/*
 * Walks nested source locations and looks for the first file-line-column position in them.
 * summarize drives the walk and records the kinds met and the position, stopping once a position
 * is found; the tests build small fused trees and compare the record. FileLineColLoc::findIn is
 * held to the same answers on the same shapes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavro/Location.h"

namespace {

using namespace tavro;

// The kinds met in walk order, and the first file-line-column position.
struct WalkSummary {
  std::vector<std::string> kinds;
  std::string firstFileLineCol;
};

std::string kindName(Location loc) {
  if (loc.isa<FileLineColLoc>()) return "flc";
  if (loc.isa<NameLoc>()) return "name";
  if (loc.isa<FusedLoc>()) return "fused";
  if (loc.isa<UnknownLoc>()) return "unknown";
  return "?";
}

WalkSummary summarize(Location loc) {
  WalkSummary summary;
  loc->walk([&](Location nested) {
    // Recorded before the kind is tested, so the location that stops the walk is the last entry in
    // kinds.
    summary.kinds.push_back(kindName(nested));
    if (nested.getTypeID() != detail::TypeIDResolver<FileLineColRange>::id)
      return WalkResult::advance();
    FileLineColLoc flc = FileLineColLoc::cast(nested);
    summary.firstFileLineCol = flc.getFilename().str() + ":" + std::to_string(flc.getLine()) + ":" +
                               std::to_string(flc.getColumn());
    return WalkResult::interrupt();
  });
  return summary;
}

TEST(Location, WalkStopsAtTheFirstFileLineColumnLocation) {
  Location inner = FileLineColLoc::get("a.ir", 3, 7);
  Location later = FileLineColLoc::get("b.ir", 9, 1);
  Location fused = FusedLoc::get({UnknownLoc::get(), NameLoc::get("v", inner), later});

  // The walk visits a parent before its children, left to right, and the interrupt at a.ir:3:7
  // leaves b.ir unvisited, so no second "flc" appears.
  WalkSummary s = summarize(fused);
  EXPECT_EQ(s.kinds, (std::vector<std::string>{"fused", "unknown", "name", "flc"}));
  EXPECT_EQ(s.firstFileLineCol, "a.ir:3:7");

  // NameLoc::get("n") is given no child, yet the walk meets an unknown one beneath it, hence the
  // second "unknown".
  WalkSummary none = summarize(FusedLoc::get({UnknownLoc::get(), NameLoc::get("n")}));
  EXPECT_EQ(none.kinds, (std::vector<std::string>{"fused", "unknown", "name", "unknown"}));
  EXPECT_EQ(none.firstFileLineCol, "");

  EXPECT_EQ(summarize(Location()).kinds, std::vector<std::string>{"unknown"});
}

TEST(Location, FindsTheFirstFileLineColumnLocationIn) {
  Location inner = FileLineColLoc::get("a.ir", 3, 7);
  Location fused = FusedLoc::get(
      {UnknownLoc::get(), NameLoc::get("v", inner), FileLineColLoc::get("b.ir", 9, 1)});
  std::optional<FileLineColLoc> found = FileLineColLoc::findIn(fused);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->getFilename(), "a.ir");
  EXPECT_EQ(found->getLine(), 3u);
  EXPECT_EQ(found->getColumn(), 7u);
  EXPECT_EQ(FileLineColLoc::findIn(inner)->getLine(), 3u);
  EXPECT_FALSE(FileLineColLoc::findIn(FusedLoc::get({UnknownLoc::get(), NameLoc::get("n")})));
}

}  // namespace
