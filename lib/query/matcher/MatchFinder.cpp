#include "query/matcher/MatchFinder.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "pelko/DenseSet.h"
#include "pelko/SourceMgr.h"
#include "pelko/Twine.h"
#include "query/matcher/Bindings.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"
#include "tavro/Walk.h"
#include "tavro/query/QuerySession.h"

namespace tavro::query::matcher {

namespace {

using MatchResult = MatchFinder::MatchResult;
using BoundMatch = MatchFinder::BoundMatch;

// One part of a walk: the subtrees of a run of siblings, one after the other, or, where there
// are none, the operation `alone`. A serial match walks the whole tree as one part; a parallel
// match walks the parts it splits the tree into, each inside the walk its thread runs.
struct Part {
  pelko::ArrayRef<tavro::Operation*> subtrees;
  tavro::Operation* alone = nullptr;
};

// The whole tree under `root`, which must outlive the part, as one part.
Part wholeTree(tavro::Operation* const& root) { return {pelko::ArrayRef<tavro::Operation*>(root)}; }

// The collectors below visit the operations of a part in post-order through `forEachOp(visit)`.
auto partWalk(const Part& part) {
  return [part](auto&& visit) {
    if (part.alone)
      visit(part.alone);
    else
      tavro::detail::walkInlinedWithin(part.subtrees, visit, tavro::WalkOrder::PostOrder);
  };
}

// Calls `found(op)` at each operation of the walk where the one-argument match succeeds. A
// matcher that matches by names alone (`MatcherBase::matchedNames`) has them compared here
// instead of being called, as the combinators do: one name alone, several in turn. Compiled
// apart from the finder's other walks, whose registers its loops over names otherwise share.
template <typename ForEachOp, typename Found>
[[gnu::noinline]] void forEachMatch(MatcherBase& matcher, ForEachOp forEachOp, Found found) {
  pelko::ArrayRef<pelko::StringRef> names = matcher.matchedNames();
  if (names.size() == 1) {
    forEachOp([&, name = names[0]](tavro::Operation* op) {
      if (op->getName() == name) found(op);
    });
    return;
  }
  if (!names.empty()) {
    forEachOp([&](tavro::Operation* op) {
      for (pelko::StringRef name : names)
        if (op->getName() == name) {
          found(op);
          return;
        }
    });
    return;
  }
  forEachOp([&](tavro::Operation* op) {
    if (matcher.match(op)) found(op);
  });
}

// Calls `found(op, matchedOps)` at each operation of `part` where the matcher's stream
// (`MatcherBase::streamInWalk`) matches, as `forEachResult` below calls it for the two-argument
// match: one call per operation, and the set left empty where it does not match.
template <typename Found>
void forEachStreamedResult(WalkStream& stream, const Part& part, Found found) {
  SetVector matchedOps;  // as below, one set for the walk
  auto leave = [&](tavro::Operation* op) {
    if (!stream.leave(op, matchedOps)) return;
    found(op, &matchedOps);
    matchedOps.clear();
  };
  // The operations nested in one alone were visited in the other parts, not entered here.
  if (part.alone)
    leave(part.alone);
  else
    tavro::detail::walkInlinedWithin(part.subtrees, leave, tavro::WalkOrder::PostOrder,
                                     [&](tavro::Operation* op) { stream.enter(op); });
}

// Calls `found(op, matchedOps)` at each operation of `part` where `collectMatches` records a
// result, in walk order: `matchedOps` is null where the result is the operation alone (the
// one-argument match succeeded), else the set the two-argument match filled. A matcher that
// binds nothing would answer the two-argument match as it answered the one-argument match, so
// only the latter is asked, and there is no set to keep. A matcher that streams is asked
// through its stream alone. Runs inside the walk that the caller runs.
template <typename Found>
void forEachResult(const DynMatcher& handle, const Part& part, Found found) {
  MatcherBase& matcher = *handle.getImplementation();
  if (WalkStream* stream = matcher.streamInWalk()) {
    forEachStreamedResult(*stream, part, found);
    return;
  }
  auto forEachOp = partWalk(part);
  if (handle.bindsNothing()) {
    forEachMatch(matcher, forEachOp, [&](tavro::Operation* op) { found(op, nullptr); });
    return;
  }
  SetVector matchedOps;  // one set for the whole walk, so its storage is reused
  forEachOp([&](tavro::Operation* op) {
    if (matcher.match(op)) {
      found(op, nullptr);
      return;  // the one-argument match collects nothing, so the set is still empty
    }
    if (matcher.match(op, matchedOps)) found(op, &matchedOps);
    // Whatever a failed two-argument match inserted must not reach the next operation. The
    // set's own clear keeps its storage, and costs one test when the set is empty.
    matchedOps.clear();
  });
}

// Groups a match's binding entries by name, dropping repeats, for the match's users. Kept for
// the walk, so that its sets keep their storage.
class BindingGrouper {
 public:
  void group(const Bindings& bindings, BoundMatch& match) {
    if (bindings.entries().empty()) return;
    if (seen_.size() < bindings.nameCount()) {
      seen_.resize(bindings.nameCount());
      position_.resize(bindings.nameCount());
    }
    for (uint32_t name = 0; name < bindings.nameCount(); ++name) {
      seen_[name].clear();
      position_[name] = kNotListed;
    }
    size_t listed = 0;
    for (const Bindings::Entry& entry : bindings.entries()) {
      if (!seen_[entry.name].insert(entry.op)) continue;
      if (listed == MatchFinder::kMaxBindingsPerMatch) {
        ++match.moreBindings;
        continue;
      }
      if (position_[entry.name] == kNotListed) {
        position_[entry.name] = match.bindings.size();
        match.bindings.push_back({bindings.sharedNameOf(entry.name), {}});
      }
      match.bindings[position_[entry.name]].ops.push_back(entry.op);
      ++listed;
    }
    // Pairs a matcher counted without recording them lie past the first it recorded of their
    // run, which fill the list where the run's pairs differ: none of them is listed.
    match.moreBindings += bindings.unhandedSince(0);
  }

