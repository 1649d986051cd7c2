#ifndef QUERY_SHELL_LINEEDITOR_H
#define QUERY_SHELL_LINEEDITOR_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelko/StringRef.h"
#include "query/matcher/RegistryManager.h"

namespace tavro::query::shell {

/// What a Tab press does with a list of candidates: insert the longest common beginning of
/// their insert texts, and show the display texts, ordered by insert text, when more than one
/// candidate is left to choose from.
struct CompletionPlan {
  std::string insert;
  std::vector<std::string> shown;
};
CompletionPlan planCompletion(const std::vector<matcher::MatcherCompletion>& candidates);

/// Reads lines from a file descriptor with `read`, so that a failure to read is told apart
/// from the end of the input, and Ctrl-C (see Interrupt.h) ends a wait for the next line.
class FdLineReader {
 public:
  /// The longest line it reads; a longer one is a read error.
  static constexpr size_t kMaxLineSize = 16 << 20;

  explicit FdLineReader(int fd) : fd_(fd) {}
  /// The next line without its line end (nor a carriage return before it), or nothing at the
  /// end of the input, after a read error, or when Ctrl-C was pressed during the wait.
  std::optional<std::string> next();
  /// Why reading failed ("Is a directory"), or empty while it has not.
  const std::string& error() const { return error_; }

 private:
  bool fill();
  int fd_;
  std::string buffer_;
  size_t start_ = 0;
  bool ended_ = false;
  std::string error_;
};

/// Reads command lines from the terminal. Built with line editing, it gives emacs-style
/// editing, a history that persists across sessions, and Tab completion through `Completer`:
/// Tab inserts what all candidates agree on and lists them when there are several. Built
/// without it, it prints the prompt and reads plain lines from standard input.
class LineEditor {
 public:
  /// The candidates for the cursor at a byte offset of the line typed so far.
  using Completer =
      std::function<std::vector<matcher::MatcherCompletion>(pelko::StringRef line, size_t cursor)>;

  /// The most lines the history keeps, in memory and in its file.
  static constexpr int kHistorySize = 1000;

  /// Keeps the history in `historyFile` (none when empty), reading it now and writing it after
  /// each line.
  LineEditor(const char* programName, Completer completer, std::string historyFile);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  /// The next line after `prompt`, without its line end; nothing at the end of the input or
  /// when Ctrl-C was pressed (Interrupt.h tells which), or after a read error.
  std::optional<std::string> readLine(const char* prompt);

  /// Adds a whole command, whose lines were read one by one, to the history as one line.
  void remember(const std::string& command);

  /// Whether this build edits lines (and so completes them).
  static bool editsLines();

  /// Where the history of the user's sessions lives: `$XDG_STATE_HOME/query-shell/history`,
  /// else `$HOME/.local/state/query-shell/history`; empty when neither is set. Makes the
  /// folders as needed.
  static std::string historyFile();

  /// The folder `$VARIABLE` names when it is absolute (a relative one would move with the
  /// working folder), else `$HOME/underHome`; nothing when neither is usable.
  static std::optional<std::string> userFolder(const char* variable, const char* underHome);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_LINEEDITOR_H
