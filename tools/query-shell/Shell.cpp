#include "Shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "DidYouMean.h"
#include "HostMatchers.h"
#include "Interrupt.h"
#include "NamedValues.h"
#include "QueryLanguage.h"
#include "pelko/Cores.h"
#include "pelko/IntegerParsing.h"
#include "pelko/SafeEcho.h"
#include "query/matcher/Parser.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::shell {
namespace {

using matcher::MatcherCompletion;
using matcher::MatchFinder;
using matcher::internal::Diagnostics;
using matcher::internal::Parser;
using Clock = std::chrono::steady_clock;
using host::isBlank;
using host::skipBlanks;
using host::skipWord;

// Whether the rest of a line from `from` holds nothing but blanks or a comment.
bool restIsEmpty(pelko::StringRef line, size_t from) {
  from = skipBlanks(line, from);
  return from == line.size() || line[from] == '#';
}

pelko::StringRef trimEnd(pelko::StringRef text) {
  size_t size = text.size();
  while (size > 0 && isBlank(text[size - 1])) --size;
  return text.substr(0, size);
}

// Line `line` (from 1) of a text of several lines; empty past its end.
pelko::StringRef lineOf(pelko::StringRef text, unsigned line) {
  for (unsigned i = 1; i < line; ++i) {
    size_t end = text.find('\n');
    if (end == pelko::StringRef::npos) return {};
    text = text.drop_front(end + 1);
  }
  return text.substr(0, text.find('\n'));
}

// The command text with everything before `from` made blank. The parser then counts lines and
// columns in the user's own text, so the message and the caret under the command agree.
std::string expressionText(pelko::StringRef text, size_t from) {
  std::string expr = text.str();
  std::fill(expr.begin(), expr.begin() + static_cast<std::ptrdiff_t>(from), ' ');
  return expr;
}

std::string milliseconds(Clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f ms",
                std::chrono::duration<double, std::milli>(duration).count());
  return text;
}

// The largest file `source` reads.
constexpr size_t kMaxScriptSize = 16 << 20;

bool readScriptFile(const std::string& path, std::string& text, std::string& problem) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = std::strerror(errno);
    return false;
  }
  char chunk[1 << 16];
  bool ok = true;
  while (true) {
    ssize_t count = ::read(fd, chunk, sizeof(chunk));
    if (count < 0 && errno == EINTR && !interruptRequested()) continue;
    if (count < 0) {
      problem = std::strerror(errno);
      ok = false;
      break;
    }
    if (count == 0) break;
    if (text.size() + static_cast<size_t>(count) > kMaxScriptSize) {
      problem = "it is larger than " + std::to_string(kMaxScriptSize) + " bytes";
      ok = false;
      break;
    }
    text.append(chunk, static_cast<size_t>(count));
  }
  ::close(fd);
  return ok;
}

}  // namespace

const char kThreadCounts[] = "a number of threads from 1 to 256";
static_assert(QueryShell::kMaxThreads == 256, "kThreadCounts names the bound");

std::optional<unsigned> threadCountNamed(pelko::StringRef text) {
  unsigned long long count = 0;
  if (pelko::consumeUnsignedInteger(text, 10, count) || !text.empty() || count < 1 ||
      count > QueryShell::kMaxThreads)
    return std::nullopt;
  return static_cast<unsigned>(count);
}

// Each match may use every core the shell may run on: the parts of a tree are matched side by
// side. A shell held to some of the machine's cores (taskset, a container's CPU set) counts
// those alone: a thread per core of the machine then took turns on the cores it had, and a
// count over 10,000,000 operations held to 8 of 15 cores took 1.4 times as long as on 8
// threads.
unsigned QueryShell::defaultThreads() { return std::min(pelko::coresToRunOn(), kMaxThreads); }

