#include <gtest/gtest.h>

#include <string>

#include "pelko/SafeEcho.h"
#include "pelko/SourceMgr.h"
#include "pelko/raw_ostream.h"

namespace {

using namespace std::string_literals;

// Counts the writes that reach it, to show that a line costs one system call, not one per byte.
class CountingStream : public pelko::raw_ostream {
 public:
  std::string text;
  int writes = 0;

 private:
  void writeImpl(const char* bytes, size_t count) override {
    ++writes;
    text.append(bytes, count);
  }
};

std::string escaped(const std::string& text) {
  std::string out;
  pelko::raw_string_ostream os(out);
  pelko::writeEscaped(os, text);
  return out;
}

std::string shown(const std::string& line, unsigned column, unsigned width) {
  std::string out;
  pelko::raw_string_ostream os(out);
  pelko::printLineWithCaret(os, line, column, width);
  return out;
}

TEST(SafeEchoTest, EscapesControlBytesAndInvalidUtf8AndKeepsTheRest) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"plain text, tab\tkept \\x41", "plain text, tab\tkept \\x41"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"nul \0 bell \a del \x7f line\nend"s, "nul \\x00 bell \\x07 del \\x7f line\\x0aend"},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      // C1 controls, a stray continuation, a truncated sequence, an overlong form, a surrogate,
      // a code point above U+10FFFF and bytes that never start a sequence.
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"\x80"
       "a\xc3",
       "\\x80a\\xc3"},
      {"\xe2\x82"
       "x",
       "\\xe2\\x82x"},
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80 \xff\xfe", "\\xf4\\x90\\x80\\x80 \\xff\\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(escaped(c.text), c.expected);
  }
}

