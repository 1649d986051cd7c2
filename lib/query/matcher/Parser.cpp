#include "query/matcher/Parser.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <utility>

#include "pelko/IntegerParsing.h"
#include "pelko/Twine.h"

namespace tavro::query::matcher::internal {

namespace {

// Blank, tab, vertical tab, form feed and carriage return only separate tokens. The newline,
// which lies between tab and vertical tab, is a token of its own.
bool isSeparator(char c) { return c == ' ' || (c >= '\t' && c <= '\r' && c != '\n'); }

// The largest number a literal may hold.
constexpr unsigned long long kMaxNumberLiteral = 0xFFFFFFFFULL;

// Letters and digits of the ASCII range. The test on 0x80 keeps bytes above 0x7F out of
// identifiers even where the host has switched to a locale that classifies them as letters.
bool isIdentifierByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && std::isalnum(byte) != 0;
}

// Kept out of the parser's recursive frames, which it would otherwise enlarge by its twines.
[[gnu::noinline]] void addNestingError(Diagnostics* diagnostics, SourceRange range) {
  diagnostics->addError(range, ErrorType::MatcherBuildFailed)
      << "nesting limit of " + pelko::Twine(Parser::kMaxCallNesting) + " matcher calls exceeded";
}

// Refuses a call whose value would cost more than the bounds allow, counting what its named
// values hold: matching, copying and destroying a value recurse once per level of nesting,
// and matching runs every call of its expansion.
[[gnu::noinline]] bool refuseCostlyCall(Diagnostics* diagnostics, SourceRange nameRange,
                                        pelko::ArrayRef<ParserValue> args) {
  MatcherCost cost = MatcherCost::ofCall(args);
  if (cost.nesting > Parser::kMaxCallNesting) {
    addNestingError(diagnostics, nameRange);
    return true;
  }
  if (cost.size > Parser::kMaxMatcherSize) {
    diagnostics->addError(nameRange, ErrorType::MatcherBuildFailed)
        << "size limit of " + pelko::Twine(Parser::kMaxMatcherSize) + " matcher calls exceeded";
    return true;
  }
  return false;
}

// Reads a decimal number that does not start with 0 and has at most 19 digits, which cannot
// overflow 64 bits: nearly every literal, without the general reader's radix detection.
// Returns false, leaving `text` as it was, for anything else.
bool consumeShortDecimal(pelko::StringRef& text, unsigned long long& value) {
  constexpr size_t maxDigits = 19;
  if (text.empty() || text.front() < '1' || text.front() > '9') return false;
  unsigned long long result = 0;
  size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    if (digits == maxDigits) return false;
    result = result * 10 + static_cast<unsigned>(text[digits] - '0');
  }
  value = result;
  text = text.drop_front(digits);
  return true;
}

}  // namespace

const char* const Parser::TokenInfo::idExtract = "extract";

// --- Tokenizer ---------------------------------------------------------------------------------

// Each step works on the tokenizer's state and reads or consumes what one kind of token needs.
// Hidden even among the parser's symbols: nothing but the tokenizer calls it.
struct __attribute__((visibility("hidden"))) Parser::CodeTokenizer::Reader {
  static SourceLocation currentLocation(const CodeTokenizer& self);
  // Bytes read so far, counted from the start of the text.
  static size_t position(const CodeTokenizer& self) {
    return static_cast<size_t>(self.remainingText.data() - self.textStart);
  }
  // Whether a completion is pending at or before `length` bytes into the remaining text.
  static bool completionPointWithin(const CodeTokenizer& self, size_t length) {
    return self.completionOffset && *self.completionOffset <= position(self) + length;
  }
  static void consumeSingleByte(CodeTokenizer& self, TokenInfo* result, TokenKind kind);
  static void consumeStringLiteral(CodeTokenizer& self, TokenInfo* result);
  static void consumeNumberLiteral(CodeTokenizer& self, TokenInfo* result);
  static void parseIdentifierOrInvalid(CodeTokenizer& self, TokenInfo* result);
};

