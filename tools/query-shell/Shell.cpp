#include "Shell.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "HostMatchers.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::shell {
namespace {

using matcher::MatcherCompletion;
using matcher::internal::Diagnostics;
using matcher::internal::Parser;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

size_t skipBlanks(pelko::StringRef line, size_t from) {
  while (from < line.size() && isBlank(line[from])) ++from;
  return from;
}

size_t skipWord(pelko::StringRef line, size_t from) {
  while (from < line.size() && !isBlank(line[from])) ++from;
  return from;
}

// Whether the rest of a line from `from` holds nothing but blanks or a comment.
bool restIsEmpty(pelko::StringRef line, size_t from) {
  from = skipBlanks(line, from);
  return from == line.size() || line[from] == '#';
}

// A name that an expression can refer to: the expression language reads letters and digits,
// starting with a letter, and takes "true" and "false" for literals.
bool isUsableName(pelko::StringRef name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return name != "true" && name != "false";
}

constexpr const char* kCommandNames[] = {"help", "let", "match", "quit"};

const char kHelpText[] =
    "Commands:\n"
    "  match EXPR      print every operation that EXPR matches (short: m EXPR)\n"
    "  let NAME EXPR   keep the value of EXPR under NAME for later expressions\n"
    "  help            show this text\n"
    "  quit            leave the shell (so does the end of the input)\n"
    "Matchers:\n";

}  // namespace

QueryShell::QueryShell(tavro::query::QuerySession& session, tavro::Operation* root,
                       pelko::raw_ostream& out, pelko::raw_ostream& errors)
    : session_(session), root_(root), out_(out), errors_(errors) {
  host::registerHostMatchers(registry_);
}

QueryShell::Status QueryShell::run(pelko::StringRef line) {
  size_t wordStart = skipBlanks(line, 0);
  if (restIsEmpty(line, 0)) return Status::Done;
  size_t wordEnd = skipWord(line, wordStart);
  pelko::StringRef command = line.substr(wordStart, wordEnd - wordStart);
  size_t argsStart = skipBlanks(line, wordEnd);
  Status status;
  if (command == "match" || command == "m") {
    status = runMatch(line, argsStart);
  } else if (command == "let") {
    status = runLet(line, argsStart);
  } else if (command == "help" || command == "quit") {
    if (!restIsEmpty(line, argsStart))
      status = fail("'" + command.str() + "' takes no arguments");
    else
      status = command == "help" ? printHelp() : Status::Quit;
  } else {
    status = fail("unknown command '" + command.str() + "'; 'help' lists the commands");
  }
  out_.flush();
  return status;
}

QueryShell::Status QueryShell::runMatch(pelko::StringRef line, size_t exprStart) {
  pelko::StringRef expr = line.substr(exprStart);
  Diagnostics diagnostics;
  std::optional<matcher::DynMatcher> parsed =
      Parser::parseMatcherExpression(expr, registry_, &namedValues_, &diagnostics);
  if (!parsed) {
    reportExpressionErrors(line, exprStart, diagnostics);
    return Status::Failed;
  }
  matcher::MatchFinder finder;
  std::vector<matcher::MatchFinder::MatchResult> matches = finder.collectMatches(root_, *parsed);
  const std::string& binding = parsed->getFunctionName();
  for (const matcher::MatchFinder::MatchResult& match : matches) {
    finder.printMatch(out_, session_, match.rootOp);
    if (binding.empty()) continue;
    for (tavro::Operation* bound : match.matchedOps)
      finder.printMatch(out_, session_, bound, binding);
  }
  out_ << matches.size() << (matches.size() == 1 ? " match.\n" : " matches.\n");
  return Status::Done;
}

