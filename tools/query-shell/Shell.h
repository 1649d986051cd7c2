#ifndef QUERY_SHELL_SHELL_H
#define QUERY_SHELL_SHELL_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "IRFiles.h"
#include "MatchPrinter.h"
#include "NamedValues.h"
#include "pelko/FunctionRef.h"
#include "pelko/StringRef.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Registry.h"
#include "query/matcher/RegistryManager.h"
#include "tavro/Operation.h"
#include "tavro/query/QuerySession.h"

namespace tavro::query::shell {

/// The thread count `text` names, from 1 to `QueryShell::kMaxThreads`, or none.
std::optional<unsigned> threadCountNamed(pelko::StringRef text);
/// What `set threads` and `--threads` take, for their messages.
extern const char kThreadCounts[];

/// The commands of the query shell over the IR files it has loaded:
///
///   match EXPR (or m EXPR)   print every operation that EXPR matches, file by file in load
///                            order and in source order within each, then a count line (one
///                            per file, naming it, when several are loaded)
///   let NAME EXPR            keep the value of EXPR under NAME for later expressions
///   set output MODE | max-matches N | threads N | timing on|off, or set alone to show the
///   settings
///   source FILE              run the commands in FILE
///   load FILE, unload FILE   read one more IR file, or drop one
///   reload                   read again the files that changed; lets stay
///   files                    list the files with their operation counts
///   help [MATCHER]           list the commands and matchers, or describe one matcher
///   quit, exit               leave
///
/// A script splits into commands by the rules of the query-file language (QueryLanguage.h):
/// blank lines and lines starting with '#' do nothing, and a match or let whose text leaves a
/// parenthesis or a string open goes on on the next line, unless that line starts a command
/// of its own. Matches go to `out`; errors and
/// timings go to `errors`, an expression's diagnostics with the line they point at and a
/// caret under the column. Text that came from the user or a file is echoed escaped. `out` is
/// flushed before anything is written to `errors` and after each command, so the two read in
/// order on one terminal.
class QueryShell {
 public:
  /// OutOfMemory: the command ran out of memory, said so and was dropped; a script stops there,
  /// while a session at a terminal goes on with what it had before the command.
  enum class Status { Done, Failed, Interrupted, Quit, OutOfMemory };
  /// The next line of a script without its line end, or nothing at its end.
  using LineSource = pelko::function_ref<std::optional<std::string>()>;

  /// A session with no IR file loaded yet.
  QueryShell(pelko::raw_ostream& out, pelko::raw_ostream& errors);

  /// Loads the IR file at `path` ("-": standard input), as `load` does; false, with the error
  /// written, when it cannot, for want of memory too.
  bool load(const std::string& path);
  /// Loads the IR files at `paths` as `load` does, in that order, reading as many at once as
  /// the threads setting allows; false when any did not load.
  bool loadAll(const std::vector<std::string>& paths);

  /// Runs one command; its text may span several lines.
  Status run(pelko::StringRef command);

  /// Runs the commands of the script `name` until its end, a `quit` or Ctrl-C, joining the
  /// lines of a command that goes on. Errors start with "name:LINE:" of their command, or with
  /// nothing for an unnamed script. Failed when a command failed and the script went on.
  Status runScript(pelko::StringRef name, LineSource nextLine);

  /// Runs the script in the file at `path`, as `source` does; the `source` commands it holds
  /// read at most `host::kMaxSourcedFiles` files in all.
  Status runFile(const std::string& path);

  /// Whether any command of the session has failed or been interrupted.
  bool anyFailed() const { return anyFailed_; }

  void setOutputMode(OutputMode mode) { outputMode_ = mode; }

  /// The most threads a match may run on (`set threads`, `--threads`).
  static constexpr unsigned kMaxThreads = 256;
  /// The threads a match runs on unless set: the cores the calling thread may run on (all the
  /// machine's unless its affinity holds it to fewer), within 1 to kMaxThreads.
  static unsigned defaultThreads();
  /// `threads` from 1 to kMaxThreads.
  void setThreads(unsigned threads) { threads_ = threads; }

  /// The candidates for the cursor at byte `cursor` of `line`: the command names while the
  /// first word is typed, else what fits the cursor in the expression.
  std::vector<matcher::MatcherCompletion> complete(pelko::StringRef line, size_t cursor) const;

 private:
  struct Command;
  Status dispatch(const Command& command);
  Status runMatch(const Command& command);
  Status runLet(const Command& command);
  Status runSet(const Command& command);
  Status runSource(const Command& command);
  Status sourceFile(const std::string& path);
  Status runFileCommand(const Command& command);
  Status reloadFiles();
  void writeFileLine(const char* what, const IRFiles::File& file);
  void startCommandOfSession();
  Status stopSourcing(const std::string& message);
  Status outOfMemory(const std::string& doing);
  bool loadFile(const std::string& path);
  Status printHelp(const Command& command);
  Status fail(const std::string& message);
  Status interrupted();
  Status interruptedMatch(pelko::StringRef query, pelko::StringRef file);
  void writeJsonErrors(pelko::StringRef query, const matcher::internal::Diagnostics& diagnostics);
  void writeErrorStart(unsigned line, unsigned column);
  void reportExpressionErrors(const Command& command,
                              const matcher::internal::Diagnostics& diagnostics);
  void writeTrailingNote(pelko::StringRef text, const matcher::internal::SourceRange& range);
  // "note: TEXT", on a line of its own under an error.
  void writeNote(const std::string& text);

  IRFiles files_;
  pelko::raw_ostream& out_;
  pelko::raw_ostream& errors_;
  matcher::Registry registry_;
  host::NamedValues namedValues_;

  OutputMode outputMode_ = OutputMode::Location;
  size_t maxMatches_ = 0;  // 0: no limit
  bool timing_ = false;
  unsigned threads_ = defaultThreads();

  // The script whose command runs now, for "name:LINE:" at the start of errors; empty
  // otherwise.
  std::string scriptName_;
  unsigned scriptLine_ = 0;
  unsigned sourceDepth_ = 0;
  // The files that `source` has read for the command of the session that runs now (a -f script
  // or a line), and whether a bound on them stopped it.
  unsigned sourcedFiles_ = 0;
  bool sourcingStopped_ = false;
  bool anyFailed_ = false;
};

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_SHELL_H
