#ifndef QUERY_LSP_MATCHCOUNTS_H
#define QUERY_LSP_MATCHCOUNTS_H

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "pelko/FunctionRef.h"
#include "query/matcher/MatchersInternal.h"
#include "tavro/Operation.h"

namespace tavro::query::lsp {

/// The time one request for match counts may spend counting. The counting stops between two
/// operations, so a single slow match of one operation can run past it.
constexpr std::chrono::milliseconds kMatchCountBudget{2000};

/// How many IR files the server keeps read at once; reading another drops the one used least
/// recently.
constexpr size_t kMaxCachedIRFiles = 4;

/// The IR trees of the files that query files name, each read once and read again when the
/// file changes: its size, modification time, inode change time or inode (a rewrite that keeps
/// the size and puts the modification time back still changes the inode change time). A file
/// changed so lately that its times cannot tell a second change from the first is read again
/// on the next call.
class IRFileCache {
 public:
  using Clock = std::chrono::steady_clock;

  /// The tree of the file at `path`, or null with `error` set to a sentence that says why not.
  /// A file still unread at `deadline` is given up, and so reported until it changes. The tree
  /// stays valid until the next call.
  tavro::Operation* load(const std::string& path, Clock::time_point deadline, std::string& error);

 private:
  struct Entry {
    std::string path;
    struct stat status {};
    bool recent = false;  // changed too lately for its times to show the next change
    std::unique_ptr<tavro::Operation> root;
    std::string error;
  };
  std::list<Entry> entries_;  // most recently used first
};

/// Hands each operation under `root` (itself included) where `matcher` matches to `visit`, in
/// the order the match finder would collect them; false when `stop` answered true. `stop` is
/// asked every few hundred operations.
bool forEachMatch(tavro::Operation* root, const matcher::DynMatcher& matcher,
                  pelko::function_ref<bool()> stop,
                  pelko::function_ref<void(tavro::Operation*)> visit);

/// The number of operations under `root` (itself included) where `matcher` matches, counted as
/// the match finder would collect them; nothing when `stop` answered true. `stop` is asked
/// every few hundred operations.
std::optional<size_t> countMatches(tavro::Operation* root, const matcher::DynMatcher& matcher,
                                   pelko::function_ref<bool()> stop);

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_MATCHCOUNTS_H
