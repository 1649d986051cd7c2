#ifndef QUERY_LSP_QUERYFILE_H
#define QUERY_LSP_QUERYFILE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pelko/StringRef.h"

namespace tavro::query::lsp {

/// The commands a query file may hold, as the query shell runs them.
enum class CommandKind { Let, Match, Set, Source, Help, Quit, Unknown };

/// One command of a query file: its first line and the continuation lines that follow while a
/// parenthesis or a string literal is open. Offsets are bytes into the file's text.
struct Command {
  CommandKind kind = CommandKind::Unknown;
  size_t begin = 0;      // the command word's first byte
  size_t wordEnd = 0;    // just behind the command word
  size_t argsBegin = 0;  // the first non-blank byte behind the word (or `end`)
  size_t end = 0;        // just behind the last byte, before the final line end
  // The line ends inside the command that the expression tokenizer counts as new lines: all
  // but those inside string literals.
  std::vector<size_t> lineEnds;
};

/// The most lines one command may span, as in the shell: the command ends after this many.
constexpr unsigned kMaxCommandLines = 1000;

/// Splits the text of a query file into its commands, in order, as the shell reads them.
/// Blank lines and lines whose first non-blank byte is '#' stand between commands. A let or
/// match continues onto the next line while a parenthesis or a string literal is open at its
/// line end (a '#' outside a string starts a comment to the end of the line). Unlike the shell,
/// a line that starts with a command word and more text ends an open command: no valid
/// expression goes on that way, and a half-typed command then leaves the ones below it alone.
std::vector<Command> splitCommands(pelko::StringRef text);

/// The command named by `word`: let, match or m, set, source, help, quit or exit.
CommandKind commandKindOf(pelko::StringRef word);

/// The command words, in the order completion offers them.
const std::vector<pelko::StringRef>& commandWords();

/// The IR file that a first line of the form "# ir: PATH" names, blanks around PATH removed.
std::optional<std::string> irDirective(pelko::StringRef text);

/// Whether bytes are blanks within a line.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_QUERYFILE_H