namespace {

// The settings of set, in the order completion offers them.
const char* const kSettings[] = {"max-matches", "output", "threads", "timing"};

bool isSetting(pelko::StringRef name) {
  for (pelko::StringRef setting : kSettings)
    if (setting == name) return true;
  return false;
}

const char kExtractHelp[] =
    "  EXPR.extract(\"name\")\n"
    "                       bind the operations that make up each match of EXPR to name;\n"
    "                       inside another matcher, what EXPR matched there, so names\n"
    "                       bind at any depth; match shows each of them with its match,\n"
    "                       at most 1000 a match, and how many more\n";

const char kExpressionHelp[] =
    "Expressions:\n"
    "  A matcher call takes strings (\"...\"), numbers, true or false, named values and\n"
    "  other matchers as arguments, e.g. hasChild(hasName(\"mem.load\")). While a parenthesis\n"
    "  or a string is open, the next line goes on with the expression, unless it starts with a\n"
    "  command word and more (match ..., let x ...): that line starts a new command.\n"
    "  EXPR.extract(\"name\") binds the operations that make up each match to name, at any\n"
    "  depth, and match shows each of them.\n"
    "  Ctrl-C stops a running command; Tab completes what fits at the cursor.\n"
    "Matchers:\n";

}  // namespace

struct QueryShell::Command {
  pelko::StringRef text;  // the whole command; several lines when it went on
  pelko::StringRef word;  // its first word
  size_t argsStart;       // where the text after the word and its blanks starts
};

QueryShell::QueryShell(pelko::raw_ostream& out, pelko::raw_ostream& errors)
    : out_(out), errors_(errors) {
  host::registerHostMatchers(registry_);
}

bool QueryShell::load(const std::string& path) {
  if (std::optional<std::string> refusal = files_.refusal({path}))
    return fail(*refusal) == Status::Done;
  try {
    return loadFile(path);
  } catch (const std::bad_alloc&) {
    outOfMemory("reading '" + path + "'");
    return false;
  }
}

bool QueryShell::loadAll(const std::vector<std::string>& paths) {
  if (std::optional<std::string> refusal = files_.refusal(paths))
    return fail(*refusal) == Status::Done;
  out_.flush();
  if (files_.loadAll(paths, threads_, errors_,
                     [this](const std::string& path) { outOfMemory("reading '" + path + "'"); }))
    return true;
  anyFailed_ = true;
  return false;
}

bool QueryShell::loadFile(const std::string& path) {
  out_.flush();
  if (files_.load(path, threads_, errors_)) return true;
  anyFailed_ = true;
  return false;
}

// What the command held is released as the exception unwinds, so the message can be made.
QueryShell::Status QueryShell::outOfMemory(const std::string& doing) {
  fail("out of memory " + doing);
  return Status::OutOfMemory;
}

QueryShell::Status QueryShell::run(pelko::StringRef text) {
  if (restIsEmpty(text, 0)) return Status::Done;
  if (sourceDepth_ == 0) startCommandOfSession();
  size_t wordStart = skipBlanks(text, 0);
  size_t wordEnd = skipWord(text, wordStart);
  Command command{text, text.substr(wordStart, wordEnd - wordStart), skipBlanks(text, wordEnd)};
  Status status;
  try {
    status = dispatch(command);
  } catch (const std::bad_alloc&) {
    status = outOfMemory("running '" + command.word.str() + "'; the command was dropped");
  }
  out_.flush();
  // A Ctrl-C that came while the command ran, during the last of its output too, stopped it,
  // whether or not the command looked: it is reported here and goes no further.
  if (interruptRequested() && (status == Status::Done || status == Status::Failed))
    status = interrupted();
  if (status == Status::Failed || status == Status::Interrupted) anyFailed_ = true;
  return status;
}

QueryShell::Status QueryShell::dispatch(const Command& command) {
  switch (host::commandKindOf(command.word)) {
    case host::CommandKind::Match:
      return runMatch(command);
    case host::CommandKind::Let:
      return runLet(command);
    case host::CommandKind::Set:
      return runSet(command);
    case host::CommandKind::Source:
      return runSource(command);
    case host::CommandKind::Load:
    case host::CommandKind::Unload:
    case host::CommandKind::Reload:
    case host::CommandKind::Files:
      return runFileCommand(command);
    case host::CommandKind::Help:
      return printHelp(command);
    case host::CommandKind::Quit:
      if (!restIsEmpty(command.text, command.argsStart))
        return fail("'" + command.word.str() + "' takes no arguments");
      return Status::Quit;
    case host::CommandKind::Unknown:
      break;
  }
  return fail("unknown command '" + command.word.str() + "'; 'help' lists the commands");
}

