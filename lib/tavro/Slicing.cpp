/*
 * Picks places to split a large text and runs numbered pieces of work on several threads.
 * `findCuts` learns an indentation from the start of the text, then scans on from evenly spaced
 * offsets for lines that match it. `runInParallel` lets the calling thread and its `Helpers` draw
 * indices from one shared counter, so fewer threads only means more indices for each.
 */
#include "Slicing.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Syntax.h"

namespace tavro::detail {
namespace {

// The start of the line after the one `at` is in, or `end`.
const char* nextLine(const char* at, const char* end) {
  const void* lineEnd = std::memchr(at, '\n', static_cast<size_t>(end - at));
  return lineEnd ? static_cast<const char*>(lineEnd) + 1 : end;
}

bool isIndentation(char c) { return c == ' ' || c == '\t'; }

// The indentation of the line at `line`, when a name follows it.
bool indentedName(const char* line, const char* end, pelko::StringRef& indentation) {
  const char* at = line;
  while (at != end && isIndentation(*at)) ++at;
  if (at == end || !syntax::isWordStart(*at)) return false;
  indentation = pelko::StringRef(line, static_cast<size_t>(at - line));
  return true;
}

bool startsWith(const char* line, const char* end, pelko::StringRef indentation) {
  // Strictly greater, so that the byte after the indentation exists when it is tested.
  return static_cast<size_t>(end - line) > indentation.size() &&
         std::memcmp(line, indentation.data(), indentation.size()) == 0 &&
         syntax::isWordStart(line[indentation.size()]);
}

}  // namespace

std::vector<Cut> findCuts(pelko::StringRef text, size_t pieces) {
  std::vector<Cut> cuts;
  if (pieces < 2) return cuts;
  const char* begin = text.data();
  const char* end = begin + text.size();
  size_t piece = text.size() / pieces;
  // The root's line, then its first operation's, both within the first piece.
  pelko::StringRef indentation;
  unsigned named = 0;
  for (const char* line = begin; line < begin + piece && named < 2; line = nextLine(line, end))
    if (indentedName(line, end, indentation)) ++named;
  // Also taken when the text has fewer bytes than `pieces`: `piece` is then 0 and no line was
  // looked at.
  if (named < 2) return cuts;
  for (size_t i = 1; i < pieces; ++i) {
    const char* limit = i + 1 < pieces ? begin + (i + 1) * piece : end;
    // Starting one byte early keeps a line that begins right at the offset: with 100 bytes in 4
    // pieces, a newline at byte 24 gives the line at 25, searched up to 50.
    const char* line = nextLine(begin + i * piece - 1, end);
    for (; line < limit; line = nextLine(line, end))
      if (startsWith(line, end, indentation)) {
        auto at = static_cast<size_t>(line - begin);
        cuts.push_back(Cut{at, at + indentation.size()});
        break;
      }
  }
  return cuts;
}

void Helpers::start(size_t count, const std::function<void()>& work) {
  threads_.reserve(count);
  auto* argument = const_cast<std::function<void()>*>(&work);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  for (size_t i = 0; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &Helpers::run, argument) != 0) break;
    threads_.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
}

void Helpers::join() {
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  // Emptied so that the destructor, which joins again, finds no thread already joined.
  threads_.clear();
}

void* Helpers::run(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return nullptr;
}

void runInParallel(size_t count, unsigned threads, pelko::function_ref<void(size_t)> work) {
  std::atomic<size_t> next{0};
  std::function<void()> run = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  // Declared after `next` and `run`, so destroyed first: its destructor waits for the threads
  // while both still exist.
  Helpers helpers;
  helpers.start(std::min<size_t>(threads, count) - 1, run);
  run();
}

}  // namespace tavro::detail
