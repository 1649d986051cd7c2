/*
 * Holds the table of commands and cuts input into commands, one to a line unless an expression is
 * still open at the line's end. Lookups, word lists and messages about commands read that one
 * table. OpenCommand scans each line as it comes and carries the open parentheses and the open
 * quote to the next, which decides whether a command goes on. splitCommands does this over a whole
 * text and gives offsets into it; CommandReader does it over lines handed to it one at a time and
 * gives joined text. Both ask the same goesOnWith, so they end a command by the same rule.
 */
#include "QueryLanguage.h"

#include <algorithm>
#include <utility>

namespace tavro::query::host {
namespace {

// The order here is the order in which commandWords and commandList give the commands. An empty
// alias means there is none.
const CommandSpec kCommands[] = {
    {CommandKind::Match, "match", "m", CommandArguments::Expression, "match EXPR",
     "  match EXPR           print every operation that EXPR matches, in source order, then\n"
     "                       how many (short: m EXPR)\n"},
    {CommandKind::Let, "let", "", CommandArguments::NameAndExpression, "let NAME EXPR",
     "  let NAME EXPR        keep the value of EXPR under NAME for later expressions\n"},
    {CommandKind::Set, "set", "", CommandArguments::Setting, "set SETTING VALUE",
     "  set output MODE      show each match as: location (a note under its source line),\n"
     "                       op (its position and line), tree (the operation and all in\n"
     "                       it, at most 200 lines), count (the count only), json (one\n"
     "                       object per line)\n"
     "  set max-matches N    show at most N matches of each file and say how many more\n"
     "                       there were; 0 shows all\n"
     "  set threads N        match on N threads, 1 to 256 (the default: one per core)\n"
     "  set timing on|off    say how long reading the file and each match took\n"
     "  set                  show the settings\n"},
    {CommandKind::Source, "source", "", CommandArguments::File, "source FILE",
     "  source FILE          run the commands in FILE, one per line\n"},
    {CommandKind::Load, "load", "", CommandArguments::File, "load FILE",
     "  load FILE            read the IR file FILE too; match runs over every file loaded\n"},
    {CommandKind::Unload, "unload", "", CommandArguments::File, "unload FILE",
     "  unload FILE          drop the IR file FILE from the session\n"},
    {CommandKind::Reload, "reload", "", CommandArguments::Nothing, "reload",
     "  reload               read again every IR file that changed; lets are kept, and a\n"
     "                       file that no longer reads keeps its tree and says why\n"},
    {CommandKind::Files, "files", "", CommandArguments::Nothing, "files",
     "  files                list the IR files loaded, with their operation counts\n"},
    {CommandKind::Help, "help", "", CommandArguments::Topic, "help [NAME]",
     "  help [NAME]          show this text, or what the command, setting or matcher NAME\n"
     "                       does; help extract tells how a match binds names\n"},
    {CommandKind::Quit, "quit", "exit", CommandArguments::Nothing, "quit",
     "  quit, exit           leave the shell (so do Ctrl-D and the end of the input)\n"},
};

pelko::StringRef firstWord(pelko::StringRef line) {
  size_t begin = skipBlanks(line, 0);
  return line.substr(begin, skipWord(line, begin) - begin);
}

// Whether `line` begins a command of its own although the command above is still open: its
// first word is a command word with more text behind it.
bool startsCommand(pelko::StringRef line) {
  // A command word alone on its line does not count, since it may be a piece of the open
  // expression: "set threads 4" begins a command, "files" does not.
  size_t begin = skipBlanks(line, 0);
  size_t wordEnd = skipWord(line, begin);
  if (commandKindOf(line.substr(begin, wordEnd - begin)) == CommandKind::Unknown) return false;
  size_t rest = skipBlanks(line, wordEnd);
  return rest > wordEnd && rest < line.size();
}

}  // namespace

pelko::ArrayRef<CommandSpec> commandSpecs() { return kCommands; }

// The result points into the static table, so it stays valid. An empty word finds nothing: rows
// without an alias are not compared by it, or their empty alias would equal the word.
const CommandSpec* findCommand(pelko::StringRef word) {
  for (const CommandSpec& spec : kCommands)
    if (word == spec.name || (!spec.alias.empty() && word == spec.alias)) return &spec;
  return nullptr;
}

CommandKind commandKindOf(pelko::StringRef word) {
  const CommandSpec* spec = findCommand(word);
  return spec ? spec->kind : CommandKind::Unknown;
}

// Built at the first call and kept, so the reference may be held.
const std::vector<pelko::StringRef>& commandWords() {
  static const std::vector<pelko::StringRef> words = [] {
    std::vector<pelko::StringRef> all;
    for (const CommandSpec& spec : kCommands) {
      all.push_back(spec.name);
      if (!spec.alias.empty()) all.push_back(spec.alias);
    }
    return all;
  }();
  return words;
}

std::string commandList() {
  std::string list;
  pelko::ArrayRef<CommandSpec> specs = kCommands;
  for (size_t i = 0; i < specs.size(); ++i) {
    // Only the last name is joined by "and", which gives "match (or m), let, set, ... help and
    // quit (or exit)".
    if (i > 0) list += i + 1 == specs.size() ? " and " : ", ";
    list += specs[i].name.str();
    if (!specs[i].alias.empty()) list += " (or " + specs[i].alias.str() + ")";
  }
  return list;
}

bool takesExpression(CommandKind kind) {
  return kind == CommandKind::Match || kind == CommandKind::Let;
}

size_t skipBlanks(pelko::StringRef text, size_t from) {
  while (from < text.size() && isBlank(text[from])) ++from;
  return from;
}

// Stops at a newline as well, because splitCommands passes the whole text and a word at the end of
// a line must not run into the next.
size_t skipWord(pelko::StringRef text, size_t from) {
  while (from < text.size() && !isBlank(text[from]) && text[from] != '\n') ++from;
  return from;
}

bool isBlankOrComment(pelko::StringRef line) {
  size_t first = skipBlanks(line, 0);
  return first == line.size() || line[first] == '#';
}

std::string trailingTextNote(pelko::StringRef found) {
  constexpr size_t kShown = 40;
  std::string shown = found.substr(0, kShown).str();
  if (found.size() > kShown) shown += "...";
  return "found '" + shown + "' after a complete expression";
}

std::string sourceTooDeepMessage() {
  return "'source' nests more than " + std::to_string(kMaxSourceDepth) + " files deep";
}

std::string tooManySourcedFilesMessage() {
  return "'source' reads more than " + std::to_string(kMaxSourcedFiles) + " files for one command";
}

// The command word gives the kind and is left out of the scan, so only what follows it can open a
// parenthesis or a string.
OpenCommand::OpenCommand(pelko::StringRef firstLine) : kind_(commandKindOf(firstWord(firstLine))) {
  scan(firstLine.drop_front(skipWord(firstLine, skipBlanks(firstLine, 0))));
}

// The limit on lines keeps an expression that is never closed from taking in all the input after
// it.
bool OpenCommand::wantsMore() const {
  return takesExpression(kind_) && (depth_ > 0 || quote_ != 0) && lines_ < kMaxCommandLines;
}

// A line that starts a command ends the open one, even inside a string, so a forgotten parenthesis
// spoils one command and not those after it. Blank and comment lines do go on with it.
bool OpenCommand::goesOnWith(pelko::StringRef line) const {
  return wantsMore() && !startsCommand(line);
}

void OpenCommand::add(pelko::StringRef line) {
  ++lines_;
  scan(line);
}

// String literals, comments and parentheses as the expression tokenizer reads them. A line end
// never closes a string, so an escaped one needs no state across lines.
void OpenCommand::scan(pelko::StringRef line) {
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote_) {
      if (c == '\\')
        ++i;  // the escaped byte neither closes the literal nor escapes further
      else if (c == quote_)
        quote_ = 0;
    } else if (c == '"' || c == '\'') {
      quote_ = c;
    } else if (c == '#') {
      // Reached only outside a string, so a '#' within quotes is text, while parentheses and
      // quotes in a comment count for nothing.
      return;
    } else if (c == '(') {
      ++depth_;
    } else if (c == ')' && depth_ > 0) {
      // A ')' with nothing open is passed over, so that it cannot cancel a later '(': after ") ("
      // one parenthesis is open, not none.
      --depth_;
    }
  }
}