Parser::CodeTokenizer::CodeTokenizer(pelko::StringRef text, Diagnostics* diags)
    : remainingText(text), lineStart(text), diagnostics(diags), textStart(text.data()) {
  advance();
}

Parser::CodeTokenizer::CodeTokenizer(pelko::StringRef text, Diagnostics* diags, unsigned offset)
    : remainingText(text),
      lineStart(text),
      diagnostics(diags),
      completionOffset(offset),
      textStart(text.data()) {
  advance();
}

Parser::TokenInfo Parser::CodeTokenizer::consumeNextToken() {
  // The look-ahead is overwritten at once, so its value may move instead of being copied.
  TokenInfo token = std::move(lookahead);
  advance();
  return token;
}

Parser::TokenInfo Parser::CodeTokenizer::consumeNextTokenIgnoreNewlines() {
  skipNewLineTokens();
  if (lookahead.kind == TokenKind::EndOfInput) return lookahead;
  return consumeNextToken();
}

void Parser::CodeTokenizer::skipNewLineTokens() {
  while (lookahead.kind == TokenKind::NewLine) advance();
}

SourceLocation Parser::CodeTokenizer::Reader::currentLocation(const CodeTokenizer& self) {
  auto column = static_cast<uint32_t>(self.remainingText.data() - self.lineStart.data());
  return SourceLocation{self.line, column + 1};
}

void Parser::CodeTokenizer::advance() {
  TokenInfo& token = lookahead;
  token.text = pelko::StringRef();
  token.kind = TokenKind::EndOfInput;
  token.range = SourceRange();
  if (!token.value.isNothing()) token.value.reset();

  for (;;) {
    remainingText = remainingText.drop_until([](char c) { return !isSeparator(c); });
    token.range.start = Reader::currentLocation(*this);

    if (Reader::completionPointWithin(*this, 0)) {
      // The point may lie behind bytes already read (inside a literal, a comment or the
      // separators); the token stands where reading resumes, its empty text at the point.
      size_t point = *completionOffset;
      token.kind = TokenKind::Completion;
      token.text = pelko::StringRef(
          point == Reader::position(*this) ? remainingText.data() : textStart + point, 0);
      completionOffset.reset();
      return;
    }
    if (remainingText.empty()) {
      token.text = remainingText;
      return;
    }

    switch (remainingText.front()) {
      case '\n':
        token.kind = TokenKind::NewLine;
        token.text = remainingText.take_front(1);
        ++line;
        remainingText = remainingText.drop_front(1);
        lineStart = remainingText;
        break;
      case '"':
      case '\'':
        Reader::consumeStringLiteral(*this, &token);
        break;
      case '#':
        // The comment's newline stays, so that it still ends the line and counts it.
        remainingText = remainingText.drop_until([](char c) { return c == '\n'; });
        continue;
      case '(':
        Reader::consumeSingleByte(*this, &token, TokenKind::LeftParen);
        break;
      case ')':
        Reader::consumeSingleByte(*this, &token, TokenKind::RightParen);
        break;
      case ',':
        Reader::consumeSingleByte(*this, &token, TokenKind::Comma);
        break;
      case '.':
        Reader::consumeSingleByte(*this, &token, TokenKind::Period);
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        Reader::consumeNumberLiteral(*this, &token);
        break;
      default:
        Reader::parseIdentifierOrInvalid(*this, &token);
        break;
    }
    token.range.end = Reader::currentLocation(*this);
    return;
  }
}

void Parser::CodeTokenizer::Reader::consumeSingleByte(CodeTokenizer& self, TokenInfo* result,
                                                      TokenKind kind) {
  result->kind = kind;
  result->text = self.remainingText.take_front(1);
  self.remainingText = self.remainingText.drop_front(1);
}

