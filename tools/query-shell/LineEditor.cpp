/*
 * Reads the shell's command lines, through libedit when it is built in and otherwise through a
 * plain buffered reader on standard input. With libedit, the callbacks for the prompt and for Tab
 * find their `State` through the editor's client data, and `planCompletion` turns the completer's
 * candidates into text to insert and a list to show. `readLine` returns one line at a time, and
 * the caller passes the finished command to `remember`, which saves the history. Both ways of
 * reading give nothing when Ctrl-C ends the wait, so the caller has to check the interrupt flag to
 * tell that from the end of the input.
 */
#include "LineEditor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Interrupt.h"

#ifdef TQ_HAVE_LIBEDIT
#include <histedit.h>
#endif

namespace tavro::query::shell {

using matcher::MatcherCompletion;

CompletionPlan planCompletion(const std::vector<MatcherCompletion>& candidates) {
  CompletionPlan plan;
  if (candidates.empty()) return plan;
  std::vector<const MatcherCompletion*> ordered;
  for (const MatcherCompletion& candidate : candidates) ordered.push_back(&candidate);
  // Sorts pointers rather than the candidates, and stably, so that equal insert texts keep the
  // order they came in.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const MatcherCompletion* a, const MatcherCompletion* b) {
                     return a->insertText < b->insertText;
                   });
  plan.insert = ordered.front()->insertText;
  // Shortens the first text to what each candidate shares with it: "Name(" and "NameOf(" leave
  // "Name". Candidates with no common beginning leave an empty text, and then only the list is
  // shown.
  for (const MatcherCompletion* candidate : ordered) {
    size_t common = 0;
    while (common < plan.insert.size() && common < candidate->insertText.size() &&
           plan.insert[common] == candidate->insertText[common])
      ++common;
    plan.insert.resize(common);
  }
  if (ordered.size() > 1)
    for (const MatcherCompletion* candidate : ordered) plan.shown.push_back(candidate->displayText);
  return plan;
}

