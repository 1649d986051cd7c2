#ifndef QUERY_SHELL_SHELL_H
#define QUERY_SHELL_SHELL_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pelko/StringRef.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Registry.h"
#include "query/matcher/RegistryManager.h"
#include "tavro/Operation.h"
#include "tavro/query/QuerySession.h"

namespace tavro::query::shell {

/// The commands of the query shell over one loaded IR tree:
///
///   match EXPR (or m EXPR)   print every operation that EXPR matches, then a count line
///   let NAME EXPR            keep the value of EXPR under NAME for later expressions
///   help                     list the commands and every registered matcher
///   quit                     leave
///
/// Blank lines and lines starting with '#' do nothing. Matches go to `out`; errors go to
/// `errors`, an expression's diagnostics under the command line with a caret at each error's
/// column. `out` is flushed before anything is written to `errors` and after each command, so
/// the two read in order on one terminal.
class QueryShell {
 public:
  enum class Status { Done, Failed, Quit };

  /// `session` holds the text `root` was read from; both must outlive the shell.
  QueryShell(tavro::query::QuerySession& session, tavro::Operation* root, pelko::raw_ostream& out,
             pelko::raw_ostream& errors);

  /// Runs one command line (without its line end).
  Status run(pelko::StringRef line);

  /// The candidates for the cursor at byte `cursor` of `line`: the command names while the
  /// first word is typed, else the expression completions of the library.
  std::vector<matcher::MatcherCompletion> complete(pelko::StringRef line, size_t cursor) const;

 private:
  Status runMatch(pelko::StringRef line, size_t exprStart);
  Status runLet(pelko::StringRef line, size_t nameStart);
  Status printHelp();
  Status fail(const std::string& message);
  void reportExpressionErrors(pelko::StringRef line, size_t exprStart,
                              const matcher::internal::Diagnostics& diagnostics);

  tavro::query::QuerySession& session_;
  tavro::Operation* root_;
  pelko::raw_ostream& out_;
  pelko::raw_ostream& errors_;
  matcher::Registry registry_;
  matcher::NamedValueMap namedValues_;
  // The texts of `let` expressions: string values refer into them for the whole session.
  std::vector<std::unique_ptr<std::string>> letTexts_;
};

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_SHELL_H