std::vector<Command> splitCommands(pelko::StringRef text) {
  std::vector<Command> commands;
  size_t lineStart = 0;
  unsigned lineNumber = 0;
  auto lineEndFrom = [&](size_t from) { return std::min(text.find('\n', from), text.size()); };
  while (lineStart < text.size()) {
    size_t lineEnd = lineEndFrom(lineStart);
    pelko::StringRef line = text.substr(lineStart, lineEnd - lineStart);
    ++lineNumber;
    // Such a line makes no command but has been counted, so later line numbers stay right.
    if (isBlankOrComment(line)) {
      lineStart = lineEnd + 1;
      continue;
    }
    Command command;
    command.begin = skipBlanks(text, lineStart);
    command.wordEnd = skipWord(text, command.begin);
    command.firstLine = lineNumber;
    OpenCommand open(line);
    command.kind = open.kind();
    while (lineEnd + 1 < text.size()) {
      size_t nextEnd = lineEndFrom(lineEnd + 1);
      pelko::StringRef next = text.substr(lineEnd + 1, nextEnd - lineEnd - 1);
      if (!open.goesOnWith(next)) break;
      // Records the newlines that separate parts of the expression, not those that belong to a
      // string literal. It must come before add, which moves the state on past the next line.
      if (!open.insideString()) command.lineEnds.push_back(lineEnd);
      open.add(next);
      ++lineNumber;
      lineEnd = nextEnd;
    }
    command.lastLine = lineNumber;
    command.end = lineEnd;
    // Leaves the carriage return of a CRLF line end out of the command.
    if (command.end > command.begin && text[command.end - 1] == '\r') --command.end;
    // Capped at the end, so a command without arguments gets an empty range.
    command.argsBegin = std::min(skipBlanks(text, command.wordEnd), command.end);
    commands.push_back(std::move(command));
    lineStart = lineEnd + 1;
  }
  return commands;
}

std::optional<std::string> CommandReader::takeLine() {
  std::optional<std::string> line = std::move(kept_);
  // Moving from an optional leaves it engaged, so without the reset the same line would be given
  // again.
  kept_.reset();
  if (!line) line = nextLine_();
  if (line) ++lineNumber_;
  return line;
}

std::optional<ReadCommand> CommandReader::next() {
  std::optional<std::string> line;
  do line = takeLine();
  while (line && isBlankOrComment(*line));
  if (!line) return std::nullopt;
  ReadCommand command{std::move(*line), lineNumber_, lineNumber_};
  OpenCommand open(command.text);
  // Asked before reading, so a complete command is returned without waiting for another line.
  while (open.wantsMore()) {
    // Read past takeLine so that the line is counted only once it joins the command. One that is
    // kept back is counted when takeLine hands it out.
    std::optional<std::string> more = nextLine_();
    // At the end of the input the command is given as it stands, even with a parenthesis open.
    if (!more) break;
    if (!open.goesOnWith(*more)) {
      kept_ = std::move(more);
      break;
    }
    open.add(*more);
    command.text += '\n';
    command.text += *more;
    command.lastLine = ++lineNumber_;
  }
  return command;
}

}  // namespace tavro::query::host