std::optional<std::string> FdLineReader::next() {
  while (true) {
    size_t end = buffer_.find('\n', start_);
    // Once the input has ended, a last line without a newline is still delivered.
    if (end != std::string::npos || (ended_ && start_ < buffer_.size())) {
      if (end == std::string::npos) end = buffer_.size();
      std::string line = buffer_.substr(start_, end - start_);
      // After such a last line this is one past the buffer's end; the next search then finds
      // nothing and the call returns nothing.
      start_ = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (ended_ || !fill()) return std::nullopt;
  }
}

// Reads more of the input behind what is buffered; false on an error or Ctrl-C.
bool FdLineReader::fill() {
  // Drops the lines already handed out. `next` calls this only when no newline is left, so the
  // remainder is the start of one unfinished line, and the size check below measures that line
  // alone.
  buffer_.erase(0, std::min(start_, buffer_.size()));
  start_ = 0;
  if (buffer_.size() >= kMaxLineSize) {
    error_ = "a line is longer than " + std::to_string(kMaxLineSize) + " bytes";
    return false;
  }
  char chunk[1 << 16];
  while (true) {
    ssize_t count = ::read(fd_, chunk, sizeof(chunk));
    if (count > 0) {
      buffer_.append(chunk, static_cast<size_t>(count));
      return true;
    }
    if (count == 0) {
      // Reports success so that `next` looks at the buffer once more and can return an
      // unterminated last line.
      ended_ = true;
      return true;
    }
    if (errno != EINTR) {
      error_ = std::strerror(errno);
      return false;
    }
    // Any other signal just repeats the read.
    if (interruptRequested()) return false;
  }
}

namespace {

// Makes `path` and the folders above it, as far as they are missing.
bool makeFolders(const std::string& path) {
  // Starts the search at 1 to skip the leading slash. For "/a/b/c" it makes "/a", "/a/b" and then,
  // when no slash is left, the whole path.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    // A folder that exists already is no failure. New ones are open to their owner only, as a
    // history can hold private text.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::optional<std::string> LineEditor::userFolder(const char* variable, const char* underHome) {
  const char* named = std::getenv(variable);
  if (named && named[0] == '/') return std::string(named);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return std::string(home) + "/" + underHome;
}

std::string LineEditor::historyFile() {
  std::optional<std::string> state = userFolder("XDG_STATE_HOME", ".local/state");
  // An empty name makes the editor keep its history in memory only.
  if (!state) return {};
  std::string folder = *state + "/query-shell";
  if (!makeFolders(folder)) return {};
  return folder + "/history";
}

#ifdef TQ_HAVE_LIBEDIT

struct LineEditor::State {
  std::string prompt;
  Completer completer;
  std::string historyFile;
  EditLine* editLine = nullptr;
  History* history = nullptr;

  // libedit passes its callbacks only the `EditLine`; the constructor stored the `State` pointer
  // in it.
  static State& of(EditLine* editLine) {
    void* data = nullptr;
    el_get(editLine, EL_CLIENTDATA, &data);
    return *static_cast<State*>(data);
  }

  static char* promptOf(EditLine* editLine) { return of(editLine).prompt.data(); }

  // Bound to Tab. The candidate list is written below the line, and the line is drawn again
  // under it.
  static unsigned char complete(EditLine* editLine, int) {
    const LineInfo* info = el_line(editLine);
    pelko::StringRef line(info->buffer, static_cast<size_t>(info->lastchar - info->buffer));
    // The completer gets the whole line and the cursor's offset in it, as the cursor may stand in
    // the middle.
    auto cursor = static_cast<size_t>(info->cursor - info->buffer);
    std::vector<MatcherCompletion> candidates = of(editLine).completer(line, cursor);
    if (candidates.empty()) return CC_REFRESH_BEEP;
    CompletionPlan plan = planCompletion(candidates);
    // The insertion fails when the line has no room for the text; the list is then not shown
    // either.
    if (!plan.insert.empty() && el_insertstr(editLine, plan.insert.c_str()) != 0)
      return CC_REFRESH_BEEP;
    if (plan.shown.empty()) return CC_REFRESH;
    std::fputs("\n", stdout);
    for (const std::string& shown : plan.shown) std::printf("%s\n", shown.c_str());
    std::fflush(stdout);
    return CC_REDISPLAY;
  }
};

LineEditor::LineEditor(const char* programName, Completer completer, std::string historyFile)
    : state_(std::make_unique<State>()) {
  state_->completer = std::move(completer);
  state_->historyFile = std::move(historyFile);
  state_->history = history_init();
  HistEvent event;
  history(state_->history, &event, H_SETSIZE, kHistorySize);
  history(state_->history, &event, H_SETUNIQUE, 1);
  if (!state_->historyFile.empty())
    history(state_->history, &event, H_LOAD, state_->historyFile.c_str());
  EditLine* editLine = el_init(programName, stdin, stdout, stderr);
  state_->editLine = editLine;
  // Without an editor the object stays usable: `readLine` returns nothing at once, and the history
  // still works.
  if (!editLine) return;
  // Comes before the prompt and Tab are set up, since both callbacks read it.
  el_set(editLine, EL_CLIENTDATA, static_cast<void*>(state_.get()));
  el_set(editLine, EL_EDITOR, "emacs");
  el_set(editLine, EL_SIGNAL, 1);
  el_set(editLine, EL_PROMPT, &State::promptOf);
  el_set(editLine, EL_HIST, history, state_->history);
  // The wide form keeps the two texts as given; the narrow one copies them and never frees
  // the copies.
  el_wset(editLine, EL_ADDFN, L"tq-complete", L"complete the command or expression",
          &State::complete);
  // Binds by name, so the function has to be added first. The null pointer ends the variable
  // argument list and needs its type spelled out there.
  el_set(editLine, EL_BIND, "^I", "tq-complete", static_cast<const char*>(nullptr));
}

LineEditor::~LineEditor() {
  // The editor holds a pointer to the history, so it ends first.
  if (state_->editLine) el_end(state_->editLine);
  history_end(state_->history);
}

std::optional<std::string> LineEditor::readLine(const char* prompt) {
  if (!state_->editLine) return std::nullopt;
  // Stored before `el_gets`, which asks `promptOf` for it while drawing.
  state_->prompt = prompt;
  int count = 0;
  const char* text = el_gets(state_->editLine, &count);
  if (!text || count <= 0) {
    // Ctrl-C ends the wait with the half-typed line still in the editor's buffer, which the
    // next prompt would show again: it goes, as in shells.
    if (interruptRequested()) {
      el_reset(state_->editLine);
      const LineInfo* info = el_line(state_->editLine);
      // `el_deletestr` removes what stands before the cursor, so the cursor goes to the end first.
      // With "abcdef" and the cursor after "ab", it moves by 4 and then 6 characters are deleted.
      el_cursor(state_->editLine, static_cast<int>(info->lastchar - info->cursor));
      el_deletestr(state_->editLine, static_cast<int>(info->lastchar - info->buffer));
    }
    return std::nullopt;
  }
  // Copied because the text belongs to the editor, which reuses it for the next line.
  std::string line(text, static_cast<size_t>(count));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void LineEditor::remember(const std::string& command) {
  // A blank command leaves no entry.
  if (command.find_first_not_of(" \t\n") == std::string::npos) return;
  // A history entry is one line: the command's lines are joined by blanks.
  std::string entry = command;
  std::replace(entry.begin(), entry.end(), '\n', ' ');
  HistEvent event;
  history(state_->history, &event, H_ENTER, entry.c_str());
  // Written at once, so that a session that ends badly keeps its lines too.
  if (!state_->historyFile.empty())
    history(state_->history, &event, H_SAVE, state_->historyFile.c_str());
}

bool LineEditor::editsLines() { return true; }

#else  // without line editing

// The reader lives as long as the editor, because one read can bring in several lines and the rest
// wait in its buffer for later calls.
struct LineEditor::State {
  FdLineReader input{STDIN_FILENO};
};

LineEditor::LineEditor(const char*, Completer, std::string) : state_(std::make_unique<State>()) {}

LineEditor::~LineEditor() = default;

std::optional<std::string> LineEditor::readLine(const char* prompt) {
  std::fputs(prompt, stdout);
  // The prompt has no newline and the reader bypasses stdio, so without the flush it could stay
  // unseen during the wait.
  std::fflush(stdout);
  return state_->input.next();
}

void LineEditor::remember(const std::string&) {}

bool LineEditor::editsLines() { return false; }

#endif

}  // namespace tavro::query::shell
