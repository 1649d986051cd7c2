#ifndef QUERY_MATCHER_PARSER_H
#define QUERY_MATCHER_PARSER_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Export.h"
#include "query/matcher/MatchersInternal.h"
#include "query/matcher/Registry.h"
#include "query/matcher/RegistryManager.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::matcher::internal {

/// The kinds of token of the expression language.
enum class TokenKind : uint32_t {
  EndOfInput = 0,   // the end of the text
  NewLine = 1,      // "\n"
  LeftParen = 2,    // "("
  RightParen = 3,   // ")"
  Comma = 4,        // ","
  Period = 5,       // "."
  Literal = 6,      // a string literal, an unsigned number, true or false
  Identifier = 7,   // letters and digits, starting with a letter
  InvalidChar = 8,  // any other single byte; a number above 4294967295 (the digits read) or one
                    // that cannot be read (the run of letters and digits from its first digit)
  Completion = 9,   // the completion point
  Error = 10,       // a string literal without its closing quote
};

/// Parses matcher expressions, and completes them at a byte offset, through the static entry
/// points below; a parser object exists only inside one of their calls. So the library exports
/// those entry points and the nested classes, and keeps the parser's own workings hidden.
///
/// The text must outlive every value and matcher parsed from it: token texts and string values
/// are views into it. Parsing never throws for bad input: it records every problem in the
/// caller's `Diagnostics` and returns its failure value. Each call builds its own tokenizer,
/// parser and sema on the stack and only reads the registry and the named values, so calls may
/// run on several threads at once over one registry and one named-value map, each thread with
/// its own `Diagnostics`.
class Parser {
 public:
  /// The deepest nesting of matcher calls that is parsed. The parser recurses once per nested
  /// call, so without a bound a machine-made text could exhaust the stack; the call that would
  /// go deeper gets `ErrorType::MatcherBuildFailed` at its name, with the argument "nesting
  /// limit of 256 matcher calls exceeded", and fails the parse. Completion offers nothing
  /// inside such a call. At the bound an optimised build uses about 256 KiB of stack.
  ///
  /// The bound holds across named values too: every matcher value knows how deeply it nests
  /// (`MatcherCost`), and a call whose value would nest deeper, counting the values it uses, is
  /// refused in the same way at its name, before its descriptor is asked.
  static constexpr unsigned kMaxCallNesting = 256;
  /// The most matcher calls a value may run per operation: its expanded size, counting a named
  /// value as often as it is used. A call whose value would be larger gets
  /// `ErrorType::MatcherBuildFailed` at its name, with the argument "size limit of 100000
  /// matcher calls exceeded", and fails the parse. Far above what a person types; it stops the
  /// doubling of a value through a chain of named values before matching grows out of reach.
  static constexpr unsigned kMaxMatcherSize = 100000;

  /// One token: a view of its bytes, its kind, its range, and for a literal its value. A plain
  /// value; its text and a String value are views into the expression text, which must outlive
  /// the token.
  struct QUERY_MATCHER_API TokenInfo {
    /// "extract", the name of the only chained call.
    static const char* const idExtract;

    pelko::StringRef text;
    TokenKind kind = TokenKind::EndOfInput;
    SourceRange range;
    VariantValue value;
  };

  /// Splits the text into tokens, always holding the next one. Reports malformed string
  /// literals to the diagnostics. Never reads outside the text.
  ///
  /// A number is read with its radix taken from its prefix: a leading 0 means octal (010 is 8),
  /// 0x or 0X hexadecimal and 0b or 0B binary; anything else is decimal.
  ///
  /// The tokenizer owns neither the text nor the diagnostics, which must outlive it, and is
  /// used by one thread at a time.
  class QUERY_MATCHER_API CodeTokenizer {
   public:
    CodeTokenizer(pelko::StringRef text, Diagnostics* diagnostics);
    /// As above, and the byte `completionOffset` from the start becomes one Completion token.
    /// An offset past the end of the text is never reached.
    CodeTokenizer(pelko::StringRef text, Diagnostics* diagnostics, unsigned completionOffset);