TEST(SafeEchoTest, PutsTheCaretUnderItsByteInTheShownLine) {
  struct Case {
    std::string line;
    unsigned column, width;
    std::string expected;
  };
  const Case cases[] = {
      {"hello", 1, 160, "hello\n^\n"},
      {"hello", 5, 160, "hello\n    ^\n"},
      // The end of the line, and columns past it or before the first.
      {"hello", 6, 160, "hello\n     ^\n"},
      {"hello", 99, 160, "hello\n     ^\n"},
      {"hello", 0, 160, "hello\n^\n"},
      {"", 1, 160, "\n^\n"},
      // An escape is four columns wide, a UTF-8 character one; tabs are repeated.
      {"a\x1b"
       "b",
       3, 160, "a\\x1bb\n     ^\n"},
      {"\xc3\xa9t\xc3\xa9", 4, 160, "\xc3\xa9t\xc3\xa9\n  ^\n"},
      {"\tx\ty", 4, 160, "\tx\ty\n\t \t^\n"},
      // A column inside a character points at the whole character; continuation bytes with no
      // character to belong to are escaped one by one.
      {"a\xe2\x82\xac"
       "b",
       3, 160,
       "a\xe2\x82\xac"
       "b\n ^\n"},
      {"0123\xe2\x82\xac"
       "456789",
       6, 7, "...\xe2\x82\xac...\n   ^\n"},
      {"\x80\x80\x80\x80\x80"
       "a",
       5, 160, "\\x80\\x80\\x80\\x80\\x80a\n                ^\n"},
      // Exactly as wide as allowed, the caret's column behind the end included: shown whole.
      {"0123456789", 10, 10, "0123456789\n         ^\n"},
      {"012345678", 10, 10, "012345678\n         ^\n"},
      {"0123456789", 11, 10, "...789\n      ^\n"},
      {"\t12345678", 10, 10, "\t12345678\n\t        ^\n"},
      // Wider: a window around the caret, with a mark on each side that lost text.
      {"0123456789abcdefghij", 11, 10, "...89ab...\n     ^\n"},
      {"0123456789abcdefghij", 1, 10, "0123...\n^\n"},
      {"0123456789abcdefghij", 21, 10, "...hij\n      ^\n"},
      {"0123456789abcdefghij", 20, 10, "...ghij\n      ^\n"},
      // Escapes fill the window four columns at a time.
      {"abcdef\x1b\x1b\x1bghijkl", 8, 14, "...\\x1b\\x1b...\n       ^\n"},
      // A window smaller than the marks still shows the caret's byte.
      {"0123456789", 5, 2, "...4...\n   ^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << " at " << c.column << " in " << c.width);
    EXPECT_EQ(shown(c.line, c.column, c.width), c.expected);
  }
}

TEST(SafeEchoTest, ShowsTheStartOfATextAsTheLineAboveTheCaret) {
  const std::string line = "0123456789abcdefghij";
  std::string cut;
  pelko::appendShownStart(cut, line, 10);
  EXPECT_EQ(cut, "0123...");
  EXPECT_EQ(shown(line, 1, 10), cut + "\n^\n");
  std::string whole;
  pelko::appendShownStart(whole, "\x1b\xc3\xa9t", 10);
  EXPECT_EQ(whole, "\\x1b\xc3\xa9t");
  // Only the window is read, however long the text.
  std::string huge(1 << 24, 'x'), start;
  pelko::appendShownStart(start, huge);
  EXPECT_EQ(start, std::string(154, 'x') + "...");
}

TEST(SafeEchoTest, AVeryLongLineCostsOnlyItsWindow) {
  std::string line(1 << 20, 'a');
  line[500000] = 'X';
  std::string expected = "..." + std::string(77, 'a') + "X" + std::string(76, 'a') + "...\n" +
                         std::string(80, ' ') + "^\n";
  EXPECT_EQ(shown(line, 500001, pelko::kShownLineWidth), expected);
  EXPECT_EQ(shown(line, 1 << 20, 8), "...aa\n    ^\n");
}

TEST(SafeEchoTest, AnExcerptShowsWhatTheWholeLineShows) {
  // Multi-byte characters and escapes on both sides, so that the excerpt's edges cut
  // sequences and the window's width in bytes varies.
  std::string line;
  for (int i = 0; i < 400; ++i) line += i % 3 == 0 ? "\xe2\x82\xac" : i % 3 == 1 ? "\x1b" : "z";
  for (unsigned width : {8u, 40u}) {
    for (unsigned column = 1; column <= line.size() + 1; column += 37) {
      SCOPED_TRACE(testing::Message() << column << " in " << width);
      pelko::LineExcerpt excerpt = pelko::excerptForCaret(line, column, width);
      EXPECT_LT(excerpt.text.size(), 10u * width);
      EXPECT_EQ(shown(excerpt.text.str(), excerpt.column, width), shown(line, column, width));
    }
  }
}

TEST(SafeEchoTest, ALineAndADiagnosticAreEachOneWrite) {
  CountingStream line;
  pelko::printLineWithCaret(line, "some \x1b text", 7);
  EXPECT_EQ(line.writes, 1);
  EXPECT_EQ(line.text, "some \\x1b text\n         ^\n");

  pelko::SourceMgr sm;
  unsigned id = sm.AddNewSourceBuffer("first\nop \x1b[2J here\n", "in\x07.ir");
  CountingStream note;
  note.enableColors(true);
  sm.PrintMessage(note, sm.FindLocForLineAndColumn(id, 2, 9), pelko::SourceMgr::DK_Note,
                  "\"\x1b]0;x\" binds here");
  EXPECT_EQ(note.writes, 1);
  EXPECT_EQ(note.text,
            "\033[1min\\x07.ir:2:9: \033[1;36mnote: \033[1m\"\\x1b]0;x\" binds here\n\033[0m"
            "op \\x1b[2J here\n\033[1;32m           ^\033[0m\n");
}

TEST(SafeEchoTest, ADiagnosticOnAVeryLongLineKeepsAndShowsItsWindow) {
  pelko::SourceMgr sm;
  std::string text = "short\n" + std::string(1 << 20, 'b') + "\n";
  unsigned id = sm.AddNewSourceBuffer(text, "long.ir");
  std::string out;
  pelko::raw_string_ostream os(out);
  sm.GetMessage(sm.FindLocForLineAndColumn(id, 2, 1000), pelko::SourceMgr::DK_Error, "bad")
      .print("", os);
  EXPECT_EQ(out, "long.ir:2:1000: error: bad\n..." + std::string(154, 'b') + "...\n" +
                     std::string(80, ' ') + "^\n");
}

}  // namespace
