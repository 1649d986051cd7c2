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

/// What the names inside an inner matcher bound where it matched, kept for the walk: each
/// operation's entries are copied out of `names()`, which records them, into a `KeptNames` list
/// that keeps the entries of neighbouring operations side by side, so that the operations one
/// answer relates to give one run of it. The entries' names index those of `names()`, the memo's
/// own record, so that what was kept while one caller asked serves any other.
class NameRecord {
 public:
  matcher::Bindings& names() { return names_; }
  /// Moves what `names()` recorded and counted since `mark` to the end of `kept`, and returns
  /// the run it takes there.
  KeptNames::Run keepSince(matcher::Bindings::Mark mark, KeptNames& kept) {
    KeptNames::Run run = kept.keep(names_, mark);
    names_.rollback(mark);
    return run;
  }
  /// Binds `run` in `into`, each entry under its name, a name's neighbouring entries at once: its
  /// first entries, as many as a match lists, and a count of the rest. Binding a long run whole
  /// would make every answer cost the run's length, so that `follows` over a block of n matches
  /// would cost n * n / 2 where the finder lists at most a bound's worth of each.
  void bind(KeptRun run, matcher::Bindings& into);

 private:
  matcher::Bindings names_;
  std::vector<tavro::Operation*> ops_;
};

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_KEPTNAMES_H
