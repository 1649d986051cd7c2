#include "MatchCounts.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tavro/IRReader.h"
#include "tavro/Walk.h"

namespace tavro::query::lsp {
namespace {

// Asking the caller whether to stop costs a clock read; a few hundred operations take far less
// time than anyone notices.
constexpr unsigned kOperationsBetweenChecks = 256;

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::unique_ptr<tavro::Operation> readTree(const std::string& path, off_t size,
                                           std::string& error) {
  if (static_cast<unsigned long long>(size) > tavro::kMaxIRTextSize) {
    error = "cannot read IR file '" + path + "': it is larger than " +
            std::to_string(tavro::kMaxIRTextSize) + " bytes";
    return nullptr;
  }
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file) {
    error = "cannot read IR file '" + path + "'";
    return nullptr;
  }
  tavro::IRError problem;
  std::string contents = text.str();
  std::unique_ptr<tavro::Operation> root = tavro::parseIR(contents, path, problem);
  if (!root)
    error = "IR file '" + path + "' is not valid IR: " + std::to_string(problem.line) + ":" +
            std::to_string(problem.column) + ": " + problem.message;
  return root;
}

}  // namespace

tavro::Operation* IRFileCache::load(const std::string& path, std::string& error) {
  struct stat status {};
  bool found = ::stat(path.c_str(), &status) == 0;
  if (!found || !S_ISREG(status.st_mode)) {
    error =
        "cannot read IR file '" + path + "': " + (found ? "not a regular file" : "no such file");
    return nullptr;
  }
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->path != path) continue;
    if (entry->size == status.st_size && sameTime(entry->modified, status.st_mtim)) {
      entries_.splice(entries_.begin(), entries_, entry);
      error = entries_.front().error;
      return entries_.front().root.get();
    }
    entries_.erase(entry);
    break;
  }
  Entry fresh;
  fresh.path = path;
  fresh.size = status.st_size;
  fresh.modified = status.st_mtim;
  fresh.root = readTree(path, status.st_size, fresh.error);
  entries_.push_front(std::move(fresh));
  if (entries_.size() > kMaxCachedIRFiles) entries_.pop_back();
  error = entries_.front().error;
  return entries_.front().root.get();
}

std::optional<size_t> countMatches(tavro::Operation* root, const matcher::DynMatcher& matcher,
                                   pelko::function_ref<bool()> stop) {
  size_t count = 0;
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
        if (matcher.match(op) || (!matcher.bindsNothing() && matcher.match(op, matched))) ++count;
        matched.clear();
      },
      tavro::WalkOrder::PostOrder);
  if (stopped) return std::nullopt;
  return count;
}

}  // namespace tavro::query::lsp
