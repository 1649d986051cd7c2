#include "LineEditor.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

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
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const MatcherCompletion* a, const MatcherCompletion* b) {
                     return a->insertText < b->insertText;
                   });
  plan.insert = ordered.front()->insertText;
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

#ifdef TQ_HAVE_LIBEDIT

struct LineEditor::State {
  std::string prompt;
  Completer completer;
  EditLine* editLine = nullptr;
  History* history = nullptr;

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
    auto cursor = static_cast<size_t>(info->cursor - info->buffer);
    std::vector<MatcherCompletion> candidates = of(editLine).completer(line, cursor);
    if (candidates.empty()) return CC_REFRESH_BEEP;
    CompletionPlan plan = planCompletion(candidates);
    if (!plan.insert.empty() && el_insertstr(editLine, plan.insert.c_str()) != 0)
      return CC_REFRESH_BEEP;
    if (plan.shown.empty()) return CC_REFRESH;
    std::fputs("\n", stdout);
    for (const std::string& shown : plan.shown) std::printf("%s\n", shown.c_str());
    std::fflush(stdout);
    return CC_REDISPLAY;
  }
};

LineEditor::LineEditor(const char* programName, const char* prompt, Completer completer)
    : state_(std::make_unique<State>()) {
  state_->prompt = prompt;
  state_->completer = std::move(completer);
  state_->history = history_init();
  HistEvent event;
  history(state_->history, &event, H_SETSIZE, 1000);
  history(state_->history, &event, H_SETUNIQUE, 1);
  EditLine* editLine = el_init(programName, stdin, stdout, stderr);
  state_->editLine = editLine;
  if (!editLine) return;
  el_set(editLine, EL_CLIENTDATA, static_cast<void*>(state_.get()));
  el_set(editLine, EL_EDITOR, "emacs");
  el_set(editLine, EL_SIGNAL, 1);
  el_set(editLine, EL_PROMPT, &State::promptOf);
  el_set(editLine, EL_HIST, history, state_->history);
  // The wide form keeps the two texts as given; the narrow one copies them and never frees
  // the copies.
  el_wset(editLine, EL_ADDFN, L"tq-complete", L"complete the command or expression",
          &State::complete);
  el_set(editLine, EL_BIND, "^I", "tq-complete", static_cast<const char*>(nullptr));
}

LineEditor::~LineEditor() {
  if (state_->editLine) el_end(state_->editLine);
  history_end(state_->history);
}

std::optional<std::string> LineEditor::readLine() {
  if (!state_->editLine) return std::nullopt;
  int count = 0;
  const char* text = el_gets(state_->editLine, &count);
  if (!text || count <= 0) return std::nullopt;
  std::string line(text, static_cast<size_t>(count));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) {
    HistEvent event;
    history(state_->history, &event, H_ENTER, line.c_str());
  }
  return line;
}

bool LineEditor::editsLines() { return true; }

#else  // without line editing

struct LineEditor::State {
  std::string prompt;
};

LineEditor::LineEditor(const char*, const char* prompt, Completer)
    : state_(std::make_unique<State>()) {
  state_->prompt = prompt;
}

LineEditor::~LineEditor() = default;

std::optional<std::string> LineEditor::readLine() {
  std::fputs(state_->prompt.c_str(), stdout);
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool LineEditor::editsLines() { return false; }

#endif

}  // namespace tavro::query::shell
