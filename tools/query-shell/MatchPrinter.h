#ifndef QUERY_SHELL_MATCHPRINTER_H
#define QUERY_SHELL_MATCHPRINTER_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/MatchFinder.h"
#include "tavro/query/QuerySession.h"

namespace tavro::query::shell {

/// How `match` shows each match.
enum class OutputMode {
  Location,  // a note with the source line and a caret; one per bound operation too
  Op,        // one line per match: its position and the operation's line as the printer writes it
  Tree,      // the position, then the operation and everything nested in it
  Count,     // only the count line
  Json,      // one JSON object per match, then one with the totals
};

/// The mode called `name` ("location", "op", "tree", "count", "json"), or nothing.
std::optional<OutputMode> outputModeNamed(pelko::StringRef name);
/// The name of `mode`.
const char* outputModeName(OutputMode mode);
/// The names of every mode, indexed by the mode.
pelko::ArrayRef<const char*> outputModeNames();
/// The names of every mode, for messages: "location, op, tree, count or json".
extern const char kOutputModeNames[];

/// Writes the matches of one `match` command to a stream in one of the output modes. Names,
/// lines and paths that came from the file are written escaped.
class MatchPrinter {
 public:
  /// `session` holds the text the matched operations were read from. `file`, when not empty,
  /// is the loaded file they are in, named before the count lines ("FILE: 2 matches.") and in
  /// the JSON totals: a session of several files gives it.
  MatchPrinter(tavro::query::QuerySession& session, pelko::raw_ostream& out, OutputMode mode,
               pelko::StringRef file = {})
      : session_(session), out_(out), mode_(mode), file_(file) {}

  /// Puts `matches` in source order and writes the first `maxMatches` of them (0: all), each
  /// with the operations bound under `binding` (none when it is empty), then the count. False
  /// when Ctrl-C stopped the writing before the count.
  bool printMatches(std::vector<matcher::MatchFinder::MatchResult>& matches, size_t maxMatches,
                    const std::string& binding);

 private:
  void printAsJson(const matcher::MatchFinder::MatchResult& match, const std::string& binding);
  void printAsText(const matcher::MatchFinder::MatchResult& match, const std::string& binding);
  void writeCount(size_t count, const char* one, const char* many);

  tavro::query::QuerySession& session_;
  pelko::raw_ostream& out_;
  OutputMode mode_;
  pelko::StringRef file_;
};

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_MATCHPRINTER_H