    const TokenInfo& peekNextToken() const { return lookahead; }
    /// Returns the next token and reads the one after it.
    TokenInfo consumeNextToken();
    /// Skips NewLine tokens, then returns the next token and reads the one after it unless the
    /// returned token is the end of the input.
    TokenInfo consumeNextTokenIgnoreNewlines();
    void skipNewLineTokens();

   private:
    // The parser drops tokens it has looked at through `advance`, which spares it building and
    // destroying the token that `consumeNextToken` hands back.
    friend class Parser;

    // Reads the next token into `lookahead`, in place.
    void advance();
    // The steps of reading one token, declared and defined with the tokenizer's source.
    struct Reader;

    pelko::StringRef remainingText;
    pelko::StringRef lineStart;
    uint32_t line = 1;
    Diagnostics* diagnostics;
    TokenInfo lookahead;
    // The completion point as an offset from the start of the text, so that an offset past
    // the end never forms a pointer outside it; empty when none is pending.
    std::optional<size_t> completionOffset;
    const char* textStart;
  };

  /// The parser's semantic actions, in slot order. A sema serves one parse, on its thread.
  class QUERY_MATCHER_API Sema {
   public:
    virtual ~Sema();
    /// Builds the matcher of a call; a value without payload rejects it.
    virtual VariantMatcher actOnMatcherExpression(const MatcherDescriptor* descriptor,
                                                  SourceRange callRange,
                                                  pelko::StringRef functionName,
                                                  pelko::ArrayRef<ParserValue> args,
                                                  Diagnostics* diagnostics) = 0;
    /// The descriptor registered under `name`, or nothing.
    virtual std::optional<const MatcherDescriptor*> lookupMatcherCtor(pelko::StringRef name) = 0;
    virtual std::vector<ArgKind> getAcceptedCompletionTypes(
        pelko::ArrayRef<std::pair<const MatcherDescriptor*, unsigned>> context);
    virtual std::vector<MatcherCompletion> getMatcherCompletions(
        pelko::ArrayRef<ArgKind> acceptedTypes);
  };

  /// The sema over a registry: every operation forwards to `RegistryManager`. It refers to the
  /// registry, which must outlive it, and only reads it.
  class QUERY_MATCHER_API RegistrySema : public Sema {
   public:
    explicit RegistrySema(const Registry& reg) : registry(reg) {}
    VariantMatcher actOnMatcherExpression(const MatcherDescriptor* descriptor,
                                          SourceRange callRange, pelko::StringRef functionName,
                                          pelko::ArrayRef<ParserValue> args,
                                          Diagnostics* diagnostics) override;
    std::optional<const MatcherDescriptor*> lookupMatcherCtor(pelko::StringRef name) override;
    std::vector<ArgKind> getAcceptedCompletionTypes(
        pelko::ArrayRef<std::pair<const MatcherDescriptor*, unsigned>> context) override;
    std::vector<MatcherCompletion> getMatcherCompletions(
        pelko::ArrayRef<ArgKind> acceptedTypes) override;

   private:
    const Registry& registry;
  };

