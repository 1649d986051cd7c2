#ifndef TOOLS_HOST_KEPTNAMES_H
#define TOOLS_HOST_KEPTNAMES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pelko/ArrayRef.h"
#include "query/matcher/Bindings.h"
#include "query/matcher/MatchFinder.h"

namespace tavro::query::host {

/// What the names inside an inner matcher bound, kept for a walk by a matcher that remembers
/// its answers and hands them over again when it answers from memory.
///
/// A match lists at most `MatchFinder::kMaxBindingsPerMatch` pairs, so an answer keeps at most
/// that many of what it bound and counts the rest, as the inner matchers' own counts are kept:
/// handing over every pair again at every answer made a value with n users cost n * n pairs.
struct KeptNames {
  using Entry = matcher::Bindings::Entry;

  /// A run of the list, from `begin` up to `end`.
  struct Run {
    uint32_t begin = 0;
    uint32_t end = 0;
  };

  std::vector<Entry> entries;
  /// At each position, the pairs counted with the entries before it; empty while none was.
  std::vector<size_t> unhandedBefore;

  /// Appends the first of what `names` recorded since `mark`, as many as a match lists, and
  /// counts the rest with what `names` counted since then; returns the run appended.
  Run keep(const matcher::Bindings& names, matcher::Bindings::Mark mark);
};

/// The entries of a run of kept names and the pairs counted with them.
struct KeptRun {
  pelko::ArrayRef<KeptNames::Entry> entries;
  size_t unhanded = 0;
};

KeptRun runOf(const KeptNames& kept, KeptNames::Run run);

/// Hands `into` a kept run as a match can list it: `record(entries)` records its first
/// entries, as many as a match lists, and the rest are counted with those counted with it.
template <typename Record>
void handOver(KeptRun run, matcher::Bindings& into, Record record) {
  size_t recorded = std::min(run.entries.size(), matcher::MatchFinder::kMaxBindingsPerMatch);
  record(pelko::ArrayRef<KeptNames::Entry>(run.entries.data(), recorded));
  size_t rest = run.entries.size() - recorded + run.unhanded;
  if (rest != 0) into.countUnhanded(rest);
}

/// The same into the record whose `since` gave the run's entries.
inline void replay(KeptRun run, matcher::Bindings& into) {
  handOver(run, into, [&into](pelko::ArrayRef<KeptNames::Entry> entries) { into.append(entries); });
}

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_KEPTNAMES_H