QueryShell::Status QueryShell::runScript(pelko::StringRef name, LineSource nextLine) {
  std::string outerName = std::move(scriptName_);
  unsigned outerLine = scriptLine_;
  scriptName_ = name.str();
  Status result = Status::Done;
  host::CommandReader commands(nextLine);
  // A bound on sourcing stops every script the command opened, not the session's own lines.
  while (!interruptRequested() && !(sourcingStopped_ && sourceDepth_ > 0)) {
    std::optional<host::ReadCommand> command = commands.next();
    if (!command) break;
    scriptLine_ = command->firstLine;
    Status status = run(command->text);
    if (status == Status::Failed) result = Status::Failed;
    if (status == Status::Quit || status == Status::Interrupted || status == Status::OutOfMemory) {
      result = status;
      break;
    }
  }
  if (interruptRequested() && result != Status::Interrupted) result = interrupted();
  scriptName_ = std::move(outerName);
  scriptLine_ = outerLine;
  return result;
}

QueryShell::Status QueryShell::runMatch(const Command& command) {
  Clock::time_point start = Clock::now();
  std::string text = expressionText(command.text, command.argsStart);
  pelko::StringRef expr(text);
  Diagnostics diagnostics;
  std::optional<matcher::DynMatcher> parsed =
      Parser::parseMatcherExpression(expr, registry_, &namedValues_.map(), &diagnostics);
  // The query as JSON records name it.
  pelko::StringRef query = trimEnd(command.text.substr(command.argsStart));
  if (!parsed) {
    reportExpressionErrors(command, diagnostics);
    if (outputMode_ == OutputMode::Json) writeJsonErrors(query, diagnostics);
    return Status::Failed;
  }
  if (files_.files().empty()) {
    const char kNoFile[] = "no IR file is loaded; 'load FILE' reads one";
    if (outputMode_ == OutputMode::Json)
      MatchPrinter::printJsonError(out_, query, {}, 0, 0, kNoFile);
    return fail(kNoFile);
  }
  // Every file's matches, in load order. Count mode shows nothing of a match, so it counts them
  // and makes no record: a million records, each with a vector of its own, cost more than
  // the walk that found them.
  bool countOnly = outputMode_ == OutputMode::Count;
  std::vector<std::vector<MatchFinder::BoundMatch>> matches;
  std::vector<size_t> counts;
  matcher::DynMatcher interruptible = makeInterruptible(*parsed);
  for (IRFiles::File& file : files_.files()) {
    if (countOnly)
      counts.push_back(
          MatchFinder().countMatchesInParallel(file.root.get(), interruptible, threads_));
    else
      matches.push_back(
          MatchFinder().collectBoundMatchesInParallel(file.root.get(), interruptible, threads_));
    if (interruptRequested()) return interruptedMatch(query, file.path);
  }
  Clock::time_point matched = Clock::now();
  // With several files, each one's count names it.
  bool several = files_.files().size() > 1;
  Status status = Status::Done;
  for (size_t i = 0; i < files_.files().size() && status == Status::Done; ++i) {
    IRFiles::File& file = files_.files()[i];
    MatchPrinter printer(*file.session, out_, outputMode_, {query, file.path, several});
    if (countOnly)
      printer.printCount(counts[i]);
    else if (!printer.printMatches(matches[i], maxMatches_))
      status = interruptedMatch(query, file.path);
  }
  if (timing_ && status == Status::Done) {
    out_.flush();
    errors_ << "timing: match " << milliseconds(matched - start) << ", output "
            << milliseconds(Clock::now() - matched) << '\n';
  }
  return status;
}

