/*
 * Checks how a source manager turns line and column numbers into positions in a buffer and renders
 * diagnostics at them. The fixture's constructor registers one three-line buffer for each test and
 * keeps its id, which the tests pass to the lookups. A position found that way, or one made
 * outside that buffer, goes through render, and the text that comes back is compared whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "pelko/SourceMgr.h"
#include "pelko/raw_ostream.h"

namespace {

class SourceMgrTest : public testing::Test {
 protected:
  SourceMgrTest() { id = sm.AddNewSourceBuffer("first line\n\tsecond\r\nlast", "in.ir"); }

  std::string render(pelko::SMLoc loc, bool colors, bool kindLabel = true, bool location = true) {
    std::string out;
    pelko::raw_string_ostream os(out);
    os.enableColors(colors);
    sm.GetMessage(loc, pelko::SourceMgr::DK_Note, "msg").print("", os, true, kindLabel, location);
    return out;
  }

  pelko::SourceMgr sm;
  unsigned id;
};

TEST_F(SourceMgrTest, FindsLinesAndColumnsInsideTheBuffer) {
  EXPECT_EQ(*sm.FindLocForLineAndColumn(id, 1, 1).getPointer(), 'f');
  EXPECT_EQ(*sm.FindLocForLineAndColumn(id, 2, 2).getPointer(), 's');
  EXPECT_EQ(*sm.FindLocForLineAndColumn(id, 3, 4).getPointer(), 't');
  // The column just behind a line's last byte is its end; one further is outside.
  EXPECT_TRUE(sm.FindLocForLineAndColumn(id, 3, 5).isValid());
  struct Case {
    unsigned buffer, line, column;
  };
  const Case invalid[] = {{id, 0, 1}, {id, 1, 0}, {id, 4, 1},     {id, 1, 12},
                          {id, 3, 6}, {0, 1, 1},  {id + 1, 1, 1}, {id, ~0u, ~0u}};
  for (const Case& c : invalid) {
    SCOPED_TRACE(testing::Message() << c.buffer << ":" << c.line << ":" << c.column);
    EXPECT_FALSE(sm.FindLocForLineAndColumn(c.buffer, c.line, c.column).isValid());
  }
  // A line's text without its line end, whichever it has.
  EXPECT_EQ(sm.getLineText(id, 1), pelko::StringRef("first line"));
  EXPECT_EQ(sm.getLineText(id, 2), pelko::StringRef("\tsecond"));
  EXPECT_EQ(sm.getLineText(id, 3), pelko::StringRef("last"));
  EXPECT_FALSE(sm.getLineText(id, 0));
  EXPECT_FALSE(sm.getLineText(id, 4));
  EXPECT_FALSE(sm.getLineText(id + 1, 1));
}

TEST_F(SourceMgrTest, RendersANoteWithItsSourceLineAndCaret) {
  // Column 3 is the e of second: the caret line repeats the tab of column 1, then puts one space
  // for the s.
  pelko::SMLoc loc = sm.FindLocForLineAndColumn(id, 2, 3);
  EXPECT_EQ(render(loc, false), "in.ir:2:3: note: msg\n\tsecond\n\t ^\n");
  EXPECT_EQ(render(loc, false, /*kindLabel=*/false), "in.ir:2:3: msg\n\tsecond\n\t ^\n");
  EXPECT_EQ(render(loc, false, true, /*location=*/false), "note: msg\n");
  std::string printed;
  pelko::raw_string_ostream os(printed);
  sm.PrintMessage(os, sm.FindLocForLineAndColumn(id, 1, 7), pelko::SourceMgr::DK_Note,
                  "\"x\" binds here");
  EXPECT_EQ(printed, "in.ir:1:7: note: \"x\" binds here\nfirst line\n      ^\n");
}

TEST_F(SourceMgrTest, ColoursOnlyWhenTheStreamHasThemEnabled) {
  pelko::SMLoc loc = sm.FindLocForLineAndColumn(id, 3, 1);
  EXPECT_EQ(render(loc, false), "in.ir:3:1: note: msg\nlast\n^\n");
  EXPECT_EQ(render(loc, true),
            "\033[1min.ir:3:1: \033[1;36mnote: \033[1mmsg\n\033[0mlast\n\033[1;32m^\033[0m\n");
}

TEST_F(SourceMgrTest, AnInvalidPositionRendersOnlyTheMessage) {
  EXPECT_EQ(render(pelko::SMLoc(), false), "note: msg\n");
  const char outside[] = "elsewhere";
  EXPECT_EQ(render(pelko::SMLoc::getFromPointer(outside), false), "note: msg\n");
}

}  // namespace
