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

/// Reads command lines from the terminal. Built with line editing, it gives emacs-style
/// editing, a history of the session's lines, and Tab completion through `Completer`: Tab
/// inserts what all candidates agree on and lists them when there are several. Built without
/// it, it prints the prompt and reads plain lines from standard input.
class LineEditor {
 public:
  /// The candidates for the cursor at a byte offset of the line typed so far.
  using Completer =
      std::function<std::vector<matcher::MatcherCompletion>(pelko::StringRef line, size_t cursor)>;

  LineEditor(const char* programName, const char* prompt, Completer completer);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  /// The next line without its line end, or nothing at the end of the input.
  std::optional<std::string> readLine();

  /// Whether this build edits lines (and so completes them).
  static bool editsLines();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_LINEEDITOR_H
