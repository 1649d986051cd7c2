#include <gtest/gtest.h>

#include <string>

#include "LineIndex.h"

namespace tavro::query::lsp {
namespace {

TEST(LineIndexTest, ColumnsCountUtf16UnitsAndBackAgain) {
  // "a", then U+00E9 (2 bytes), U+20AC (3 bytes), U+1F600 (4 bytes, a surrogate pair), "b".
  std::string line =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
      "b";
  LineIndex index(line);
  struct Case {
    size_t byte;
    uint32_t character;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {3, 2}, {6, 3}, {10, 5}, {11, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(index.position(c.byte).character, c.character);
    EXPECT_EQ(index.offset({0, c.character}), c.byte);
  }
  // Inside the surrogate pair: the start of its character.
  EXPECT_EQ(index.offset({0, 4}), 6u);
}

TEST(LineIndexTest, BytesOfNoWellFormedSequenceCountOneUnitEach) {
  struct Case {
    std::string text;
    uint32_t units;
  };
  const Case cases[] = {
      {"\xFF", 1},
      {"\xC3", 1},
      {"\xC0\x80", 2},          // overlong
      {"\xED\xA0\x80", 3},      // a surrogate written in UTF-8
      {"\xF4\x90\x80\x80", 4},  // past U+10FFFF
      {"\xE2\x82", 2},          // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf16Length(c.text), c.units);
  }
}

TEST(LineIndexTest, LinesEndAtNewlinesAndPositionsPastTheEndFallBack) {
  std::string text = "ab\r\ncd\n\nlast";
  LineIndex index(text);
  ASSERT_EQ(index.lineCount(), 4u);
  EXPECT_EQ(index.lineText(0).str(), "ab");
  EXPECT_EQ(index.lineText(2).str(), "");
  EXPECT_EQ(index.lineText(3).str(), "last");
  // The "\r" belongs to the line end: it maps to the end of its line.
  EXPECT_EQ(index.position(2).line, 0u);
  EXPECT_EQ(index.position(2).character, 2u);
  EXPECT_EQ(index.position(5).line, 1u);
  EXPECT_EQ(index.offset({1, 99}), 6u);
  EXPECT_EQ(index.offset({3, 4}), 12u);
  EXPECT_FALSE(index.offset({4, 0}));
  EXPECT_EQ(index.position(text.size()).line, 3u);
}

}  // namespace
}  // namespace tavro::query::lsp