  /// Parses the whole of `text` (which is not advanced) into `value`. Only the end of the text
  /// or a newline may follow the expression. `value` and `diagnostics` must not be null;
  /// `namedValues` may be.
  QUERY_MATCHER_API static bool parseExpression(pelko::StringRef& text, const Registry& registry,
                                                const NamedValueMap* namedValues,
                                                VariantValue* value, Diagnostics* diagnostics);
  /// Parses `text` and returns the matcher it stands for, or nothing after recording why.
  QUERY_MATCHER_API static std::optional<DynMatcher> parseMatcherExpression(
      pelko::StringRef& text, const Registry& registry, const NamedValueMap* namedValues,
      Diagnostics* diagnostics);
  /// The candidates for the cursor at `completionOffset` bytes into `code`: registered
  /// matchers first, then named values, each with the typed prefix removed from its insert
  /// text. Empty for an offset past the end.
  QUERY_MATCHER_API static std::vector<MatcherCompletion> completeExpression(
      pelko::StringRef& code, unsigned completionOffset, const Registry& registry,
      const NamedValueMap* namedValues);
  /// As `completeExpression`, but only the candidates that the innermost open call accepts at
  /// the cursor: registered matchers where it accepts `ArgKind::Matcher`, and named values
  /// that hold a kind it accepts. Where nothing is known (outside every call, or at a position
  /// for which the call declares no kinds) nothing is left out; at a position beyond a fixed
  /// argument list nothing is accepted. The chained `extract` is offered as there.
  QUERY_MATCHER_API static std::vector<MatcherCompletion> completeExpressionByKind(
      pelko::StringRef& code, unsigned completionOffset, const Registry& registry,
      const NamedValueMap* namedValues);

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

 private:
  using ContextPair = std::pair<const MatcherDescriptor*, unsigned>;

  Parser(CodeTokenizer* tokenizer, const Registry& registry, const NamedValueMap* namedValues,
         Diagnostics* diagnostics);
  ~Parser();

  bool parseExpressionImpl(VariantValue* value);
  bool parseIdentifierPrefixImpl(VariantValue* value);
  bool parseMatcherExpressionImpl(const TokenInfo& nameToken, const TokenInfo& openToken,
                                  std::optional<const MatcherDescriptor*> descriptor,
                                  VariantValue* value);
  bool parseMatcherArgs(std::pmr::vector<ParserValue>& args, const MatcherDescriptor* descriptor,
                        TokenInfo& endToken);
  // The period and what follows it: the chained extract call, or the completion of its name.
  bool parseChainedCall(std::string& functionName);
  bool parseChainedExpression(std::string& functionName);

  static std::vector<MatcherCompletion> complete(pelko::StringRef& code, unsigned completionOffset,
                                                 const Registry& registry,
                                                 const NamedValueMap* namedValues, bool byKind);
  void addExpressionCompletions();
  // The kinds the innermost open call accepts at the completion point; nothing when unknown.
  std::optional<std::vector<ArgKind>> getKindsAcceptedAtCursor() const;
  std::vector<MatcherCompletion> getNamedValueCompletions(pelko::ArrayRef<ArgKind> acceptedTypes);
  std::vector<MatcherCompletion> getNamedValueCompletionsOfKinds(pelko::ArrayRef<ArgKind> kinds);
  // Takes the candidate by value, so that candidates built for this call move in.
  void addCompletion(const TokenInfo& completionToken, MatcherCompletion completion);

  // What a typical expression's call context and argument lists take, with room to spare.
  static constexpr size_t kScratchBytes = 1024;

  CodeTokenizer* tokenizer;
  // The sema lives in the parser, which spares an allocation per parse; `sema` points to it.
  RegistrySema registrySema;
  Sema* sema;
  const NamedValueMap* namedValues;
  Diagnostics* diagnostics;
  // Storage for the call context and every call's argument list: a typical expression fits in
  // the buffer, and a longer one goes on in blocks from the heap that grow geometrically.
  // Nothing is given back before the parse ends, so a list that grows costs no free and no
  // copy into a fresh allocation of the heap; what is held stays proportional to the text.
  alignas(std::max_align_t) std::byte scratch[kScratchBytes];
  std::pmr::monotonic_buffer_resource scratchArena{scratch, sizeof scratch};
  std::pmr::vector<ContextPair> callContext{&scratchArena};
  std::vector<MatcherCompletion> completions;
  // Whether completion leaves out what the open call does not accept.
  bool completeByKind = false;
};

}  // namespace tavro::query::matcher::internal

namespace tavro::query::matcher {
/// The parser's entry points, for hosts, outside `internal`.
using internal::Parser;
}  // namespace tavro::query::matcher

#endif  // QUERY_MATCHER_PARSER_H