void Parser::CodeTokenizer::Reader::consumeStringLiteral(CodeTokenizer& self, TokenInfo* result) {
  const char quote = self.remainingText.front();
  const size_t size = self.remainingText.size();
  for (size_t i = 1; i < size; ++i) {
    char c = self.remainingText[i];
    if (c == '\\') {
      ++i;  // the escaped byte neither closes the literal nor escapes further
      continue;
    }
    if (c != quote) continue;
    // Escapes stay as written: the value is exactly the bytes between the quotes.
    result->kind = TokenKind::Literal;
    result->text = self.remainingText.take_front(i + 1);
    result->value.setString(self.remainingText.substr(1, i - 1));
    self.remainingText = self.remainingText.drop_front(i + 1);
    return;
  }

  // No closing quote: the rest of the text is the bad literal.
  pelko::StringRef literal = self.remainingText;
  self.remainingText = self.remainingText.drop_front(size);
  SourceRange range{result->range.start, currentLocation(self)};
  self.diagnostics->addError(range, ErrorType::BadStringLiteral) << literal;
  result->kind = TokenKind::Error;
  result->text = self.remainingText;
}

void Parser::CodeTokenizer::Reader::consumeNumberLiteral(CodeTokenizer& self, TokenInfo* result) {
  pelko::StringRef start = self.remainingText;
  unsigned long long number = 0;
  if (!consumeShortDecimal(self.remainingText, number) &&
      pelko::consumeUnsignedInteger(self.remainingText, 0, number)) {
    // Unreadable ("0x", "08", more than 64 bits): the whole run of letters and digits is the
    // bad token, so that reading goes on behind all of it.
    self.remainingText = start.drop_until([](char c) { return !isIdentifierByte(c); });
    result->kind = TokenKind::InvalidChar;
    result->text = start.take_front(static_cast<size_t>(self.remainingText.data() - start.data()));
    return;
  }
  result->text = start.take_front(static_cast<size_t>(self.remainingText.data() - start.data()));
  // Too large: the digits read are the bad token, which the parser reports as it reports any
  // byte it cannot use.
  if (number > kMaxNumberLiteral) {
    result->kind = TokenKind::InvalidChar;
    return;
  }
  result->kind = TokenKind::Literal;
  result->value.setSigned(static_cast<int64_t>(number));
}

void Parser::CodeTokenizer::Reader::parseIdentifierOrInvalid(CodeTokenizer& self,
                                                             TokenInfo* result) {
  if (!isIdentifierByte(self.remainingText.front())) {
    consumeSingleByte(self, result, TokenKind::InvalidChar);
    return;
  }

  size_t length = 1;
  for (;;) {
    if (completionPointWithin(self, length)) {
      // What is typed up to the point is the prefix to complete; the rest of the identifier
      // is read as a token of its own.
      result->kind = TokenKind::Completion;
      result->text = self.remainingText.take_front(length);
      self.remainingText = self.remainingText.drop_front(length);
      self.completionOffset.reset();
      return;
    }
    if (length == self.remainingText.size() || !isIdentifierByte(self.remainingText[length])) break;
    ++length;
  }

  result->text = self.remainingText.take_front(length);
  self.remainingText = self.remainingText.drop_front(length);
  if (result->text == "true" || result->text == "false") {
    result->kind = TokenKind::Literal;
    result->value.setBoolean(result->text == "true");
  } else {
    result->kind = TokenKind::Identifier;
  }
}

// --- Semantic actions --------------------------------------------------------------------------

Parser::Sema::~Sema() = default;

std::vector<ArgKind> Parser::Sema::getAcceptedCompletionTypes(
    pelko::ArrayRef<std::pair<const MatcherDescriptor*, unsigned>> /*context*/) {
  return {};
}

std::vector<MatcherCompletion> Parser::Sema::getMatcherCompletions(
    pelko::ArrayRef<ArgKind> /*acceptedTypes*/) {
  return {};
}

