#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QueryFile.h"

namespace tavro::query::lsp {
namespace {

// The text of each command.
std::vector<std::string> commandTexts(const std::string& text) {
  std::vector<std::string> texts;
  for (const Command& command : splitCommands(text))
    texts.push_back(text.substr(command.begin, command.end - command.begin));
  return texts;
}

TEST(QueryFileTest, CommandsContinueWhileAParenthesisOrAStringIsOpen) {
  struct Case {
    std::string text;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"# comment\n\nlet a isLeaf()\n  m a\n", {"let a isLeaf()", "m a"}},
      {"match anyOf(isLeaf(),\n  # why\n  hasName(\"x\"))\nm a",
       {"match anyOf(isLeaf(),\n  # why\n  hasName(\"x\"))", "m a"}},
      {"match hasName(\"a\nb\")\nm a", {"match hasName(\"a\nb\")", "m a"}},
      // Quotes and parentheses inside strings, comments and escapes do not count.
      {"match hasName(\"(\\\"\") # (\nm a", {"match hasName(\"(\\\"\") # (", "m a"}},
      {"match hasName('it''s')\nm a", {"match hasName('it''s')", "m a"}},
      // Blank lines go on, as a named value called like a command does; a command word with
      // more behind it ends a command that is still open.
      {"match anyOf(isLeaf(),\n\n m\n)", {"match anyOf(isLeaf(),\n\n m\n)"}},
      {"match anyOf(isLeaf(),\nlet b isLeaf()", {"match anyOf(isLeaf(),", "let b isLeaf()"}},
      {"match hasName(\"abc\r\nset output op\r\n", {"match hasName(\"abc", "set output op"}},
      // Only a let or a match goes on.
      {"source (\nm a", {"source (", "m a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(commandTexts(c.text), c.commands);
  }
}

TEST(QueryFileTest, TheLineEndsOfACommandOutsideStringsAreKept) {
  std::string text = "m anyOf(\n hasName(\"a\nb\"),\n isLeaf())";
  std::vector<Command> commands = splitCommands(text);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].lineEnds, (std::vector<size_t>{8, 25}));
  EXPECT_EQ(commands[0].kind, CommandKind::Match);
  EXPECT_EQ(commands[0].argsBegin, 2u);
}

TEST(QueryFileTest, TheIRFileIsNamedOnTheFirstLine) {
  EXPECT_EQ(irDirective("# ir: examples/loops.ir  \nm isLeaf()"), "examples/loops.ir");
  EXPECT_EQ(irDirective("#ir:a.ir"), "a.ir");
  EXPECT_FALSE(irDirective("# ir:   \n"));
  EXPECT_FALSE(irDirective("m isLeaf()\n# ir: a.ir"));
  EXPECT_FALSE(irDirective("# irx: a.ir"));
}

}  // namespace
}  // namespace tavro::query::lsp
