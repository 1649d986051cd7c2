#ifndef QUERY_MATCHER_DIAGNOSTICS_H
#define QUERY_MATCHER_DIAGNOSTICS_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "pelko/Twine.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/Export.h"

namespace tavro::query::matcher::internal {

/// A position in an expression text: line and column counted from 1, columns in bytes.
/// 0 in either means no position.
struct SourceLocation {
  uint32_t line = 0;
  uint32_t column = 0;
};

/// The text of a token or an expression: its first byte and the byte just behind it.
/// The default range, all zeros, is no range.
struct SourceRange {
  SourceLocation start;
  SourceLocation end;
};

/// The kinds of error. The value selects the message template, so the order is fixed; each
/// template is quoted beside its kind, "$0" to "$2" standing for the arguments.
enum class ErrorType : uint32_t {
  NoError = 0,                  // "<N/A>"
  ChainedCallBadArgument = 1,   // "Missing/Invalid argument for the chained call."
  ChainedCallNoCloseParen = 2,  // "Missing ')' for the chained call."
  ChainedCallNoOpenParen = 3,   // "Missing '(' for the chained call."
  MatcherBuildFailed = 4,       // "Failed to build matcher: $0."
  InvalidToken = 5,             // "Invalid token <$0> found when looking for a value."
  BadChainedCall = 6,           // "Period not followed by valid chained call."
  MissingCloseParen = 7,        // "Error parsing matcher. Found end-of-code while looking for ')'."
  EndOfCode = 8,                // "End of code found while looking for token."
  MissingComma = 9,             // "Error parsing matcher. Found token <$0> while looking for ','."
  MissingOpenParen = 10,        // "Error parsing matcher. Found token <$0> while looking for '('."
  ValueIsNotMatcher = 11,       // "Input value is not a matcher expression."
  UnresolvedOverload = 12,      // "Input value has unresolved overloaded type: $0"
  BadStringLiteral = 13,        // "Error parsing string token: <$0>"
  TrailingTokens = 14,          // "Unexpected end of code."
  MatcherNotFound = 15,         // "Matcher not found: $0"
  BindingUnsupported = 16,      // "Matcher does not support binding."
  ValueNotFound = 17,           // "Value not found: $0"
  WrongArgumentCount = 18,      // "Incorrect argument count. (Expected = $0) != (Actual = $1)"
  WrongArgumentType = 19,       // "Incorrect type for arg $0. (Expected = $1) != (Actual = $2)"
};

/// The caller-owned collector of the errors of one request. It only grows: errors are kept in
/// the order they were added, each with its messages, and printing leaves it unchanged. Every
/// argument is stored as its own copy of the text, so the collector may outlive the expression
/// text. Not synchronised; one collector serves one request on one thread.
class QUERY_MATCHER_API Diagnostics {
 public:
  /// Appends arguments to the message that `addError` just made. Use it at once, in the same
  /// expression: it points into the collector, which the next `addError` may move.
  class ArgStream {
   public:
    explicit ArgStream(std::vector<std::string>* out) : out_(out) {}
    /// Renders `arg` and appends it as the next argument.
    ArgStream& operator<<(const pelko::Twine& arg);

   private:
    std::vector<std::string>* out_;
  };

  /// An entry of a context stack, owning copies of its texts. The library never pushes one; it
  /// exists for hosts.
  struct ContextFrame {
    SourceRange range;
    std::vector<std::string> args;
  };

  /// One error: the context in force when it was added, and its messages, a plain value that
  /// owns copies of all its texts. An error with more than one message prints them as numbered
  /// candidates.
  struct ErrorContent {
    struct Message {
      SourceRange range;
      ErrorType type = ErrorType::NoError;
      std::vector<std::string> args;
    };
    std::vector<ContextFrame> contextStack;
    std::vector<Message> messages;
  };

  /// Adds an error of `type` at `range` with one message and no arguments yet; append them
  /// through the returned stream, in the order of the template's placeholders.
  ArgStream addError(SourceRange range, ErrorType type);

  /// Writes "line:column: " when the range has a start position, then `prefix`, then the
  /// message's template with its arguments. A placeholder without an argument prints
  /// "<Argument_Not_Provided>". A type outside the table prints "<Unknown error>".
  void printMessage(const ErrorContent::Message& message, pelko::Twine prefix,
                    pelko::raw_ostream& os) const;
  /// Writes one error: its one message, or each of several as "Candidate i: " on its own line.
  void printErrorContent(const ErrorContent& content, pelko::raw_ostream& os) const;
  /// Writes every error, joined by single newlines, with none after the last.
  void print(pelko::raw_ostream& os) const;
  /// `print` into a string.
  std::string toString() const;
  /// Writes every message as a compiler shows an error, each line ending in a newline: the
  /// message as `printErrorContent` writes it, then, when it has a position, the line of `text`
  /// it points at with a caret under its start (`printSourceLine`). `text` is the expression the
  /// errors were found in. The messages and the line are escaped (`pelko::writeEscaped`), so
  /// that no byte of the text reaches a terminal raw, and a long line is shown as a window.
  void printWithSource(pelko::raw_ostream& os, pelko::StringRef text) const;

  /// The errors collected, in the order they were added.
  const std::vector<ErrorContent>& getErrors() const { return errors; }

 private:
  std::vector<ContextFrame> contextStack;  // copied into every new error
  std::vector<ErrorContent> errors;
};

/// Writes the message template `text` with its placeholders filled from `args`: "$" and one
/// digit d write `args[d]` as stored, or "<Argument_Not_Provided>" when there are not more than
/// d arguments; "$" and any other character write nothing, and neither does a final "$".
/// `printMessage` formats through this; hosts may use it for texts of their own.
QUERY_MATCHER_API void formatTemplate(pelko::StringRef text, const std::vector<std::string>& args,
                                      pelko::raw_ostream& os);

/// Writes line `at.line` of `text` (lines end at a newline byte) and under it a caret at byte
/// column `at.column`, escaped and windowed by `pelko::printLineWithCaret`, in one write.
/// Writes nothing when `at` is no position or `text` has fewer lines.
QUERY_MATCHER_API void printSourceLine(pelko::raw_ostream& os, pelko::StringRef text,
                                       SourceLocation at);

/// Adds an error with all its arguments at once, for hosts' matcher descriptors.
/// `diagnostics` must not be null.
QUERY_MATCHER_API void addError(Diagnostics* diagnostics, SourceRange range, ErrorType type,
                                std::initializer_list<pelko::Twine> args);

}  // namespace tavro::query::matcher::internal

namespace tavro::query::matcher {
/// The names a host uses, outside `internal`.
using internal::addError;
using internal::Diagnostics;
using internal::ErrorType;
using internal::printSourceLine;
using internal::SourceLocation;
using internal::SourceRange;
}  // namespace tavro::query::matcher

#endif  // QUERY_MATCHER_DIAGNOSTICS_H
