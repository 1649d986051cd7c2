/*
 * Checks that a twine joins text and numbers into the right string, that a string stream appends
 * to its target, and that interleave calls its separator between neighbours and nowhere else.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pelko/STLExtras.h"
#include "pelko/Twine.h"
#include "pelko/raw_ostream.h"

namespace {

TEST(Twine, RendersEveryKindOfPiece) {
  std::string text = "std";
  // A length of 3 covers ref alone; rendering up to the zero byte would add -and-more.
  pelko::StringRef ref("ref-and-more", 3);
  EXPECT_EQ(pelko::Twine().str(), "");
  EXPECT_EQ(pelko::Twine(static_cast<const char*>(nullptr)).str(), "");
  EXPECT_EQ(("c" + pelko::Twine(text) + ref + pelko::Twine(42u) + "/" + pelko::Twine(-7)).str(),
            "cstdref42/-7");
  EXPECT_EQ(pelko::Twine(18446744073709551615ULL).str(), "18446744073709551615");
  // The magnitude of LLONG_MIN does not fit a long long, so negating it first would overflow.
  EXPECT_EQ(pelko::Twine(LLONG_MIN).str(), "-9223372036854775808");
}

TEST(RawStringOstream, AppendsToTheTargetString) {
  std::string out = "> ";
  {
    pelko::raw_string_ostream os(out);
    os << "a" << 'b' << std::string("c") << 0u << 12345ul;
    os << "   |";
    os.changeColor(pelko::raw_ostream::Colors::Red).resetColor();  // colours are off
  }
  EXPECT_EQ(out, "> abc012345   |");
}

TEST(Interleave, CallsBetweenOnlyBetweenNeighbours) {
  std::string out;
  std::vector<int> none, one{1}, three{1, 2, 3};
  for (const auto* items : {&none, &one, &three}) {
    pelko::interleave(
        *items, [&](int i) { out += std::to_string(i); }, [&] { out += ","; });
    out += ";";
  }
  EXPECT_EQ(out, ";1;1,2,3;");
}

}  // namespace