QueryShell::Status QueryShell::runLet(const Command& command) {
  pelko::StringRef text = command.text;
  size_t nameEnd = skipWord(text, command.argsStart);
  pelko::StringRef name = text.substr(command.argsStart, nameEnd - command.argsStart);
  size_t exprStart = skipBlanks(text, nameEnd);
  if (name.empty() || restIsEmpty(text, exprStart))
    return fail("'let' needs a name and an expression: let NAME EXPR");
  if (!host::isUsableName(name)) return fail(host::unusableNameMessage(name));
  Diagnostics diagnostics;
  if (!namedValues_.define(name, expressionText(text, exprStart), registry_, diagnostics)) {
    reportExpressionErrors(command, diagnostics);
    return Status::Failed;
  }
  return Status::Done;
}

QueryShell::Status QueryShell::runSet(const Command& command) {
  pelko::StringRef text = trimEnd(command.text);
  size_t nameEnd = skipWord(text, command.argsStart);
  pelko::StringRef setting = text.substr(command.argsStart, nameEnd - command.argsStart);
  pelko::StringRef value = text.substr(skipBlanks(text, nameEnd));
  if (setting.empty()) {
    out_ << "output " << outputModeName(outputMode_) << "\nmax-matches " << maxMatches_
         << "\nthreads " << threads_ << "\ntiming " << (timing_ ? "on" : "off") << '\n';
    return Status::Done;
  }
  if (setting == "output") {
    std::optional<OutputMode> mode = outputModeNamed(value);
    if (!mode) return fail(std::string("'set output' takes ") + kOutputModeNames);
    outputMode_ = *mode;
    return Status::Done;
  }
  if (setting == "max-matches") {
    unsigned long long count = 0;
    pelko::StringRef digits = value;
    if (pelko::consumeUnsignedInteger(digits, 10, count) || !digits.empty() || count > SIZE_MAX)
      return fail("'set max-matches' takes a number of matches, or 0 to show all");
    maxMatches_ = static_cast<size_t>(count);
    return Status::Done;
  }
  if (setting == "threads") {
    std::optional<unsigned> threads = threadCountNamed(value);
    if (!threads) return fail(std::string("'set threads' takes ") + kThreadCounts);
    threads_ = *threads;
    return Status::Done;
  }
  if (setting == "timing") {
    if (value != "on" && value != "off") return fail("'set timing' takes on or off");
    timing_ = value == "on";
    if (timing_) {
      out_.flush();
      for (const IRFiles::File& file : files_.files()) {
        errors_ << "timing: reading ";
        pelko::writeEscaped(errors_, file.path);
        errors_ << " took "
                << milliseconds(std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(file.readSeconds)))
                << '\n';
      }
    }
    return Status::Done;
  }
  return fail("unknown setting '" + setting.str() +
              "'; 'set' takes output, max-matches, threads or timing");
}

QueryShell::Status QueryShell::runSource(const Command& command) {
  std::string path = trimEnd(command.text.substr(command.argsStart)).str();
  if (path.empty()) return fail("'source' needs a file: source FILE");
  if (sourcedFiles_ == host::kMaxSourcedFiles)
    return stopSourcing(host::tooManySourcedFilesMessage());
  ++sourcedFiles_;
  return sourceFile(path);
}

QueryShell::Status QueryShell::runFileCommand(const Command& command) {
  const host::CommandSpec& spec = *host::findCommand(command.word);
  std::string path = trimEnd(command.text.substr(command.argsStart)).str();
  if (spec.arguments == host::CommandArguments::File && path.empty())
    return fail("'" + spec.name.str() + "' needs a file: " + spec.usage.str());
  if (spec.arguments == host::CommandArguments::Nothing && !path.empty())
    return fail("'" + spec.name.str() + "' takes no arguments");
  switch (spec.kind) {
    case host::CommandKind::Load:
      if (std::optional<std::string> refusal = files_.refusal({path})) return fail(*refusal);
      if (!loadFile(path)) return Status::Failed;
      writeFileLine("loaded ", files_.files().back());
      return Status::Done;
    case host::CommandKind::Unload:
      if (!files_.unload(path)) return fail("'" + path + "' is not loaded; 'files' lists them");
      return Status::Done;
    case host::CommandKind::Reload:
      return reloadFiles();
    default:
      if (files_.files().empty()) out_ << "no IR file is loaded\n";
      for (const IRFiles::File& file : files_.files()) writeFileLine("", file);
      return Status::Done;
  }
}

