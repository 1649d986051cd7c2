#ifndef TOOLS_HOST_QUERYLANGUAGE_H
#define TOOLS_HOST_QUERYLANGUAGE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/FunctionRef.h"
#include "pelko/StringRef.h"

namespace tavro::query::host {

/// The language of query files (`*.tq`) and of what a user types at the shell: the commands,
/// how a text splits into them, when a command goes on over lines, and the limits (the names a
/// `let` may define are NamedValues.h's). The shell runs it and the editor server checks it;
/// both take every rule from here, so that they never read a file differently.
///
/// A text is a sequence of lines. A line that is blank, or whose first non-blank byte is '#',
/// stands between commands. Any other line starts a command whose first word names it. A
/// `match` or a `let` goes on onto the next line while a parenthesis or a string literal is
/// open at its line end (a '#' outside a string starts a comment to the line end; a ')' with
/// nothing open is left to the parser), unless
///   - the next line starts with a command word and has more text behind it (`match ...`,
///     `let x ...`): no expression goes on that way, so that line starts a command of its own
///     and a half-typed command leaves the commands below it alone; or
///   - the command already spans `kMaxCommandLines` lines.
/// Either way the open command ends where it stands, and the parser reports what is open.

/// The commands.
enum class CommandKind {
  Match,
  Let,
  Set,
  Source,
  Load,
  Unload,
  Reload,
  Files,
  Help,
  Quit,
  Unknown
};

/// What a command takes after its word.
enum class CommandArguments {
  Expression,         // match EXPR
  NameAndExpression,  // let NAME EXPR
  Setting,            // set [SETTING VALUE]
  File,               // source FILE, load FILE
  Topic,              // help [TOPIC]
  Nothing,            // quit
};

/// One row of the command table.
struct CommandSpec {
  CommandKind kind;
  pelko::StringRef name;   // "match"
  pelko::StringRef alias;  // "m", or empty
  CommandArguments arguments;
  pelko::StringRef usage;  // what it takes, as messages show it: "match EXPR"
  // The rows that `help` lists for it, each line ending in '\n', the usage in the first 23
  // columns and the description behind it.
  pelko::StringRef help;
};

/// The commands in the order `help` lists them.
pelko::ArrayRef<CommandSpec> commandSpecs();
/// The row whose name or alias is `word`, or null.
const CommandSpec* findCommand(pelko::StringRef word);
/// The command named by `word`: Unknown when no row has that name or alias.
CommandKind commandKindOf(pelko::StringRef word);
/// Every name and alias, in the order completion offers them.
const std::vector<pelko::StringRef>& commandWords();
/// The commands for a message: "match (or m), let, ..., help and quit (or exit)".
std::string commandList();
/// Whether the command goes on over lines while something is open: `match` and `let`.
bool takesExpression(CommandKind kind);

/// Whether bytes are blanks within a line.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
/// Where the blanks from `from` end, and where the word from `from` ends (at a blank or a line
/// end): how the first word of a command and the words behind it are found.
size_t skipBlanks(pelko::StringRef text, size_t from);
size_t skipWord(pelko::StringRef text, size_t from);
/// Whether `line` holds nothing but blanks, or blanks and a comment.
bool isBlankOrComment(pelko::StringRef line);

/// What a host adds to the library's "Unexpected end of code." when text follows a complete
/// expression (`ErrorType::TrailingTokens`), whose message stays as it is: the text found
/// there, its first 40 bytes when longer, e.g. "found ')' after a complete expression".
std::string trailingTextNote(pelko::StringRef found);

/// The most lines one command may span.
constexpr unsigned kMaxCommandLines = 1000;
/// How deeply `source` may nest: a file that sources itself stops here.
constexpr unsigned kMaxSourceDepth = 16;
/// The most files that `source` commands read for one command of a session (a line, or a
/// whole -f script) or one analysis of a query file, nested ones included: a file that sources
/// itself several times over would otherwise read a number of files exponential in the depth.
/// Past either bound on sourcing, the whole command or analysis stops.
constexpr unsigned kMaxSourcedFiles = 64;
/// The messages for a `source` past the two bounds above.
std::string sourceTooDeepMessage();
std::string tooManySourcedFilesMessage();

/// What is open at the end of the lines of a command seen so far, and whether the next line
/// goes on with it.
class OpenCommand {
 public:
  /// A command that starts with `firstLine` (without its line end).
  explicit OpenCommand(pelko::StringRef firstLine);

  /// Whether the command still wants lines: it takes an expression, a parenthesis or a
  /// string is open, and it is within the line bound. A terminal then prompts for more.
  bool wantsMore() const;
  /// Whether `line` is the command's next line: it wants more and `line` does not start a
  /// command of its own.
  bool goesOnWith(pelko::StringRef line) const;
  /// Takes `line` as the command's next line.
  void add(pelko::StringRef line);

  CommandKind kind() const { return kind_; }
  /// The lines taken, the first included.
  unsigned lines() const { return lines_; }
  /// Whether the last line taken ended inside a string literal, which then holds its line end.
  bool insideString() const { return quote_ != 0; }

 private:
  void scan(pelko::StringRef line);

  CommandKind kind_;
  unsigned lines_ = 1;
  unsigned depth_ = 0;  // open parentheses
  char quote_ = 0;      // the quote of an open string literal, or 0
};

/// One command of a text. Offsets are bytes into the text, lines count from 1.
struct Command {
  CommandKind kind = CommandKind::Unknown;
  size_t begin = 0;      // the command word's first byte
  size_t wordEnd = 0;    // just behind the command word
  size_t argsBegin = 0;  // the first non-blank byte behind the word (or `end`)
  size_t end = 0;        // just behind the last byte, before the final line end and a '\r'
  unsigned firstLine = 0;
  unsigned lastLine = 0;
  // The line ends inside the command that the expression tokenizer counts as new lines: all
  // but those inside string literals.
  std::vector<size_t> lineEnds;
};

/// Splits `text` into its commands, in order.
std::vector<Command> splitCommands(pelko::StringRef text);

/// A command read from lines that arrive one at a time: its lines joined by '\n', and where
/// they stand.
struct ReadCommand {
  std::string text;
  unsigned firstLine = 0;
  unsigned lastLine = 0;
};

/// Reads the commands of a script from its lines as they arrive, by the same rules as
/// `splitCommands`: a line that ends an open command is kept and starts the next one.
class CommandReader {
 public:
  /// The next line without its line end, or nothing at the end.
  using LineSource = pelko::function_ref<std::optional<std::string>()>;

  explicit CommandReader(LineSource nextLine) : nextLine_(nextLine) {}
  /// The next command, skipping the lines between commands; nothing at the end of the lines.
  std::optional<ReadCommand> next();

 private:
  std::optional<std::string> takeLine();

  LineSource nextLine_;
  std::optional<std::string> kept_;  // a line read ahead that starts the next command
  unsigned lineNumber_ = 0;
};

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_QUERYLANGUAGE_H