VariantMatcher Parser::RegistrySema::actOnMatcherExpression(const MatcherDescriptor* descriptor,
                                                            SourceRange callRange,
                                                            pelko::StringRef functionName,
                                                            pelko::ArrayRef<ParserValue> args,
                                                            Diagnostics* collector) {
  return RegistryManager::constructMatcher(descriptor, callRange, functionName, args, collector);
}

std::optional<const MatcherDescriptor*> Parser::RegistrySema::lookupMatcherCtor(
    pelko::StringRef name) {
  return RegistryManager::lookupMatcherCtor(name, registry);
}

std::vector<ArgKind> Parser::RegistrySema::getAcceptedCompletionTypes(
    pelko::ArrayRef<std::pair<const MatcherDescriptor*, unsigned>> context) {
  return RegistryManager::getAcceptedCompletionTypes(context);
}

std::vector<MatcherCompletion> Parser::RegistrySema::getMatcherCompletions(
    pelko::ArrayRef<ArgKind> acceptedTypes) {
  return RegistryManager::getMatcherCompletions(acceptedTypes, registry);
}

// --- Parser ------------------------------------------------------------------------------------

Parser::Parser(CodeTokenizer* source, const Registry& registry, const NamedValueMap* values,
               Diagnostics* diags)
    : tokenizer(source),
      registrySema(registry),
      sema(&registrySema),
      namedValues(values),
      diagnostics(diags) {}

Parser::~Parser() = default;

bool Parser::parseExpressionImpl(VariantValue* value) {
  const TokenInfo& next = tokenizer->peekNextToken();
  switch (next.kind) {
    case TokenKind::Literal:
      *value = std::move(tokenizer->lookahead.value);
      tokenizer->advance();
      return true;
    case TokenKind::Identifier:
      return parseIdentifierPrefixImpl(value);
    case TokenKind::EndOfInput: {
      TokenInfo token = tokenizer->consumeNextToken();
      diagnostics->addError(token.range, ErrorType::EndOfCode);
      return false;
    }
    case TokenKind::NewLine:
    case TokenKind::LeftParen:
    case TokenKind::RightParen:
    case TokenKind::Comma:
    case TokenKind::Period:
    case TokenKind::InvalidChar: {
      TokenInfo token = tokenizer->consumeNextToken();
      pelko::StringRef text = token.kind == TokenKind::NewLine ? "NewLine" : token.text;
      diagnostics->addError(token.range, ErrorType::InvalidToken) << text;
      return false;
    }
    case TokenKind::Completion:
      addExpressionCompletions();
      return false;
    case TokenKind::Error:
      // The tokenizer has reported the literal already.
      return false;
  }
  return false;
}

bool Parser::parseIdentifierPrefixImpl(VariantValue* value) {
  const TokenInfo nameToken = tokenizer->consumeNextToken();
  const TokenInfo& next = tokenizer->peekNextToken();

  // A name followed by "(" is always a call, even where a named value has that name.
  if (next.kind != TokenKind::LeftParen) {
    if (namedValues) {
      auto found = namedValues->find(nameToken.text);
      if (found != namedValues->end() && !found->getValue().isNothing()) {
        const VariantValue& named = found->getValue();
        if (next.kind != TokenKind::Period) {
          *value = named;
          return true;
        }
        if (!named.isMatcher()) {
          diagnostics->addError(next.range, ErrorType::ValueIsNotMatcher);
          return false;
        }
        // A chained call is only accepted behind a call, so the period is reported below as
        // the missing "(".
      }
    }
    if (next.kind == TokenKind::RightParen || next.kind == TokenKind::Comma ||
        next.kind == TokenKind::EndOfInput) {
      if (!sema->lookupMatcherCtor(nameToken.text)) {
        diagnostics->addError(nameToken.range, ErrorType::ValueNotFound) << nameToken.text;
        return false;
      }
    } else if (next.kind == TokenKind::NewLine) {
      diagnostics->addError(next.range, ErrorType::MissingOpenParen) << "NewLine";
      return false;
    }
  }

  const TokenInfo openToken = tokenizer->consumeNextToken();
  if (openToken.kind != TokenKind::LeftParen) {
    diagnostics->addError(openToken.range, ErrorType::MissingOpenParen) << openToken.text;
    return false;
  }
  // Each nested call costs a few stack frames; the bound keeps hostile texts from exhausting
  // the stack.
  if (callContext.size() >= kMaxCallNesting) {
    addNestingError(diagnostics, nameToken.range);
    return false;
  }
  return parseMatcherExpressionImpl(nameToken, openToken, sema->lookupMatcherCtor(nameToken.text),
                                    value);
}