// "[what]PATH: N operations", a file as `files` lists it.
void QueryShell::writeFileLine(const char* what, const IRFiles::File& file) {
  out_ << what;
  pelko::writeEscaped(out_, file.path);
  size_t operations = file.operationCount();
  out_ << ": " << operations << (operations == 1 ? " operation\n" : " operations\n");
}

QueryShell::Status QueryShell::reloadFiles() {
  Status status = Status::Done;
  bool anyChanged = false;
  for (IRFiles::File& file : files_.files()) {
    if (interruptRequested()) return interrupted();
    out_.flush();
    switch (files_.reload(file, threads_, errors_)) {
      case IRFiles::Reloaded::Unchanged:
        break;
      case IRFiles::Reloaded::Read:
        anyChanged = true;
        writeFileLine("reloaded ", file);
        break;
      case IRFiles::Reloaded::Kept:
        anyChanged = true;
        status = fail("'" + file.path + "' no longer reads; the tree read before is kept");
        break;
    }
  }
  if (!anyChanged) out_ << "no loaded file has changed\n";
  return status;
}

QueryShell::Status QueryShell::runFile(const std::string& path) {
  if (sourceDepth_ == 0) startCommandOfSession();
  return sourceFile(path);
}

// Each command of the session starts with nothing sourced and no Ctrl-C pending: one that came
// before it, between commands, was not meant for it.
void QueryShell::startCommandOfSession() {
  clearInterrupt();
  sourcedFiles_ = 0;
  sourcingStopped_ = false;
}

// Past a bound on sourcing, the whole command stops, every script it opened included, so
// that a file that sources itself over and over says so once.
QueryShell::Status QueryShell::stopSourcing(const std::string& message) {
  sourcingStopped_ = true;
  return fail(message);
}

QueryShell::Status QueryShell::sourceFile(const std::string& path) {
  if (sourceDepth_ >= host::kMaxSourceDepth) return stopSourcing(host::sourceTooDeepMessage());
  std::string script, problem;
  if (!readScriptFile(path, script, problem))
    return interruptRequested() ? interrupted() : fail("cannot read '" + path + "': " + problem);
  pelko::StringRef rest(script);
  bool atEnd = rest.empty();
  auto nextLine = [&]() -> std::optional<std::string> {
    if (atEnd) return std::nullopt;
    size_t end = rest.find('\n');
    pelko::StringRef line = rest.substr(0, end);
    if (end == pelko::StringRef::npos || end + 1 == rest.size()) atEnd = true;
    rest = end == pelko::StringRef::npos ? pelko::StringRef() : rest.drop_front(end + 1);
    if (!line.empty() && line.back() == '\r') line = line.substr(0, line.size() - 1);
    return line.str();
  };
  ++sourceDepth_;
  Status status = runScript(path, nextLine);
  --sourceDepth_;
  return status;
}

QueryShell::Status QueryShell::printHelp(const Command& command) {
  pelko::StringRef name = trimEnd(command.text.substr(command.argsStart));
  if (!name.empty()) {
    if (const host::CommandSpec* spec = host::findCommand(name)) {
      out_ << spec->help;
      return Status::Done;
    }
    // A setting is shown with all the others, as the rows of set.
    if (isSetting(name)) {
      out_ << host::findCommand("set")->help;
      return Status::Done;
    }
    if (name == "extract") {
      out_ << kExtractHelp;
      return Status::Done;
    }
    const host::HostMatcherDoc* doc = host::findHostMatcherDoc(name);
    if (!doc)
      return fail("no command, setting or matcher is called '" + name.str() +
                  "'; 'help' lists them");
    out_ << doc->signature << "\n  " << doc->description << ".\n  example: match " << doc->example
         << '\n';
    return Status::Done;
  }
  out_ << "Commands:\n";
  for (const host::CommandSpec& spec : host::commandSpecs()) out_ << spec.help;
  out_ << kExpressionHelp;
  size_t width = 0;
  for (const host::HostMatcherDoc& doc : host::hostMatcherDocs())
    width = std::max(width, doc.signature.size());
  for (const host::HostMatcherDoc& doc : host::hostMatcherDocs())
    out_ << "  " << doc.signature << std::string(width + 2 - doc.signature.size(), ' ')
         << doc.description << '\n';
  return Status::Done;
}

