#ifndef QUERY_LSP_QUERYANALYSIS_H
#define QUERY_LSP_QUERYANALYSIS_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "LineIndex.h"
#include "QueryFile.h"
#include "pelko/FunctionRef.h"
#include "pelko/StringRef.h"
#include "query/matcher/MatchersInternal.h"
#include "query/matcher/Registry.h"
#include "query/matcher/RegistryManager.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::lsp {

/// The most diagnostics reported for one file; the rest are dropped, so that a machine-made
/// file of errors cannot produce a message of unbounded size.
constexpr size_t kMaxDiagnostics = 1000;

/// The longest message text of a diagnostic, in bytes; a longer one (a message that quotes a
/// huge token) is cut at a character boundary and ends in "...".
constexpr size_t kMaxMessageText = 512;

/// One problem of a query file: the bytes it covers, the kind of error as a word, and the text.
struct FileDiagnostic {
  size_t begin = 0;
  size_t end = 0;
  std::string code;
  std::string message;
};

/// A `let` of the file: where its name stands and what it defined, if its expression parsed.
/// A let of a file that a `source` command reads stands at that command, with the file's name
/// as its name's range.
struct LetDefinition {
  std::string name;
  size_t nameBegin = 0;
  size_t nameEnd = 0;
  size_t command = 0;  // index into the commands
  std::optional<matcher::VariantValue> value;
  bool sourced = false;
};

/// Reads the file that a `source` command names, as written there, into `text`; on failure
/// returns false with `error` saying why.
using SourceReader =
    std::function<bool(const std::string& path, std::string& text, std::string& error)>;

/// A name at a place of the file: the name of a let, or an identifier of an expression, with the
/// let it refers to (none for a matcher's name, or a name no let above defines).
struct NameAt {
  size_t begin = 0;
  size_t end = 0;
  const LetDefinition* let = nullptr;
  bool calls = false;  // followed by "(": the name of a matcher call
};

/// A `match` of the file, and whether its expression parsed.
struct MatchQuery {
  size_t command = 0;  // index into the commands
  bool parsed = false;
};

/// Everything the server knows about one version of a query file: its commands, the
/// diagnostics of each (the library's, with their ranges in the file, and the file's own:
/// unknown commands, malformed lets, names used before their let), the lets and the matches.
/// It owns the text, which the values and matchers refer into, so it neither moves nor copies.
class QueryAnalysis {
 public:
  /// `readSource` reads the files that `source` commands name; without it their lets are
  /// unknown.
  QueryAnalysis(std::string text, const matcher::Registry& registry,
                SourceReader readSource = nullptr);
  QueryAnalysis(const QueryAnalysis&) = delete;
  QueryAnalysis& operator=(const QueryAnalysis&) = delete;

  const std::string& text() const { return text_; }
  const LineIndex& lines() const { return lines_; }
  const std::vector<Command>& commands() const { return commands_; }
  const std::vector<FileDiagnostic>& diagnostics() const { return diagnostics_; }
  const std::vector<LetDefinition>& lets() const { return lets_; }
  const std::vector<MatchQuery>& matches() const { return matches_; }

  /// The command whose bytes hold `offset` (its end included, where a cursor stands after
  /// typing), or null.
  const Command* commandAt(size_t offset) const;
  /// Where the expression of a let or match command starts: behind the name for a let.
  size_t expressionBegin(const Command& command) const;
  /// The named values that the lets of the commands before `command` define; a later let of a
  /// name replaces an earlier one, as in the shell. The map is the analysis's own below the
  /// last let, else `scratch`, filled in.
  const matcher::NamedValueMap& namedValuesBefore(const Command& command,
                                                  matcher::NamedValueMap& scratch) const;
  /// Builds the matcher of each match that parsed, in order, with the values of the lets above
  /// it, and hands it to `visit`, until `visit` answers false. The analysis keeps no matchers:
  /// it runs on every change, and only a request for counts needs them.
  void forEachMatcher(
      pelko::function_ref<bool(const MatchQuery&, const matcher::DynMatcher&)> visit) const;
  /// The name that holds `offset` (its end included), if any: identifiers are found as the
  /// expression tokenizer reads them, so none lies inside a string or a comment.
  std::optional<NameAt> nameAt(size_t offset) const;
  /// The let that `name`, written in the expression of `command`, refers to: the last let of
  /// that name above the command (a let's own expression sees the name's earlier value).
  const LetDefinition* definitionBefore(pelko::StringRef name, const Command& command) const;

 private:
  void analyse();
  void analyseLet(size_t index, matcher::NamedValueMap& values);
  void analyseMatch(size_t index, const matcher::NamedValueMap& values);
  void analyseSource(size_t index, matcher::NamedValueMap& values);
  void takeSourcedLets(const std::string& path, size_t index, unsigned depth,
                       matcher::NamedValueMap& values, std::string& error);
  void checkArguments(const Command& command);
  void report(size_t begin, size_t end, std::string code, std::string message);
  // The library's errors for the expression of command `index`, each unknown name with the
  // nearest known ones among the host matchers and `values`.
  void reportLibraryErrors(size_t index, size_t exprBegin,
                           const matcher::internal::Diagnostics& diagnostics,
                           const matcher::NamedValueMap& values);
  std::optional<FileDiagnostic> useBeforeLet(size_t index, const std::string& name) const;
  size_t libraryOffset(const Command& command, size_t exprBegin,
                       matcher::internal::SourceLocation location) const;

  std::string text_;
  LineIndex lines_;
  const matcher::Registry& registry_;
  SourceReader readSource_;
  // The texts of sourced files, which their values refer into, and how many were read.
  std::vector<std::unique_ptr<std::string>> sourcedTexts_;
  std::vector<Command> commands_;
  std::vector<FileDiagnostic> diagnostics_;
  std::vector<LetDefinition> lets_;
  std::vector<MatchQuery> matches_;
  // What every let of the file defines, for the commands below the last.
  matcher::NamedValueMap allValues_;
  // Names whose let failed: uses of them are not reported again.
  std::set<std::string> failedLets_;
  // The commands that let each name, sorted by name and then by command, so that those of a
  // name are one run, in order; the names point into the text. Sorted once per analysis, which
  // runs on every change, the list holds no allocation per name, where a map of names held three.
  struct LetCommand {
    pelko::StringRef name;
    size_t index;
    static bool byName(const LetCommand& a, const LetCommand& b);
  };
  std::vector<LetCommand> letCommands_;
  // For each name, the indices of its lets (those of sourced files too), in order: completion
  // asks for the definition of every name in scope.
  std::unordered_map<std::string, std::vector<size_t>> letsByName_;
};

/// `text` cut to at most `limit` bytes at the start of a UTF-8 character, with "..." behind
/// when it was cut.
std::string boundedText(std::string text, size_t limit);

/// The name of an error kind of the library, as the code of its diagnostics, e.g.
/// "MatcherNotFound"; "Unknown" outside the table.
pelko::StringRef errorKindName(matcher::internal::ErrorType type);

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_QUERYANALYSIS_H
