#ifndef QUERY_MATCHER_MATCHFINDER_H
#define QUERY_MATCHER_MATCHFINDER_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pelko/raw_ostream.h"
#include "query/matcher/Export.h"
#include "query/matcher/MatchersInternal.h"

namespace tavro {
class Operation;
namespace query {
class QuerySession;
}
}  // namespace tavro

namespace tavro::query::matcher {

/// Runs a matcher over an operation tree and prints where matches are. Stateless: every
/// operation stands alone, and one finder may serve any number of threads. Its results point
/// into the tree, which must outlive them; the finder owns nothing.
class QUERY_MATCHER_API MatchFinder {
 public:
  /// One match: the operation where the matcher succeeded and the operations that make it up.
  struct MatchResult {
    MatchResult(tavro::Operation* root, std::vector<tavro::Operation*> ops)
        : rootOp(root), matchedOps(std::move(ops)) {}
    tavro::Operation* rootOp;
    std::vector<tavro::Operation*> matchedOps;
  };

  /// Visits the tree under `root` in post-order (`root` last) and records a result at each
  /// operation where `matcher` matches: (op, [op]) when the one-argument match succeeds, else
  /// (op, the bound operations) when the two-argument match does. At most one result per
  /// operation, in walk order. Where `matcher.bindsNothing()`, the two-argument match is never
  /// asked: it would answer as the one-argument match did and bind nothing. Where the
  /// implementation streams (`MatcherBase::streamInWalk`), its stream answers in place of both.
  std::vector<MatchResult> collectMatches(tavro::Operation* root, DynMatcher matcher) const;

  /// The operations one extract name bound in one match.
  struct NamedOperations {
    /// Shared by the matches of one call that bound the same name: a name may be as long as
    /// the query, and a copy in each of a million matches would cost its length a million times.
    std::shared_ptr<const std::string> name;
    std::vector<tavro::Operation*> ops;
  };

  /// One match of `collectBoundMatches`: the operation and the operations that make it up, as
  /// `collectMatches` gives them, and what the names in the matcher bound there.
  struct BoundMatch {
    tavro::Operation* rootOp = nullptr;
    std::vector<tavro::Operation*> matchedOps;
    /// Each name once, in the order it was first bound; its operations in the order they were
    /// first bound under it, without repeats. At most `kMaxBindingsPerMatch` (name, operation)
    /// pairs in all.
    std::vector<NamedOperations> bindings;
    /// The (name, operation) pairs past `kMaxBindingsPerMatch`, not listed; a host says
    /// "N more". Pairs that a matcher counted rather than recorded (`Bindings::countUnhanded`:
    /// those past the first `kMaxBindingsPerMatch` of one run of related operations) are added
    /// as counted, unlisted and never compared: where such a pair also reaches the match by
    /// another path (a second matcher, or a second related operation that bound it), it is
    /// counted once per path, and a run that repeats a pair among its recorded ones lists fewer
    /// pairs than it could; where a matcher that replays recorded pairs drops their count, they
    /// go uncounted. Every other pair is counted once.
    size_t moreBindings = 0;
  };

  /// The most (name, operation) pairs that one match lists.
  static constexpr size_t kMaxBindingsPerMatch = 1000;

  /// As `collectMatches`, and with each match what the extract names of `matcher` bound there,
  /// at any depth (Bindings.h): the top-level name binds the matched operations, an inner
  /// matcher's name the operations that it matched. A candidate that an inner matcher matched
  /// and that was then rejected binds nothing. Where the one-argument match succeeds and
  /// `matcher` may bind, the matcher is asked once more, through `MatcherBase::matchAndBind`,
  /// for the names; where `matcher.bindsNothing()`, it is never asked for them and no match has
  /// bindings.
  std::vector<BoundMatch> collectBoundMatches(tavro::Operation* root, DynMatcher matcher) const;

  /// The results of `collectMatches(root, matcher)`, or of `collectBoundMatches`, element for
  /// element, found on up to `threads` threads, the calling one among them. The tree is split
  /// into parts (subtrees, and the operations above them alone) that the threads take in turn;
  /// each thread matches through a handle of its own, in one walk from `root` for all the
  /// subtrees it takes, and the calling thread then matches the operations above them, in a walk
  /// that goes on from what the threads' walks kept (`tavro::WalkLocal::joinParts`). The results
  /// are joined in walk order. The threads share the implementation,
  /// which must therefore answer alike on any thread, as one that never changes does. With
  /// `threads` at most 1, a tree too small or too narrow to split, or a matcher that remembers
  /// the walk (`DynMatcher::remembersWalk`, as the hosts' relational and dataflow matchers do at
  /// any depth: every thread would build the whole tree's index and answers for itself, and
  /// take longer and hold more than one thread), it matches on the calling thread alone. Should
  /// fewer threads start than asked for, those that did do the work; should memory run out on
  /// any thread, it matches again on the calling thread alone, which holds less at once. What
  /// else a matcher throws on any thread is rethrown here once every thread has stopped.
  std::vector<MatchResult> collectMatchesInParallel(tavro::Operation* root, DynMatcher matcher,
                                                    unsigned threads) const;
  std::vector<BoundMatch> collectBoundMatchesInParallel(tavro::Operation* root, DynMatcher matcher,
                                                        unsigned threads) const;

  /// How many results `collectMatches(root, matcher)` gives, counted without making any: the
  /// matcher is asked exactly as `collectMatches` asks it, and nothing is kept per match.
  size_t countMatches(tavro::Operation* root, DynMatcher matcher) const;
  /// `countMatches(root, matcher)`, found on up to `threads` threads as
  /// `collectMatchesInParallel` finds its results, and on the calling thread alone where it
  /// would match there.
  size_t countMatchesInParallel(tavro::Operation* root, DynMatcher matcher, unsigned threads) const;

  /// The matched operations of every result, in order and with repeats.
  std::vector<tavro::Operation*> flattenMatchedOps(std::vector<MatchResult>& matches) const;

  /// Prints `op`'s first file-line-column location as a note with its source line, looked up
  /// in the session's buffer. Prints nothing when `op` has no such location.
  void printMatch(pelko::raw_ostream& os, tavro::query::QuerySession& qs,
                  tavro::Operation* op) const;
  /// As above, with the message "\"<binding>\" binds here".
  void printMatch(pelko::raw_ostream& os, tavro::query::QuerySession& qs, tavro::Operation* op,
                  const std::string& binding) const;
};

}  // namespace tavro::query::matcher

#endif  // QUERY_MATCHER_MATCHFINDER_H