// "[script:LINE[:COLUMN]: |LINE:COLUMN: ]error: ", with the line and column of the command's
// text (0 when there is none) turned into the script's.
void QueryShell::writeErrorStart(unsigned line, unsigned column) {
  if (!scriptName_.empty()) {
    pelko::writeEscaped(errors_, scriptName_);
    errors_ << ':' << (line == 0 ? scriptLine_ : scriptLine_ + line - 1) << ':';
    if (line != 0) errors_ << column << ':';
    errors_ << ' ';
  } else if (line != 0) {
    errors_ << line << ':' << column << ": ";
  }
  errors_.changeColor(pelko::raw_ostream::Colors::Red, true) << "error: ";
  errors_.resetColor();
}

QueryShell::Status QueryShell::fail(const std::string& message) {
  anyFailed_ = true;
  out_.flush();
  writeErrorStart(0, 0);
  pelko::writeEscaped(errors_, message);
  errors_ << '\n';
  return Status::Failed;
}

QueryShell::Status QueryShell::interrupted() {
  clearInterrupt();
  out_.flush();
  errors_ << "interrupted\n";
  return Status::Interrupted;
}

QueryShell::Status QueryShell::interruptedMatch(pelko::StringRef query, pelko::StringRef file) {
  if (outputMode_ == OutputMode::Json)
    MatchPrinter::printJsonError(out_, query, file, 0, 0, "interrupted");
  return interrupted();
}

namespace {

// The text of message `index` of `error`, without its position.
std::string messageText(const Diagnostics& diagnostics, const Diagnostics::ErrorContent& error,
                        size_t index) {
  Diagnostics::ErrorContent::Message unplaced = error.messages[index];
  unplaced.range = {};
  std::string text;
  pelko::raw_string_ostream textStream(text);
  diagnostics.printMessage(
      unplaced, error.messages.size() > 1 ? "Candidate " + std::to_string(index + 1) + ": " : "",
      textStream);
  return text;
}

}  // namespace

// An error record for each message, at its line and column as the error's text gives them.
void QueryShell::writeJsonErrors(pelko::StringRef query, const Diagnostics& diagnostics) {
  for (const Diagnostics::ErrorContent& error : diagnostics.getErrors())
    for (size_t i = 0; i < error.messages.size(); ++i) {
      const Diagnostics::ErrorContent::Message& message = error.messages[i];
      unsigned line = message.range.start.line;
      // In a script, its line, as the error's text gives it.
      if (!scriptName_.empty()) line = line == 0 ? scriptLine_ : scriptLine_ + line - 1;
      MatchPrinter::printJsonError(out_, query, {}, line, message.range.start.column,
                                   messageText(diagnostics, error, i));
    }
}

void QueryShell::reportExpressionErrors(const Command& command, const Diagnostics& diagnostics) {
  out_.flush();
  for (const Diagnostics::ErrorContent& error : diagnostics.getErrors())
    for (size_t i = 0; i < error.messages.size(); ++i) {
      const Diagnostics::ErrorContent::Message& message = error.messages[i];
      unsigned line = message.range.start.line, column = message.range.start.column;
      writeErrorStart(line, column);
      // The text alone: the position is written above, in the script's terms.
      pelko::writeEscaped(errors_, messageText(diagnostics, error, i));
      errors_ << '\n';
      if (line == 0) {
        pelko::writeEscaped(errors_, lineOf(command.text, 1));
        errors_ << '\n';
      } else {
        matcher::printSourceLine(errors_, command.text, message.range.start);
      }
      if (message.type == matcher::internal::ErrorType::TrailingTokens)
        writeTrailingNote(command.text, message.range);
      std::string suggestion = host::didYouMean(message, &namedValues_.map());
      if (!suggestion.empty()) writeNote(suggestion);
    }
}

