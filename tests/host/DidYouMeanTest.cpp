// The nearest known names that a host offers after an unknown one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DidYouMean.h"

namespace tavro::query::host {
namespace {

using matcher::Diagnostics;
using matcher::ErrorType;

TEST(DidYouMeanTest, OffersTheNearestNamesWithinADistanceThatGrowsWithTheName) {
  const std::vector<pelko::StringRef> known = {
      "attrIs", "hasName", "hasNameMatching", "isLeaf", "leaf", "loop", "looq", "hasAttr"};
  struct Case {
    const char* unknown;
    std::vector<std::string> nearest;
  };
  const Case cases[] = {
      {"attrIz", {"attrIs"}},
      {"hasNam", {"hasName"}},
      {"HASNAME", {"hasName"}},  // case alone costs nothing
      {"hsaName", {"hasName"}},  // two neighbours swapped cost one
      {"hasNameMatchnig", {"hasNameMatching"}},
      {"lop", {"loop"}},
      {"looz", {"loop", "looq"}},  // ties, in the order known
      {"lp", {}},                  // two edits on a short name is too many
      {"isLeafy", {"isLeaf"}},
      {"frobnicate", {}},
      {"", {}},
      {"x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unknown);
    EXPECT_EQ(nearestNames(c.unknown, known), c.nearest);
  }
  // A name too long to be a typo gets nothing, and costs nothing to look at.
  EXPECT_EQ(nearestNames(std::string(kMaxSuggestedNameLength + 1, 'a'), {"a"}),
            std::vector<std::string>{});
}

TEST(DidYouMeanTest, NotesUnknownMatchersAndValuesOnly) {
  matcher::NamedValueMap values;
  values.insertOrAssign("loads", matcher::VariantValue(1));
  values.insertOrAssign("lead", matcher::VariantValue(2));
  values.insertOrAssign("leak", matcher::VariantValue(3));
  auto note = [&](ErrorType type, std::string name) {
    Diagnostics::ErrorContent::Message message;
    message.type = type;
    message.args = {name};
    return didYouMean(message, &values);
  };
  EXPECT_EQ(note(ErrorType::MatcherNotFound, "attrIz"), "did you mean 'attrIs'?");
  // A matcher call is never a value's name; a value may be a matcher's name without its call.
  EXPECT_EQ(note(ErrorType::MatcherNotFound, "loadz"), "");
  EXPECT_EQ(note(ErrorType::ValueNotFound, "loadz"), "did you mean 'loads'?");
  EXPECT_EQ(note(ErrorType::ValueNotFound, "laed"), "did you mean 'lead'?");
  EXPECT_EQ(note(ErrorType::ValueNotFound, "isLeaff"), "did you mean 'isLeaf'?");
  EXPECT_EQ(note(ErrorType::ValueNotFound, "leax"), "did you mean 'lead' or 'leak'?");
  EXPECT_EQ(note(ErrorType::WrongArgumentCount, "attrIz"), "");
}

}  // namespace
}  // namespace tavro::query::host
