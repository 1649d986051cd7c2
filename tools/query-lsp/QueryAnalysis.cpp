/*
 * Splits a query file into commands once, in the constructor, and builds the tables that the
 * lookups by offset or by name read afterwards. One pass from top to bottom carries a single map
 * of named values through the commands, so an expression sees just what the lets above it defined.
 * Lets of sourced files enter the same map and the same list, under the index of the source
 * command. Offsets into the file are bytes of the owned text, and the library's line and column
 * positions are converted to them before a diagnostic is stored.
 */
#include "QueryAnalysis.h"

#include <algorithm>
#include <utility>

#include "DidYouMean.h"
#include "NamedValues.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Parser.h"

namespace tavro::query::lsp {
namespace {

using host::isUsableName;
using host::kMaxSourceDepth;
using host::kMaxSourcedFiles;
using matcher::internal::Diagnostics;
using matcher::internal::ErrorType;
using matcher::internal::Parser;
using matcher::internal::SourceLocation;

// Gives `end` when nothing but blanks is left, which is how analyseLet notices a let without an
// expression.
size_t skipBlanks(pelko::StringRef text, size_t from, size_t end) {
  while (from < end && isBlank(text[from])) ++from;
  return from;
}

// A newline ends the word as a blank does, so a name never runs on into the next line. With no
// word at `from` the result is `from`, which the callers see as an empty name.
size_t skipWord(pelko::StringRef text, size_t from, size_t end) {
  while (from < end && !isBlank(text[from]) && text[from] != '\n') ++from;
  return from;
}

std::string quoted(pelko::StringRef word) { return "'" + word.str() + "'"; }

// Indexed by the numeric value of ErrorType, so the order here must follow that enum: an entry out
// of place would give every kind behind it the wrong code, without an error.
const char* const kErrorKindNames[] = {
    "NoError",
    "ChainedCallBadArgument",
    "ChainedCallNoCloseParen",
    "ChainedCallNoOpenParen",
    "MatcherBuildFailed",
    "InvalidToken",
    "BadChainedCall",
    "MissingCloseParen",
    "EndOfCode",
    "MissingComma",
    "MissingOpenParen",
    "ValueIsNotMatcher",
    "UnresolvedOverload",
    "BadStringLiteral",
    "TrailingTokens",
    "MatcherNotFound",
    "BindingUnsupported",
    "ValueNotFound",
    "WrongArgumentCount",
    "WrongArgumentType",
};

}  // namespace

std::string boundedText(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back while the first byte to be dropped continues a UTF-8 character. With a limit of 512
  // and a two-byte character at 511, text[512] is a continuation byte, so the cut moves to 511 and
  // the whole character goes. The dots come on top of the limit: the result here has 514 bytes.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

pelko::StringRef errorKindName(ErrorType type) {
  auto index = static_cast<size_t>(type);
  return index < std::size(kErrorKindNames) ? kErrorKindNames[index] : pelko::StringRef("Unknown");
}

// `lines_` is built from `text_`, not from the moved parameter, and so depends on `text_` being
// declared first in the class.
QueryAnalysis::QueryAnalysis(std::string text, const matcher::Registry& registry,
                             SourceReader readSource)
    : text_(std::move(text)),
      lines_(text_),
      registry_(registry),
      readSource_(std::move(readSource)) {
  commands_ = splitCommands(text_);
  // Lists the lets by their text alone, before anything is parsed, so that a use can be matched
  // with a let further down. Lets that turn out to be malformed are in the list too.
  for (size_t index = 0; index < commands_.size(); ++index) {
    const Command& command = commands_[index];
    if (command.kind != CommandKind::Let) continue;
    size_t nameEnd = skipWord(text_, command.argsBegin, command.end);
    letCommands_.push_back(
        {pelko::StringRef(text_).substr(command.argsBegin, nameEnd - command.argsBegin), index});
  }
  // Stable, so that the indices of one name, pushed in order, stay in order.
  std::stable_sort(letCommands_.begin(), letCommands_.end(), LetCommand::byName);
  // Must follow the sort, since useBeforeLet searches `letCommands_` by halves, and precede the
  // loop below, which indexes the finished `lets_`.
  analyse();
  for (size_t index = 0; index < lets_.size(); ++index)
    letsByName_[lets_[index].name].push_back(index);
}

// Leaves the index out of the comparison, so that a key with any index finds the whole run of a
// name.
bool QueryAnalysis::LetCommand::byName(const LetCommand& a, const LetCommand& b) {
  return a.name < b.name;
}

// The order of the commands is what gives a name its scope: each handler gets the map as the
// commands above left it, and just the let and source handlers change it.
void QueryAnalysis::analyse() {
  matcher::NamedValueMap values;
  for (size_t index = 0; index < commands_.size(); ++index) {
    const Command& command = commands_[index];
    switch (command.kind) {
      case CommandKind::Let:
        analyseLet(index, values);
        break;
      case CommandKind::Match:
        analyseMatch(index, values);
        break;
      case CommandKind::Source:
        analyseSource(index, values);
        break;
      case CommandKind::Unknown: {
        pelko::StringRef word(text_.data() + command.begin, command.wordEnd - command.begin);
        report(command.begin, command.wordEnd, "UnknownCommand",
               "unknown command " + quoted(word) + "; the commands are " + host::commandList());
        break;
      }
      default:
        checkArguments(command);
        break;
    }
  }
  // After the last command the map holds the final value of each name, which namedValuesBefore
  // hands out without building it again.
  allValues_ = std::move(values);
}

void QueryAnalysis::checkArguments(const Command& command) {
  bool hasArguments = command.argsBegin < command.end;
  pelko::StringRef word(text_.data() + command.begin, command.wordEnd - command.begin);
  // A set alone shows the settings; its options are the shell's to check.
  if (command.kind == CommandKind::Quit && hasArguments)
    report(command.argsBegin, command.end, "UnexpectedArgument",
           quoted(word) + " takes no arguments");
}

// For `let a b` with its arguments at offset 4, the name ends at 5 and the result is 6. A let with
// no expression gives the command's end.
size_t QueryAnalysis::expressionBegin(const Command& command) const {
  if (command.kind != CommandKind::Let) return command.argsBegin;
  size_t nameEnd = skipWord(text_, command.argsBegin, command.end);
  return skipBlanks(text_, nameEnd, command.end);
}

// A let that lacks a part or has an unusable name leaves no entry in `lets_`; one whose expression
// fails leaves an entry without a value. In each of these cases `values` is untouched, so an
// earlier let of the same name stays in force for the commands below.
void QueryAnalysis::analyseLet(size_t index, matcher::NamedValueMap& values) {
  const Command& command = commands_[index];
  size_t nameEnd = skipWord(text_, command.argsBegin, command.end);
  size_t exprBegin = expressionBegin(command);
  pelko::StringRef name(text_.data() + command.argsBegin, nameEnd - command.argsBegin);
  if (name.empty() || exprBegin == command.end) {
    report(command.begin, command.end, "MissingArgument",
           "'let' needs a name and an expression: let NAME EXPR");
    if (!name.empty()) failedLets_.insert(name.str());
    return;
  }
  LetDefinition let{name.str(), command.argsBegin, nameEnd, index, std::nullopt};
  if (!isUsableName(name)) {
    report(command.argsBegin, nameEnd, "BadName", host::unusableNameMessage(name));
    failedLets_.insert(let.name);
    return;
  }
  pelko::StringRef expr(text_.data() + exprBegin, command.end - exprBegin);
  matcher::VariantValue value;
  Diagnostics diagnostics;
  // The map does not hold this let yet, so a name used in its own definition means the earlier
  // value, or is unknown if there is none.
  if (!Parser::parseExpression(expr, registry_, &values, &value, &diagnostics)) {
    reportLibraryErrors(index, exprBegin, diagnostics, values);
    failedLets_.insert(let.name);
    // Kept without a value so that lookups by position and by name still find the definition; code
    // that collects values skips it.
    lets_.push_back(std::move(let));
    return;
  }
  // Has to come before the move into `let.value`, or the map would be given a moved-from value.
  values.insertOrAssign(name, value);
  // A later let of the name makes it usable again.
  failedLets_.erase(let.name);
  let.value = std::move(value);
  lets_.push_back(std::move(let));
}

void QueryAnalysis::analyseSource(size_t index, matcher::NamedValueMap& values) {
  const Command& command = commands_[index];
  if (command.argsBegin == command.end)
    return report(command.begin, command.wordEnd, "MissingArgument", "'source' needs a file name");
  if (!readSource_) return;
  // Trailing blanks are not part of the file name, nor of the range reported for it; blanks inside
  // the name stay.
  size_t end = command.end;
  while (end > command.argsBegin && isBlank(text_[end - 1])) --end;
  std::string error;
  takeSourcedLets(text_.substr(command.argsBegin, end - command.argsBegin), index, 1, values,
                  error);
  // One error at most is reported for the whole tree of sourced files, at the command in this
  // file. Lets taken before the error arose remain defined.
  if (!error.empty()) report(command.argsBegin, end, "SourceFile", error);
}

// The lets of a sourced file (and of the files it sources) define names for the commands below
// the source command; the file's own errors are its own, shown when it is opened.
void QueryAnalysis::takeSourcedLets(const std::string& path, size_t index, unsigned depth,
                                    matcher::NamedValueMap& values, std::string& error) {
  // The file named in the query file has depth 1, so files are read down to depth kMaxSourceDepth
  // itself. This also ends the recursion of a file that sources itself.
  if (depth > kMaxSourceDepth) {
    error = host::sourceTooDeepMessage();
    return;
  }
  // Counts over the whole analysis, not per source command, and a file sourced twice counts twice.
  // A file that could not be read does not count.
  if (sourcedTexts_.size() == kMaxSourcedFiles) {
    error = host::tooManySourcedFilesMessage();
    return;
  }
  auto text = std::make_unique<std::string>();
  std::string problem;
  if (!readSource_(path, *text, problem)) {
    error = "cannot read '" + path + "': " + problem;
    return;
  }
  pelko::StringRef source(*text);
  // The string sits behind a pointer because nested files grow this vector while `source`, and
  // values parsed from it, still refer to the characters; growth moves the pointers and leaves the
  // strings where they are.
  sourcedTexts_.push_back(std::move(text));
  const Command& at = commands_[index];
  for (const Command& command : splitCommands(source)) {
    // An error in a nested file stops the files around it as well, each at its next command.
    if (!error.empty()) return;
    pelko::StringRef args = source.substr(command.argsBegin, command.end - command.argsBegin);
    if (command.kind == CommandKind::Source && !args.empty()) {
      size_t end = args.size();
      while (end > 0 && isBlank(args[end - 1])) --end;
      // Passes on the same index, so lets from any depth stand at the one source command of the
      // query file.
      takeSourcedLets(args.substr(0, end).str(), index, depth + 1, values, error);
      continue;
    }
    if (command.kind != CommandKind::Let) continue;
    size_t nameEnd = skipWord(source, command.argsBegin, command.end);
    size_t exprBegin = skipBlanks(source, nameEnd, command.end);
    pelko::StringRef name = source.substr(command.argsBegin, nameEnd - command.argsBegin);
    pelko::StringRef expr = source.substr(exprBegin, command.end - exprBegin);
    matcher::VariantValue value;
    Diagnostics ignored;
    // A let that cannot be used is passed over silently, and an earlier value of its name stays.
    if (!isUsableName(name) || expr.empty() ||
        !Parser::parseExpression(expr, registry_, &values, &value, &ignored))
      continue;
    values.insertOrAssign(name, value);
    failedLets_.erase(name.str());
    // Several entries can share this command index. They keep the order in which they were read,
    // so the last of a name wins in definitionBefore as it does in the map.
    lets_.push_back({name.str(), at.argsBegin, at.end, index, std::move(value), true});
  }
}

void QueryAnalysis::analyseMatch(size_t index, const matcher::NamedValueMap& values) {
  const Command& command = commands_[index];
  if (command.argsBegin == command.end) {
    report(command.begin, command.wordEnd, "MissingArgument",
           "'match' needs an expression: match EXPR");
    return;
  }
  pelko::StringRef expr(text_.data() + command.argsBegin, command.end - command.argsBegin);
  Diagnostics diagnostics;
  std::optional<matcher::DynMatcher> parsed =
      Parser::parseMatcherExpression(expr, registry_, &values, &diagnostics);
  if (!parsed) reportLibraryErrors(index, command.argsBegin, diagnostics, values);
  // A match whose expression failed is still listed, marked as not parsed; one without an
  // expression returned above and is not.
  matches_.push_back({index, parsed.has_value()});
}

void QueryAnalysis::forEachMatcher(
    pelko::function_ref<bool(const MatchQuery&, const matcher::DynMatcher&)> visit) const {
  matcher::NamedValueMap values;
  size_t nextLet = 0;
  for (const MatchQuery& match : matches_) {
    // Both lists are in command order, so `nextLet` only moves forward and each let is applied
    // once. With lets at commands 0 and 2 and matches at 1 and 3, the first match sees one let and
    // the second sees both.
    for (; nextLet < lets_.size() && lets_[nextLet].command < match.command; ++nextLet)
      if (lets_[nextLet].value) values.insertOrAssign(lets_[nextLet].name, *lets_[nextLet].value);
    if (!match.parsed) continue;
    const Command& command = commands_[match.command];
    pelko::StringRef expr(text_.data() + command.argsBegin, command.end - command.argsBegin);
    Diagnostics ignored;
    std::optional<matcher::DynMatcher> matcher =
        Parser::parseMatcherExpression(expr, registry_, &values, &ignored);
    if (matcher && !visit(match, *matcher)) return;
  }
}

// The library counts lines and columns (in bytes) within the expression text, from 1; its
// line ends are the command's line ends outside string literals.
size_t QueryAnalysis::libraryOffset(const Command& command, size_t exprBegin,
                                    SourceLocation location) const {
  size_t lineStart = exprBegin;
  if (location.line > 1) {
    size_t ends = static_cast<size_t>(location.line) - 2;
    lineStart = ends < command.lineEnds.size() ? command.lineEnds[ends] + 1 : command.end;
  }
  size_t column = location.column > 0 ? static_cast<size_t>(location.column) - 1 : 0;
  return std::min(lineStart + column, command.end);
}

void QueryAnalysis::reportLibraryErrors(size_t index, size_t exprBegin,
                                        const Diagnostics& diagnostics,
                                        const matcher::NamedValueMap& values) {
  const Command& command = commands_[index];
  for (const Diagnostics::ErrorContent& error : diagnostics.getErrors()) {
    size_t count = error.messages.size();
    // Each message becomes its own diagnostic. When an error has several, they are numbered as
    // candidates by their place in the error, so a skipped one leaves a gap in the numbers.
    for (size_t i = 0; i < count; ++i) {
      const Diagnostics::ErrorContent::Message& message = error.messages[i];
      if (message.type == ErrorType::ValueNotFound && !message.args.empty()) {
        const std::string& name = message.args.front();
        // The let of the name failed and said why; its uses would only repeat it.
        if (failedLets_.count(name)) continue;
        // useBeforeLet supplies just the code and the text; the range comes from the message here.
        if (std::optional<FileDiagnostic> early = useBeforeLet(index, name)) {
          early->begin = libraryOffset(command, exprBegin, message.range.start);
          early->end = libraryOffset(command, exprBegin, message.range.end);
          report(early->begin, early->end, early->code, early->message);
          continue;
        }
      }
      // A message without a position concerns the whole expression.
      size_t begin = exprBegin, end = command.end;
      if (message.range.start.line != 0 && message.range.start.column != 0) {
        begin = libraryOffset(command, exprBegin, message.range.start);
        // An end that would fall before the beginning is raised to it, and a missing end gives an
        // empty range, so the length passed to substr below cannot wrap around.
        end = message.range.end.line != 0
                  ? std::max(begin, libraryOffset(command, exprBegin, message.range.end))
                  : begin;
      }
      // The text alone: the position is the diagnostic's range.
      Diagnostics::ErrorContent::Message unplaced = message;
      unplaced.range = {};
      std::string text;
      pelko::raw_string_ostream os(text);
      std::string prefix = count > 1 ? "Candidate " + std::to_string(i + 1) + ": " : "";
      diagnostics.printMessage(unplaced, prefix, os);
      os.flush();
      std::string suggestion = host::didYouMean(message, &values);
      if (!suggestion.empty()) text += "\nnote: " + suggestion;
      if (message.type == ErrorType::TrailingTokens)
        text +=
            "\nnote: " + host::trailingTextNote(pelko::StringRef(text_).substr(begin, end - begin));
      report(begin, end, errorKindName(message.type).str(), text);
    }
  }
}

// Looks only at lets written in this file. With lets of a name at commands 4 and 9, a use at 2 is
// told of the one at 4, and a use inside 4 itself of the one at 9; with none further down the
// answer is empty.
std::optional<FileDiagnostic> QueryAnalysis::useBeforeLet(size_t index,
                                                          const std::string& name) const {
  auto [first, last] = std::equal_range(letCommands_.begin(), letCommands_.end(),
                                        LetCommand{name, 0}, LetCommand::byName);
  auto later =
      std::partition_point(first, last, [&](const LetCommand& let) { return let.index <= index; });
  if (later == last) return std::nullopt;
  size_t line = lines_.lineOf(commands_[later->index].begin) + 1;
  return FileDiagnostic{
      0, 0, "UseBeforeLet",
      quoted(name) + " is used before the let that defines it, on line " + std::to_string(line)};
}

void QueryAnalysis::report(size_t begin, size_t end, std::string code, std::string message) {
  // Once the limit is reached the first diagnostics stay and later ones are dropped without a
  // trace.
  if (diagnostics_.size() == kMaxDiagnostics) return;
  diagnostics_.push_back(
      {begin, end, std::move(code), boundedText(std::move(message), kMaxMessageText)});
}

// The only candidate is the last command that begins at or before the offset, which relies on the
// commands being sorted by position. With commands at 0 to 8 and 10 to 20, offset 8 belongs to the
// first, 9 to none and 10 to the second.
const Command* QueryAnalysis::commandAt(size_t offset) const {
  auto after =
      std::upper_bound(commands_.begin(), commands_.end(), offset,
                       [](size_t at, const Command& command) { return at < command.begin; });
  if (after == commands_.begin()) return nullptr;
  const Command& command = *(after - 1);
  return offset <= command.end ? &command : nullptr;
}

// `scratch` should come in empty, since its entries are added to and not cleared, and it must
// outlive the returned reference. A command that is itself the last let takes the slow path,
// because its own value is not in scope for it.
const matcher::NamedValueMap& QueryAnalysis::namedValuesBefore(
    const Command& command, matcher::NamedValueMap& scratch) const {
  // Below the last let, where a file grows, every value is in scope.
  if (lets_.empty() || commands_[lets_.back().command].begin < command.begin) return allValues_;
  for (const LetDefinition& let : lets_) {
    if (commands_[let.command].begin >= command.begin) break;
    if (let.value) scratch.insertOrAssign(let.name, *let.value);
  }
  return scratch;
}

std::optional<NameAt> QueryAnalysis::nameAt(size_t offset) const {
  const Command* command = commandAt(offset);
  if (!command || (command->kind != CommandKind::Let && command->kind != CommandKind::Match))
    return std::nullopt;
  size_t exprBegin = expressionBegin(*command);
  if (offset < exprBegin) {
    // In front of the expression only a let's own name counts. Comparing addresses works because
    // commandAt points into the same vector; a sourced let belongs to a source command and so
    // cannot match here.
    for (const LetDefinition& let : lets_)
      if (&commands_[let.command] == command && let.nameBegin <= offset && offset <= let.nameEnd)
        return NameAt{let.nameBegin, let.nameEnd, &let, false};
    return std::nullopt;
  }
  pelko::StringRef expr(text_.data() + exprBegin, command->end - exprBegin);
  Diagnostics ignored;
  Parser::CodeTokenizer tokens(expr, &ignored);
  for (;;) {
    Parser::TokenInfo token = tokens.consumeNextToken();
    if (token.kind == matcher::internal::TokenKind::EndOfInput ||
        token.kind == matcher::internal::TokenKind::Error)
      return std::nullopt;
    if (token.kind != matcher::internal::TokenKind::Identifier) continue;
    size_t begin = libraryOffset(*command, exprBegin, token.range.start);
    size_t end = libraryOffset(*command, exprBegin, token.range.end);
    // Tokens come in rising order, so once one begins past the offset no later one can hold it.
    if (begin > offset) return std::nullopt;
    if (offset > end) continue;
    // A name followed by "(" is always a matcher call, whatever the lets define.
    bool calls = tokens.peekNextToken().kind == matcher::internal::TokenKind::LeftParen;
    const LetDefinition* let = calls ? nullptr : definitionBefore(token.text, *command);
    return NameAt{begin, end, let, calls};
  }
}

const LetDefinition* QueryAnalysis::definitionBefore(pelko::StringRef name,
                                                     const Command& command) const {
  auto lets = letsByName_.find(name.str());
  if (lets == letsByName_.end()) return nullptr;
  // The lets stand in the order of their commands.
  auto after = std::partition_point(lets->second.begin(), lets->second.end(), [&](size_t let) {
    return commands_[lets_[let].command].begin < command.begin;
  });
  // Lets at or below the command are excluded, so with lets of a name at commands 1, 3 and 6,
  // command 5 gets the one at 3 and command 3 the one at 1. The let returned may have no value, if
  // its expression failed.
  return after == lets->second.begin() ? nullptr : &lets_[*(after - 1)];
}

}  // namespace tavro::query::lsp
