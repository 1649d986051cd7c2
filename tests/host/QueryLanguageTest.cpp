#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QueryLanguage.h"

namespace tavro::query::host {
namespace {

// Each command as "FIRST-LAST: TEXT", its text from its first word on, line ends as "\n".
std::string described(unsigned first, unsigned last, std::string text) {
  text.erase(0, text.find_first_not_of(" \t"));
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  return std::to_string(first) + "-" + std::to_string(last) + ": " + text;
}

// How the editor server splits a file: the whole text at once.
std::vector<std::string> splitWhole(const std::string& text) {
  std::vector<std::string> commands;
  for (const Command& command : splitCommands(text))
    commands.push_back(described(command.firstLine, command.lastLine,
                                 text.substr(command.begin, command.end - command.begin)));
  return commands;
}

// How the shell splits a script: line by line as they arrive, each without its line end and
// the carriage return before it, as its readers give them.
std::vector<std::string> splitLineByLine(const std::string& text) {
  size_t start = 0;
  auto nextLine = [&]() -> std::optional<std::string> {
    if (start >= text.size()) return std::nullopt;
    size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  CommandReader reader(nextLine);
  std::vector<std::string> commands;
  while (std::optional<ReadCommand> command = reader.next())
    commands.push_back(described(command->firstLine, command->lastLine, command->text));
  return commands;
}

TEST(QueryLanguageTest, BothHostsSplitEveryTextAlike) {
  std::string pastTheBound = "match anyOf(\n";
  for (unsigned i = 1; i < kMaxCommandLines; ++i) pastTheBound += "  isLeaf(),\n";
  const std::string boundCommand = pastTheBound.substr(0, pastTheBound.size() - 1);
  pastTheBound += "  isLeaf(),\n  isLeaf())\nm a\n";
  struct Case {
    std::string text;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"# comment\n\nlet a isLeaf()\n  m a\n", {"3-3: let a isLeaf()", "4-4: m a"}},
      {"match anyOf(isLeaf(),\n  # why (\n  hasName(\"x\"))\nm a",
       {"1-3: match anyOf(isLeaf(),\n  # why (\n  hasName(\"x\"))", "4-4: m a"}},
      {"match hasName(\"a\nb\")\nm a", {"1-2: match hasName(\"a\nb\")", "3-3: m a"}},
      // An escaped quote neither closes a string nor opens one; nor do quotes and parentheses
      // inside strings and comments count.
      {"match anyOf(hasName(\"say \\\"hi\\\"\"),\n  hasName(\"(\\\"\")) # (\nm a",
       {"1-2: match anyOf(hasName(\"say \\\"hi\\\"\"),\n  hasName(\"(\\\"\")) # (", "3-3: m a"}},
      {"match hasName('it''s')\nm a", {"1-1: match hasName('it''s')", "2-2: m a"}},
      // Blank lines go on, as a named value called like a command does.
      {"match anyOf(isLeaf(),\n\n m\n)\nm a", {"1-4: match anyOf(isLeaf(),\n\n m\n)", "5-5: m a"}},
      // A command word with more behind it ends a command that is still open.
      {"match hasName(\"x\"\nmatch isLeaf()\n",
       {"1-1: match hasName(\"x\"", "2-2: match isLeaf()"}},
      {"match anyOf(isLeaf(),\n  let b isLeaf()",
       {"1-1: match anyOf(isLeaf(),", "2-2: let b isLeaf()"}},
      {"match hasName(\"abc\r\nset output op\r\n",
       {"1-1: match hasName(\"abc", "2-2: set output op"}},
      // A stray ')' leaves nothing open for the lines below.
      {"match isLeaf()))\nmatch anyOf(isLeaf()),\n  )\nm a",
       {"1-1: match isLeaf()))", "2-2: match anyOf(isLeaf()),", "3-3: )", "4-4: m a"}},
      // Only a let or a match goes on.
      {"source (\nm a", {"1-1: source (", "2-2: m a"}},
      // An open command ends at the line bound; the lines behind it are commands again.
      {pastTheBound,
       {"1-1000: " + boundCommand, "1001-1001: isLeaf(),", "1002-1002: isLeaf())",
        "1003-1003: m a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(splitWhole(c.text), c.commands);
    EXPECT_EQ(splitLineByLine(c.text), c.commands);
  }
}

TEST(QueryLanguageTest, TheLineEndsOfACommandOutsideStringsAreKept) {
  std::string text = "m anyOf(\n hasName(\"a\nb\"),\n isLeaf())";
  std::vector<Command> commands = splitCommands(text);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].lineEnds, (std::vector<size_t>{8, 25}));
  EXPECT_EQ(commands[0].kind, CommandKind::Match);
  EXPECT_EQ(commands[0].argsBegin, 2u);
}

TEST(QueryLanguageTest, CommandsAreNamedByTheirTable) {
  EXPECT_EQ(commandKindOf("m"), CommandKind::Match);
  EXPECT_EQ(commandKindOf("exit"), CommandKind::Quit);
  EXPECT_EQ(commandKindOf("matches"), CommandKind::Unknown);
  EXPECT_EQ(commandWords(),
            (std::vector<pelko::StringRef>{"match", "m", "let", "set", "source", "load", "unload",
                                           "reload", "files", "help", "quit", "exit"}));
  EXPECT_EQ(commandList(),
            "match (or m), let, set, source, load, unload, reload, files, help and quit (or exit)");
}

}  // namespace
}  // namespace tavro::query::host