// The library's message for text behind a complete expression speaks of its end: the note says
// what was found there.
void QueryShell::writeTrailingNote(pelko::StringRef text,
                                   const matcher::internal::SourceRange& range) {
  pelko::StringRef line = lineOf(text, range.start.line);
  size_t begin = std::min<size_t>(range.start.column - 1, line.size());
  size_t end = range.end.line == range.start.line ? range.end.column - 1 : line.size();
  writeNote(host::trailingTextNote(line.substr(begin, std::max(end, begin) - begin)));
}

void QueryShell::writeNote(const std::string& text) {
  errors_.changeColor(pelko::raw_ostream::Colors::SavedColor, true) << "note: ";
  errors_.resetColor();
  pelko::writeEscaped(errors_, text);
  errors_ << '\n';
}

namespace {

// The words that begin with what is typed of the word that ends at `cursor`, each completed by
// the rest of it and `after`, and shown as itself.
template <typename Words>
std::vector<MatcherCompletion> completeWord(pelko::StringRef line, size_t cursor,
                                            const Words& words, const char* after) {
  size_t start = cursor;
  while (start > 0 && !isBlank(line[start - 1])) --start;
  pelko::StringRef typed = line.substr(start, cursor - start);
  std::vector<MatcherCompletion> candidates;
  for (pelko::StringRef word : words)
    if (word.startswith(typed))
      candidates.emplace_back(word.substr(typed.size()).str() + after, word);
  return candidates;
}

// The settings and their values, after "set".
std::vector<MatcherCompletion> completeSetting(pelko::StringRef line, size_t argsStart,
                                               size_t cursor) {
  static const char* const kSwitch[] = {"off", "on"};
  size_t settingEnd = skipWord(line, argsStart);
  if (cursor <= settingEnd) return completeWord(line, cursor, kSettings, " ");
  pelko::StringRef setting = line.substr(argsStart, settingEnd - argsStart);
  if (setting == "output") return completeWord(line, cursor, outputModeNames(), "");
  if (setting == "timing") return completeWord(line, cursor, kSwitch, "");
  return {};
}

}  // namespace

std::vector<MatcherCompletion> QueryShell::complete(pelko::StringRef line, size_t cursor) const {
  cursor = std::min(cursor, line.size());
  size_t wordStart = skipBlanks(line, 0);
  size_t wordEnd = skipWord(line, wordStart);
  if (cursor <= wordEnd) {
    if (cursor < wordStart) return {};
    return completeWord(line, cursor, host::commandWords(), " ");
  }
  pelko::StringRef command = line.substr(wordStart, wordEnd - wordStart);
  size_t exprStart = skipBlanks(line, wordEnd);
  if (command == "set") return completeSetting(line, std::min(exprStart, cursor), cursor);
  if (command == "help") {
    // Whatever help describes: commands, settings, extract and matchers.
    static const std::vector<pelko::StringRef> topics = [] {
      std::vector<pelko::StringRef> words = host::commandWords();
      words.insert(words.end(), std::begin(kSettings), std::end(kSettings));
      words.push_back("extract");
      return words;
    }();
    std::vector<MatcherCompletion> names = completeWord(line, cursor, topics, "");
    pelko::StringRef typed = line.substr(exprStart, cursor - std::min(cursor, exprStart));
    for (const host::HostMatcherDoc& doc : host::hostMatcherDocs())
      if (doc.name.startswith(typed))
        names.emplace_back(doc.name.substr(typed.size()).str(), doc.signature.str());
    return names;
  }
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
                                          registry_, &namedValues_.map());
}

}  // namespace tavro::query::shell