bool Parser::parseMatcherExpressionImpl(const TokenInfo& nameToken, const TokenInfo& openToken,
                                        std::optional<const MatcherDescriptor*> descriptor,
                                        VariantValue* value) {
  // An unknown name still has its arguments parsed, so that their errors and completions
  // arise; the call itself fails at the end.
  if (!descriptor)
    diagnostics->addError(nameToken.range, ErrorType::MatcherNotFound) << nameToken.text;

  tokenizer->skipNewLineTokens();
  std::pmr::vector<ParserValue> args(&scratchArena);
  TokenInfo endToken;
  if (!parseMatcherArgs(args, descriptor.value_or(nullptr), endToken)) return false;
  if (endToken.kind != TokenKind::RightParen) {
    diagnostics->addError(openToken.range, ErrorType::MissingCloseParen) << nameToken.text;
    return false;
  }

  std::string functionName;
  if (tokenizer->peekNextToken().kind == TokenKind::Period && !parseChainedCall(functionName))
    return false;

  if (!descriptor || refuseCostlyCall(diagnostics, nameToken.range, args)) return false;
  SourceRange callRange{nameToken.range.start, endToken.range.end};
  VariantMatcher result =
      sema->actOnMatcherExpression(*descriptor, callRange, functionName, args, diagnostics);
  // A rejected construction has recorded its own errors.
  if (result.isEmpty()) return false;
  value->setMatcher(result);
  return true;
}

bool Parser::parseMatcherArgs(std::pmr::vector<ParserValue>& args,
                              const MatcherDescriptor* descriptor, TokenInfo& endToken) {
  // Completion reads the whole stack, so the entry must go whichever way the list ends.
  struct ContextEntry {
    explicit ContextEntry(std::pmr::vector<ContextPair>& context, const MatcherDescriptor* call)
        : stack(context) {
      stack.emplace_back(call, 0u);
    }
    ~ContextEntry() { stack.pop_back(); }
    ContextEntry(const ContextEntry&) = delete;
    ContextEntry& operator=(const ContextEntry&) = delete;
    std::pmr::vector<ContextPair>& stack;
  } entry(callContext, descriptor);

  for (;;) {
    const TokenInfo& next = tokenizer->peekNextToken();
    if (next.kind == TokenKind::EndOfInput) return true;
    if (next.kind == TokenKind::RightParen) {
      endToken = tokenizer->consumeNextToken();
      return true;
    }
    if (!args.empty()) {
      if (next.kind != TokenKind::Comma) {
        const TokenInfo found = tokenizer->consumeNextToken();
        diagnostics->addError(found.range, ErrorType::MissingComma) << found.text;
        return false;
      }
      tokenizer->advance();
    }
    tokenizer->skipNewLineTokens();

    // Parsed in place: a failure discards the whole list anyway, and no nested call touches
    // this vector, so the argument stays where it is.
    const TokenInfo& first = tokenizer->peekNextToken();
    ParserValue& arg = args.emplace_back();
    arg.text = first.text;
    arg.range = first.range;
    if (!parseExpressionImpl(&arg.value)) return false;
    tokenizer->skipNewLineTokens();
    ++callContext.back().second;
  }
}

