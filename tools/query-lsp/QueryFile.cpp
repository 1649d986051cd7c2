#include "QueryFile.h"

#include <algorithm>

namespace tavro::query::lsp {
namespace {

size_t skipBlanks(pelko::StringRef text, size_t from) {
  while (from < text.size() && isBlank(text[from])) ++from;
  return from;
}

size_t skipWord(pelko::StringRef text, size_t from) {
  while (from < text.size() && !isBlank(text[from]) && text[from] != '\n') ++from;
  return from;
}

size_t lineEndFrom(pelko::StringRef text, size_t from) {
  size_t end = text.find('\n', from);
  return end == std::string::npos ? text.size() : end;
}

// Whether the line starting at `start` begins a command of its own although the command above
// is still open: its first word is a command word with more text behind it. Such a line is
// never part of a valid expression, and ending the open command there keeps a half-typed
// command in an editor from swallowing every command below it.
bool startsCommand(pelko::StringRef text, size_t start) {
  size_t word = skipBlanks(text, start);
  size_t wordEnd = skipWord(text, word);
  if (commandKindOf(text.substr(word, wordEnd - word)) == CommandKind::Unknown) return false;
  size_t rest = skipBlanks(text, wordEnd);
  return rest > wordEnd && rest < text.size() && text[rest] != '\n';
}

// What is open at the end of a line of a command.
struct OpenState {
  unsigned depth = 0;  // parentheses
  char quote = 0;      // the quote of an open string literal, or 0
};

// Scans the line of a command from `from` to its end (the offset returned), updating `open`
// and recording nothing: string literals, comments and parentheses as the tokenizer reads them.
size_t scanLine(pelko::StringRef text, size_t from, OpenState& open) {
  size_t i = from;
  while (i < text.size() && text[i] != '\n') {
    char c = text[i];
    if (open.quote) {
      if (c == '\\')
        ++i;  // the escaped byte, a line end among them, neither closes nor escapes further
      else if (c == open.quote)
        open.quote = 0;
    } else if (c == '"' || c == '\'') {
      open.quote = c;
    } else if (c == '#') {
      return lineEndFrom(text, i);
    } else if (c == '(') {
      ++open.depth;
    } else if (c == ')' && open.depth > 0) {
      --open.depth;
    }
    ++i;
  }
  return std::min(i, text.size());
}

}  // namespace

CommandKind commandKindOf(pelko::StringRef word) {
  if (word == "let") return CommandKind::Let;
  if (word == "match" || word == "m") return CommandKind::Match;
  if (word == "set") return CommandKind::Set;
  if (word == "source") return CommandKind::Source;
  if (word == "help") return CommandKind::Help;
  if (word == "quit" || word == "exit") return CommandKind::Quit;
  return CommandKind::Unknown;
}

const std::vector<pelko::StringRef>& commandWords() {
  static const std::vector<pelko::StringRef> words = {"let",    "match", "m",    "set",
                                                      "source", "help",  "quit", "exit"};
  return words;
}

std::vector<Command> splitCommands(pelko::StringRef text) {
  std::vector<Command> commands;
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t first = skipBlanks(text, lineStart);
    if (first == text.size() || text[first] == '\n' || text[first] == '#') {
      lineStart = lineEndFrom(text, first) + 1;
      continue;
    }
    Command command;
    command.begin = first;
    command.wordEnd = skipWord(text, first);
    command.kind = commandKindOf(text.substr(first, command.wordEnd - first));
    OpenState open;
    size_t lineEnd = scanLine(text, command.wordEnd, open);
    bool takesExpression = command.kind == CommandKind::Let || command.kind == CommandKind::Match;
    for (unsigned lines = 1;
         takesExpression && lines < kMaxCommandLines && lineEnd + 1 < text.size() &&
         (open.depth > 0 || open.quote) && !startsCommand(text, lineEnd + 1);
         ++lines) {
      if (!open.quote) command.lineEnds.push_back(lineEnd);
      // An escaped line end inside a string was stepped over by the scan.
      lineEnd = scanLine(text, lineEnd + 1, open);
    }
    command.end = lineEnd;
    if (command.end > first && text[command.end - 1] == '\r') --command.end;
    command.argsBegin = std::min(skipBlanks(text, command.wordEnd), command.end);
    commands.push_back(std::move(command));
    lineStart = lineEnd + 1;
  }
  return commands;
}

std::optional<std::string> irDirective(pelko::StringRef text) {
  pelko::StringRef line = text.substr(0, lineEndFrom(text, 0));
  size_t at = skipBlanks(line, 0);
  if (at == line.size() || line[at] != '#') return std::nullopt;
  at = skipBlanks(line, at + 1);
  if (!line.drop_front(at).startswith("ir:")) return std::nullopt;
  at = skipBlanks(line, at + 3);
  size_t end = line.size();
  while (end > at && isBlank(line[end - 1])) --end;
  if (end == at) return std::nullopt;
  return line.substr(at, end - at).str();
}

}  // namespace tavro::query::lsp