 private:
  static constexpr size_t kNotListed = SIZE_MAX;
  std::vector<pelko::DenseSet<tavro::Operation*>> seen_;
  std::vector<size_t> position_;
};

template <typename ForEachOp>
void collectBoundWithoutBinding(MatcherBase& matcher, std::vector<BoundMatch>& results,
                                ForEachOp forEachOp) {
  forEachMatch(matcher, forEachOp, [&](tavro::Operation* op) {
    results.push_back({op, {op}, {}, 0});
  });
}

// What a match that reports names keeps for its walk. Matchers that remember answers for the
// walk replay the names those answers bound by their numbers in `bindings`, so one object must
// serve every part that a thread's walk matches, not one per part.
struct BoundWalk {
  SetVector matchedOps;  // as in forEachResult, one set for the walk
  SetVector namesOnly;   // what the binding form inserts when it is asked only for names
  Bindings bindings;
  BindingGrouper grouper;
};

template <typename ForEachOp>
void collectBoundBinding(const DynMatcher& matcher, std::vector<BoundMatch>& results,
                         ForEachOp forEachOp, BoundWalk& walk) {
  SetVector& matchedOps = walk.matchedOps;
  SetVector& namesOnly = walk.namesOnly;
  Bindings& bindings = walk.bindings;
  BindingGrouper& grouper = walk.grouper;
  forEachOp([&](tavro::Operation* op) {
    // Whatever a rejected match left must not reach the next operation.
    bindings.clear();
    bool found = matcher.match(op);
    if (found) {
      matcher.matchAndBind(op, namesOnly, bindings);
      namesOnly.clear();
      results.push_back({op, {op}, {}, 0});
    } else if (matcher.matchAndBind(op, matchedOps, bindings)) {
      found = true;
      results.push_back(
          {op, std::vector<tavro::Operation*>(matchedOps.begin(), matchedOps.end()), {}, 0});
    }
    matchedOps.clear();
    if (found) grouper.group(bindings, results.back());
  });
}

// The result `forEachResult` found. Made out of the walk's loop: made in it, it took a frame
// and saved registers at every operation, most of which add none.
[[gnu::noinline]] void addResult(std::vector<MatchResult>& results, tavro::Operation* op,
                                 const SetVector* matchedOps) {
  if (matchedOps)
    results.emplace_back(op,
                         std::vector<tavro::Operation*>(matchedOps->begin(), matchedOps->end()));
  else
    results.emplace_back(op, std::vector<tavro::Operation*>{op});
}

// Either kind of match over one part; the handle's checks are made once here rather than at
// every operation.
void collectMatchesThrough(const DynMatcher& matcher, std::vector<MatchResult>& results,
                           const Part& part) {
  forEachResult(matcher, part, [&](tavro::Operation* op, const SetVector* matchedOps) {
    addResult(results, op, matchedOps);
  });
}

size_t countMatchesThrough(const DynMatcher& matcher, const Part& part) {
  size_t count = 0;
  forEachResult(matcher, part, [&count](tavro::Operation*, const SetVector*) { ++count; });
  return count;
}

template <typename ForEachOp>
void collectBoundMatchesThrough(const DynMatcher& matcher, std::vector<BoundMatch>& results,
                                ForEachOp forEachOp, BoundWalk& walk) {
  if (matcher.bindsNothing())
    collectBoundWithoutBinding(*matcher.getImplementation(), results, forEachOp);
  else
    collectBoundBinding(matcher, results, forEachOp, walk);
}

// --- Matching on several threads -------------------------------------------------------------

// Parts per thread: enough that threads that finish early take over the rest of the work when
// the parts differ in size, few enough that starting a walk per part costs nothing to speak of.
constexpr size_t kPartsPerThread = 16;
// How many levels below the root a tree is split at most: a tree that is a deep chain has one
// large part whatever the depth, and more levels would only add single operations.
constexpr unsigned kMaxSplitLevels = 8;

// The parts that visit the subtree of `op` in post-order: the children of each of its blocks
// as a run, then `op` alone.
void splitSubtree(tavro::Operation* op, std::vector<Part>& parts) {
  for (tavro::Region* region : op->getRegions())
    for (tavro::Block* block : region->getBlocks())
      if (!block->empty()) parts.push_back({block->getOperations()});
  parts.push_back({{}, op});
}

// `run` as `pieces` runs of nearly the same length, in order.
void splitRun(pelko::ArrayRef<tavro::Operation*> run, size_t pieces, std::vector<Part>& parts) {
  for (size_t piece = 0; piece < pieces; ++piece) {
    size_t begin = run.size() * piece / pieces, end = run.size() * (piece + 1) / pieces;
    parts.push_back({pelko::ArrayRef<tavro::Operation*>(run.data() + begin, end - begin)});
  }
}

// Parts whose walks, one after the other, visit the tree under `root` in post-order. A run of
// several subtrees is split into shorter runs, as many as the parts still wanted (the functions
// of a module become a slice for each part rather than a part each, which would cost a walk
// and a turn of the threads' counter per function); a run of one subtree into the runs of its
// operation's blocks, then the operation alone. The shallowest are split first, until there are
// at least `wanted` parts or nothing is left to split.
std::vector<Part> splitIntoParts(tavro::Operation* root, size_t wanted) {
  std::vector<Part> parts;
  splitSubtree(root, parts);
  for (unsigned level = 0; level < kMaxSplitLevels && parts.size() < wanted; ++level) {
    std::vector<Part> split;
    for (size_t i = 0; i < parts.size(); ++i) {
      const Part& part = parts[i];
      // How many parts this one may become, with those after it left as they are.
      size_t room = wanted - std::min(wanted, split.size() + (parts.size() - i - 1));
      if (room <= 1 || part.alone) {
        split.push_back(part);
      } else if (part.subtrees.size() > 1) {
        splitRun(part.subtrees, std::min(room, part.subtrees.size()), split);
      } else if (part.subtrees[0]->getNumRegions() == 0) {
        split.push_back(part);
      } else {
        splitSubtree(part.subtrees[0], split);
      }
    }
    if (split.size() == parts.size()) break;
    parts.swap(split);
  }
  return parts;
}

// Matches the parts `alone` of `parts` in one walk from `root` that goes on from what the
// walks of the other parts kept.
template <typename WalkState, typename PartResult, typename CollectPart>
void matchAlone(tavro::Operation* root, const std::vector<Part>& parts,
                const std::vector<size_t>& alone,
                std::vector<std::unique_ptr<tavro::WalkLocal>> kept, const DynMatcher& matcher,
                std::vector<PartResult>& found, CollectPart& collectPart) {
  tavro::detail::RunningWalk running(root);
  std::unique_ptr<tavro::WalkLocal>& slot = running.local();
  for (std::unique_ptr<tavro::WalkLocal>& local : kept)
    if (!slot && local) slot = std::move(local);
  if (slot) slot->joinParts(std::move(kept));
  WalkState state;
  for (size_t i : alone) collectPart(matcher, parts[i], found[i], state);
}

// Matches `parts` on up to `threads` threads, this one among them, and gives what
// `collectPart(handle, part, result, state)` found for each part, in part order. Each thread runs
// one walk from `root` for all the subtrees it takes, in increasing order, with one `WalkState` for
// that walk, so that what the matchers remember about the tree serves every part of that thread.
// The operations split off alone are matched last, on this thread, in a walk that goes on from
// what the threads' walks kept (`tavro::WalkLocal::joinParts`): what a matcher gathered under
// each subtree then serves the operations above. None when memory ran out on some thread:
// several threads hold more at once than one does, so the caller matches again on its own.
template <typename PartResult, typename WalkState, typename CollectPart>
std::optional<std::vector<PartResult>> collectInParallel(tavro::Operation* root,
                                                         const std::vector<Part>& parts,
                                                         const DynMatcher& matcher,
                                                         unsigned threads,
                                                         CollectPart collectPart) {
  std::vector<size_t> subtrees, alone;
  for (size_t i = 0; i < parts.size(); ++i) (parts[i].alone ? alone : subtrees).push_back(i);
  std::vector<PartResult> found(parts.size());
  std::vector<std::unique_ptr<tavro::WalkLocal>> kept(threads);
  std::atomic<size_t> nextPart{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto work = [&](const DynMatcher& own, size_t thread) {
    try {
      tavro::detail::RunningWalk running(root);
      WalkState state;
      for (size_t i; !failed.load(std::memory_order_relaxed) &&
                     (i = nextPart.fetch_add(1, std::memory_order_relaxed)) < subtrees.size();)
        collectPart(own, parts[subtrees[i]], found[subtrees[i]], state);
      kept[thread] = std::move(running.local());
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };

  std::vector<std::thread> workers;
  size_t others = std::min<size_t>(threads, std::max<size_t>(subtrees.size(), 1)) - 1;
  try {
    // Each thread matches through a handle of its own.
    for (size_t i = 0; i < others; ++i) workers.emplace_back(work, matcher, i + 1);
  } catch (const std::system_error&) {
    // The threads that started, and this one, share the parts.
  } catch (const std::bad_alloc&) {
    // As above: a thread's stack or state did not fit.
  }
  work(matcher, 0);
  for (std::thread& worker : workers) worker.join();
  if (!failure) {
    try {
      matchAlone<WalkState>(root, parts, alone, std::move(kept), matcher, found, collectPart);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  return found;
}

// The parts' results one after the other, in part order.
template <typename Result>
std::vector<Result> joinParts(std::vector<std::vector<Result>>& found) {
  size_t total = 0;
  for (const std::vector<Result>& part : found) total += part.size();
  std::vector<Result> results;
  results.reserve(total);
  for (std::vector<Result>& part : found)
    std::move(part.begin(), part.end(), std::back_inserter(results));
  return results;
}

// Whether a parallel match is worth splitting: a matcher that remembers the walk would build
// its whole-tree index and answers once per thread, and cost more than one thread does.
bool splits(const DynMatcher& matcher, unsigned threads) {
  return threads > 1 && matcher.getImplementation() && !matcher.remembersWalk();
}

// The walk state of a match that keeps nothing across the parts of a thread.
struct NothingKept {};

}  // namespace

std::vector<BoundMatch> MatchFinder::collectBoundMatches(tavro::Operation* root,
                                                         DynMatcher matcher) const {
  std::vector<BoundMatch> results;
  assert(matcher.getImplementation() && "matching through a moved-from DynMatcher");
  if (!matcher.getImplementation()) return results;
  BoundWalk walk;
  tavro::detail::RunningWalk running(root);
  collectBoundMatchesThrough(matcher, results, partWalk(wholeTree(root)), walk);
  return results;
}

std::vector<MatchResult> MatchFinder::collectMatches(tavro::Operation* root,
                                                     DynMatcher matcher) const {
  std::vector<MatchResult> results;
  // A moved-from handle matches nothing (and asserts in debug builds).
  assert(matcher.getImplementation() && "matching through a moved-from DynMatcher");
  if (!matcher.getImplementation()) return results;
  tavro::detail::RunningWalk running(root);
  collectMatchesThrough(matcher, results, wholeTree(root));
  return results;
}

std::vector<MatchResult> MatchFinder::collectMatchesInParallel(tavro::Operation* root,
                                                               DynMatcher matcher,
                                                               unsigned threads) const {
  if (!splits(matcher, threads)) return collectMatches(root, matcher);
  std::vector<Part> parts = splitIntoParts(root, size_t(threads) * kPartsPerThread);
  if (parts.size() == 1) return collectMatches(root, matcher);
  std::optional<std::vector<std::vector<MatchResult>>> found =
      collectInParallel<std::vector<MatchResult>, NothingKept>(
          root, parts, matcher, threads,
          [](const DynMatcher& own, const Part& part, std::vector<MatchResult>& results,
             NothingKept&) { collectMatchesThrough(own, results, part); });
  return found ? joinParts(*found) : collectMatches(root, matcher);
}

std::vector<BoundMatch> MatchFinder::collectBoundMatchesInParallel(tavro::Operation* root,
                                                                   DynMatcher matcher,
                                                                   unsigned threads) const {
  if (!splits(matcher, threads)) return collectBoundMatches(root, matcher);
  std::vector<Part> parts = splitIntoParts(root, size_t(threads) * kPartsPerThread);
  if (parts.size() == 1) return collectBoundMatches(root, matcher);
  std::optional<std::vector<std::vector<BoundMatch>>> found =
      collectInParallel<std::vector<BoundMatch>, BoundWalk>(
          root, parts, matcher, threads,
          [](const DynMatcher& own, const Part& part, std::vector<BoundMatch>& results,
             BoundWalk& walk) { collectBoundMatchesThrough(own, results, partWalk(part), walk); });
  return found ? joinParts(*found) : collectBoundMatches(root, matcher);
}

size_t MatchFinder::countMatches(tavro::Operation* root, DynMatcher matcher) const {
  assert(matcher.getImplementation() && "matching through a moved-from DynMatcher");
  if (!matcher.getImplementation()) return 0;
  tavro::detail::RunningWalk running(root);
  return countMatchesThrough(matcher, wholeTree(root));
}

size_t MatchFinder::countMatchesInParallel(tavro::Operation* root, DynMatcher matcher,
                                           unsigned threads) const {
  if (!splits(matcher, threads)) return countMatches(root, matcher);
  std::vector<Part> parts = splitIntoParts(root, size_t(threads) * kPartsPerThread);
  if (parts.size() == 1) return countMatches(root, matcher);
  std::optional<std::vector<size_t>> counts = collectInParallel<size_t, NothingKept>(
      root, parts, matcher, threads,
      [](const DynMatcher& own, const Part& part, size_t& count, NothingKept&) {
        count = countMatchesThrough(own, part);
      });
  if (!counts) return countMatches(root, matcher);
  size_t total = 0;
  for (size_t count : *counts) total += count;
  return total;
}

std::vector<tavro::Operation*> MatchFinder::flattenMatchedOps(
    std::vector<MatchResult>& matches) const {
  size_t total = 0;
  for (const MatchResult& match : matches) total += match.matchedOps.size();
  std::vector<tavro::Operation*> flattened;
  flattened.reserve(total);
  for (const MatchResult& match : matches)
    flattened.insert(flattened.end(), match.matchedOps.begin(), match.matchedOps.end());
  return flattened;
}

namespace {

std::optional<pelko::SMLoc> sourcePosition(tavro::query::QuerySession& qs, tavro::Operation* op) {
  std::optional<tavro::FileLineColLoc> loc = tavro::FileLineColLoc::findIn(op->getLoc());
  if (!loc) return std::nullopt;
  return qs.getSourceManager().FindLocForLineAndColumn(qs.getBufferId(), loc->getLine(),
                                                       loc->getColumn());
}

}  // namespace

void MatchFinder::printMatch(pelko::raw_ostream& os, tavro::query::QuerySession& qs,
                             tavro::Operation* op) const {
  std::optional<pelko::SMLoc> position = sourcePosition(qs, op);
  if (!position) return;
  pelko::SMDiagnostic diagnostic = qs.getSourceManager().GetMessage(
      *position, pelko::SourceMgr::DK_Note, "", /*ranges=*/{}, /*fixIts=*/{});
  diagnostic.print("", os, /*showColors=*/true, /*showKindLabel=*/false, /*showLocation=*/true);
}

void MatchFinder::printMatch(pelko::raw_ostream& os, tavro::query::QuerySession& qs,
                             tavro::Operation* op, const std::string& binding) const {
  std::optional<pelko::SMLoc> position = sourcePosition(qs, op);
  if (!position) return;
  qs.getSourceManager().PrintMessage(os, *position, pelko::SourceMgr::DK_Note,
                                     "\"" + pelko::Twine(binding) + "\" binds here",
                                     /*ranges=*/{}, /*fixIts=*/{}, /*showColors=*/true);
}

}  // namespace tavro::query::matcher