bool Parser::parseChainedCall(std::string& functionName) {
  tokenizer->advance();  // the period
  const TokenInfo chainToken = tokenizer->consumeNextToken();
  if (chainToken.kind == TokenKind::Identifier && chainToken.text == TokenInfo::idExtract)
    return parseChainedExpression(functionName);
  if (chainToken.kind == TokenKind::Completion)
    addCompletion(chainToken, MatcherCompletion("extract(\"", "extract"));
  else
    diagnostics->addError(chainToken.range, ErrorType::BadChainedCall);
  return false;
}

bool Parser::parseChainedExpression(std::string& functionName) {
  // All three tokens are read before any is judged, so at most one error arises.
  const TokenInfo openToken = tokenizer->consumeNextToken();
  const TokenInfo argToken = tokenizer->consumeNextTokenIgnoreNewlines();
  const TokenInfo closeToken = tokenizer->consumeNextTokenIgnoreNewlines();
  if (openToken.kind != TokenKind::LeftParen) {
    diagnostics->addError(openToken.range, ErrorType::ChainedCallNoOpenParen);
    return false;
  }
  if (argToken.kind != TokenKind::Literal || !argToken.value.isString()) {
    diagnostics->addError(argToken.range, ErrorType::ChainedCallBadArgument);
    return false;
  }
  if (closeToken.kind != TokenKind::RightParen) {
    diagnostics->addError(closeToken.range, ErrorType::ChainedCallNoCloseParen);
    return false;
  }
  functionName = argToken.value.getString().str();
  return true;
}

// --- Entry points ------------------------------------------------------------------------------

bool Parser::parseExpression(pelko::StringRef& text, const Registry& registry,
                             const NamedValueMap* namedValues, VariantValue* value,
                             Diagnostics* diagnostics) {
  CodeTokenizer tokenizer(text, diagnostics);
  Parser parser(&tokenizer, registry, namedValues, diagnostics);
  if (!parser.parseExpressionImpl(value)) return false;
  // Whatever follows the first newline behind the expression is not read.
  const TokenInfo& next = tokenizer.peekNextToken();
  if (next.kind != TokenKind::EndOfInput && next.kind != TokenKind::NewLine) {
    diagnostics->addError(next.range, ErrorType::TrailingTokens);
    return false;
  }
  return true;
}

std::optional<DynMatcher> Parser::parseMatcherExpression(pelko::StringRef& text,
                                                         const Registry& registry,
                                                         const NamedValueMap* namedValues,
                                                         Diagnostics* diagnostics) {
  VariantValue value;
  if (!parseExpression(text, registry, namedValues, &value, diagnostics)) return std::nullopt;
  if (!value.isMatcher()) {
    diagnostics->addError(SourceRange(), ErrorType::ValueIsNotMatcher);
    return std::nullopt;
  }
  std::optional<DynMatcher> matcher = value.getMatcher().getDynMatcher();
  if (!matcher) {
    diagnostics->addError(SourceRange(), ErrorType::UnresolvedOverload) << value.getTypeAsString();
    return std::nullopt;
  }
  return matcher;
}

std::vector<MatcherCompletion> Parser::completeExpression(pelko::StringRef& code,
                                                          unsigned completionOffset,
                                                          const Registry& registry,
                                                          const NamedValueMap* namedValues) {
  return complete(code, completionOffset, registry, namedValues, /*byKind=*/false);
}

std::vector<MatcherCompletion> Parser::completeExpressionByKind(pelko::StringRef& code,
                                                                unsigned completionOffset,
                                                                const Registry& registry,
                                                                const NamedValueMap* namedValues) {
  return complete(code, completionOffset, registry, namedValues, /*byKind=*/true);
}

std::vector<MatcherCompletion> Parser::complete(pelko::StringRef& code, unsigned completionOffset,
                                                const Registry& registry,
                                                const NamedValueMap* namedValues, bool byKind) {
  // The parse only serves to reach the completion point; its errors are nobody's concern.
  Diagnostics diagnostics;
  CodeTokenizer tokenizer(code, &diagnostics, completionOffset);
  Parser parser(&tokenizer, registry, namedValues, &diagnostics);
  parser.completeByKind = byKind;
  VariantValue scratch;
  parser.parseExpressionImpl(&scratch);
  return std::move(parser.completions);
}