QueryShell::Status QueryShell::runLet(pelko::StringRef line, size_t nameStart) {
  size_t nameEnd = skipWord(line, nameStart);
  pelko::StringRef name = line.substr(nameStart, nameEnd - nameStart);
  size_t exprStart = skipBlanks(line, nameEnd);
  if (name.empty() || restIsEmpty(line, exprStart))
    return fail("'let' needs a name and an expression: let NAME EXPR");
  if (!isUsableName(name))
    return fail("'" + name.str() +
                "' cannot be used in an expression: a name is letters and digits, starting with "
                "a letter, and not true or false");
  // String values refer to the text they were parsed from, so the text stays for the session.
  auto text = std::make_unique<std::string>(line.substr(exprStart).str());
  pelko::StringRef expr(*text);
  matcher::VariantValue value;
  Diagnostics diagnostics;
  if (!Parser::parseExpression(expr, registry_, &namedValues_, &value, &diagnostics)) {
    reportExpressionErrors(line, exprStart, diagnostics);
    return Status::Failed;
  }
  letTexts_.push_back(std::move(text));
  namedValues_.insertOrAssign(name, value);
  return Status::Done;
}

QueryShell::Status QueryShell::printHelp() {
  std::vector<MatcherCompletion> matchers =
      matcher::RegistryManager::getMatcherCompletions({matcher::ArgKind::Matcher}, registry_);
  std::sort(matchers.begin(), matchers.end(),
            [](const MatcherCompletion& a, const MatcherCompletion& b) {
              return a.insertText < b.insertText;
            });
  out_ << kHelpText;
  for (const MatcherCompletion& candidate : matchers) out_ << "  " << candidate.displayText << '\n';
  return Status::Done;
}

QueryShell::Status QueryShell::fail(const std::string& message) {
  out_.flush();
  errors_ << "error: " << message << '\n';
  return Status::Failed;
}

void QueryShell::reportExpressionErrors(pelko::StringRef line, size_t exprStart,
                                        const Diagnostics& diagnostics) {
  out_.flush();
  // The command line, and under it a caret at the first byte of every error that has a
  // position. The expression is one line, so only line 1 occurs; the blanks copy the line's
  // tabs to keep the carets aligned.
  std::string carets;
  for (const Diagnostics::ErrorContent& error : diagnostics.getErrors())
    for (const Diagnostics::ErrorContent::Message& message : error.messages) {
      if (message.range.start.line != 1 || message.range.start.column == 0) continue;
      size_t at = exprStart + message.range.start.column - 1;
      if (at > line.size()) at = line.size();
      while (carets.size() <= at) {
        size_t i = carets.size();
        carets.push_back(i < line.size() && line[i] == '\t' ? '\t' : ' ');
      }
      carets[at] = '^';
    }
  errors_ << line << '\n';
  if (!carets.empty()) errors_ << carets << '\n';
  diagnostics.print(errors_);
  errors_ << '\n';
}

std::vector<MatcherCompletion> QueryShell::complete(pelko::StringRef line, size_t cursor) const {
  cursor = std::min(cursor, line.size());
  size_t wordStart = skipBlanks(line, 0);
  size_t wordEnd = skipWord(line, wordStart);
  if (cursor <= wordEnd) {
    std::vector<MatcherCompletion> commands;
    if (cursor < wordStart) return commands;
    pelko::StringRef typed = line.substr(wordStart, cursor - wordStart);
    for (pelko::StringRef name : kCommandNames)
      if (name.startswith(typed))
        commands.emplace_back(name.substr(typed.size()).str() + " ", name);
    return commands;
  }
  pelko::StringRef command = line.substr(wordStart, wordEnd - wordStart);
  size_t exprStart = skipBlanks(line, wordEnd);
  if (command == "let") {
    // The name is the user's to choose; only the expression after it completes.
    size_t nameEnd = skipWord(line, exprStart);
    if (cursor <= nameEnd) return {};
    exprStart = skipBlanks(line, nameEnd);
  } else if (command != "match" && command != "m") {
    return {};
  }
  exprStart = std::min(exprStart, cursor);
  pelko::StringRef expr = line.substr(exprStart);
  return Parser::completeExpressionByKind(expr, static_cast<unsigned>(cursor - exprStart),
                                          registry_, &namedValues_);
}

}  // namespace tavro::query::shell
