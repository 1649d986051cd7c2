#include "MatchCounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "tavro/IRReader.h"
#include "tavro/Walk.h"

namespace tavro::query::lsp {
namespace {

// Asking the caller whether to stop costs a clock read; a few hundred operations take far less
// time than anyone notices.
constexpr unsigned kOperationsBetweenChecks = 256;

// Reading stops to look at the clock between pieces of this size.
constexpr size_t kReadPiece = 16u << 20;

// How long after a change of a file its times may still not tell the next change: the
// kernel's clock for file times advances in ticks, and a file system's clock may be another
// machine's.
constexpr std::chrono::seconds kChangeTimeGrain{1};

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

bool changedLately(const struct stat& status) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - status.st_ctim.tv_sec <= kChangeTimeGrain.count();
}

// Reads the whole file into one buffer, in pieces, until `deadline`.
bool readText(int fd, size_t size, IRFileCache::Clock::time_point deadline, std::string& text,
              std::string& problem) {
  text.resize(size);
  size_t done = 0;
  while (done < size) {
    if (IRFileCache::Clock::now() >= deadline) {
      problem = "reading it took longer than the time limit of " +
                std::to_string(kMatchCountBudget.count()) + " ms";
      return false;
    }
    ssize_t got = ::read(fd, &text[done], std::min(kReadPiece, size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = std::strerror(errno);
      return false;
    }
    if (got == 0) break;  // shorter than it was: what is there is the file
    done += static_cast<size_t>(got);
  }
  text.resize(done);
  return true;
}

std::unique_ptr<tavro::Operation> readTree(const std::string& path, int fd, size_t size,
                                           IRFileCache::Clock::time_point deadline,
                                           std::string& error) {
  if (size > tavro::kMaxIRTextSize) {
    error = "cannot read IR file '" + path + "': it is larger than " +
            std::to_string(tavro::kMaxIRTextSize) + " bytes";
    return nullptr;
  }
  std::string text, problem;
  if (!readText(fd, size, deadline, text, problem)) {
    error = "cannot read IR file '" + path + "': " + problem;
    return nullptr;
  }
  tavro::IRError invalid;
  std::unique_ptr<tavro::Operation> root = tavro::parseIR(text, path, invalid);
  if (!root)
    error = "IR file '" + path + "' is not valid IR: " + std::to_string(invalid.line) + ":" +
            std::to_string(invalid.column) + ": " + invalid.message;
  return root;
}

}  // namespace

tavro::Operation* IRFileCache::load(const std::string& path, Clock::time_point deadline,
                                    std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status {};
  bool found = fd >= 0 && ::fstat(fd, &status) == 0;
  if (!found || !S_ISREG(status.st_mode)) {
    if (fd >= 0) ::close(fd);
    error = "cannot read IR file '" + path + "': " +
            (found                       ? "not a regular file"
             : fd < 0 && errno != ENOENT ? std::strerror(errno)
                                         : "no such file");
    return nullptr;
  }
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->path != path) continue;
    if (!entry->recent && sameFile(entry->status, status)) {
      ::close(fd);
      entries_.splice(entries_.begin(), entries_, entry);
      error = entries_.front().error;
      return entries_.front().root.get();
    }
    entries_.erase(entry);
    break;
  }
  Entry fresh;
  fresh.path = path;
  fresh.status = status;
  fresh.recent = changedLately(status);
  fresh.root = readTree(path, fd, static_cast<size_t>(status.st_size), deadline, fresh.error);
  ::close(fd);
  entries_.push_front(std::move(fresh));
  if (entries_.size() > kMaxCachedIRFiles) entries_.pop_back();
  error = entries_.front().error;
  return entries_.front().root.get();
}

bool forEachMatch(tavro::Operation* root, const matcher::DynMatcher& matcher,
                  pelko::function_ref<bool()> stop,
                  pelko::function_ref<void(tavro::Operation*)> visit) {
  // The first operation asks too, so that a stale request stops before any work.
  unsigned sinceCheck = kOperationsBetweenChecks - 1;
  bool stopped = false;
  matcher::SetVector matched;
  tavro::detail::walk<tavro::ForwardIterator>(
      root,
      [&](tavro::Operation* op) {
        if (stopped) return;
        if (++sinceCheck == kOperationsBetweenChecks) {
          sinceCheck = 0;
          if (stop()) {
            stopped = true;
            return;
          }
        }
        // As the finder asks: the two-argument form only where the first fails and the
        // matcher may bind.
        if (matcher.match(op) || (!matcher.bindsNothing() && matcher.match(op, matched))) visit(op);
        matched.clear();
      },
      tavro::WalkOrder::PostOrder);
  return !stopped;
}

std::optional<size_t> countMatches(tavro::Operation* root, const matcher::DynMatcher& matcher,
                                   pelko::function_ref<bool()> stop) {
  size_t count = 0;
  if (!forEachMatch(root, matcher, stop, [&](tavro::Operation*) { ++count; })) return std::nullopt;
  return count;
}

}  // namespace tavro::query::lsp