// --- Completion --------------------------------------------------------------------------------

void Parser::addExpressionCompletions() {
  const TokenInfo completionToken = tokenizer->consumeNextTokenIgnoreNewlines();
  assert(completionToken.kind == TokenKind::Completion);

  // Inside the arguments of an unknown matcher nothing sensible can be offered.
  for (const ContextPair& call : callContext)
    if (!call.first) return;

  std::vector<ArgKind> acceptedTypes = sema->getAcceptedCompletionTypes(callContext);
  std::optional<std::vector<ArgKind>> wanted;
  if (completeByKind) wanted = getKindsAcceptedAtCursor();
  std::vector<MatcherCompletion> matchers, values;
  if (!wanted) {
    matchers = sema->getMatcherCompletions(acceptedTypes);
    values = getNamedValueCompletions(acceptedTypes);
  } else {
    // The signatures are shown as in the unnarrowed list, which needs the union of kinds.
    if (std::find(wanted->begin(), wanted->end(), ArgKind::Matcher) != wanted->end())
      matchers = sema->getMatcherCompletions(acceptedTypes);
    values = getNamedValueCompletionsOfKinds(*wanted);
  }
  completions.reserve(completions.size() + matchers.size() + values.size());
  for (MatcherCompletion& completion : matchers)
    addCompletion(completionToken, std::move(completion));
  for (MatcherCompletion& completion : values)
    addCompletion(completionToken, std::move(completion));
}

std::optional<std::vector<ArgKind>> Parser::getKindsAcceptedAtCursor() const {
  if (callContext.empty()) return std::nullopt;
  const auto& [descriptor, position] = callContext.back();
  std::vector<ArgKind> kinds;
  if (descriptor->hasVariadicArgs() || position < descriptor->getArgCount()) {
    descriptor->appendArgKinds(position, kinds);
    // A descriptor that declares nothing here may still accept anything.
    if (kinds.empty()) return std::nullopt;
  }
  return kinds;
}

namespace {

// A named value as a candidate: its name to insert, shown behind the type of its value.
void addNamedValueCompletion(std::vector<MatcherCompletion>& result,
                             const pelko::StringMapEntry<VariantValue>& entry) {
  std::string displayText = entry.getValue().getTypeAsString();
  displayText += ' ';
  displayText += entry.getKey().view();
  result.emplace_back(entry.getKey(), displayText);
}

}  // namespace

std::vector<MatcherCompletion> Parser::getNamedValueCompletions(
    pelko::ArrayRef<ArgKind> /*acceptedTypes*/) {
  // Every named value is offered whatever it holds: the accepted kinds do not narrow the list.
  std::vector<MatcherCompletion> result;
  if (!namedValues) return result;
  result.reserve(namedValues->size());
  for (const auto& entry : *namedValues) addNamedValueCompletion(result, entry);
  return result;
}

std::vector<MatcherCompletion> Parser::getNamedValueCompletionsOfKinds(
    pelko::ArrayRef<ArgKind> kinds) {
  std::vector<MatcherCompletion> result;
  if (!namedValues) return result;
  for (const auto& entry : *namedValues) {
    const VariantValue& value = entry.getValue();
    if (std::any_of(kinds.begin(), kinds.end(),
                    [&value](ArgKind kind) { return holdsArgKind(value, kind); }))
      addNamedValueCompletion(result, entry);
  }
  return result;
}

void Parser::addCompletion(const TokenInfo& completionToken, MatcherCompletion completion) {
  pelko::StringRef typed = completionToken.text;
  if (!pelko::StringRef(completion.insertText).startswith(typed)) return;
  completion.insertText.erase(0, typed.size());
  completions.push_back(std::move(completion));
}

}  // namespace tavro::query::matcher::internal
