#include "query/matcher/MatchFinder.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <iterator>
#include <mutex>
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

// Calls `visit` on every operation under `root` in post-order, or, for a part of a parallel
// match that stands alone above its subtrees, on `root` alone in a walk of its own.
template <typename Visit>
void visitPart(tavro::Operation* root, bool wholeSubtree, Visit&& visit) {
  if (wholeSubtree) {
    tavro::detail::walkInlined(root, visit, tavro::WalkOrder::PostOrder);
    return;
  }
  tavro::detail::RunningWalk running(root);
  visit(root);
}

// A matcher that binds nothing would answer the two-argument match as it answered the
// one-argument match, so only the latter is asked, and there is no set to keep.
void collectWithoutBinding(tavro::Operation* root, MatcherBase& matcher,
                           std::vector<MatchResult>& results, bool wholeSubtree = true) {
  visitPart(root, wholeSubtree, [&](tavro::Operation* op) {
    if (matcher.match(op)) results.emplace_back(op, std::vector<tavro::Operation*>{op});
  });
}

void collectBinding(tavro::Operation* root, MatcherBase& matcher, std::vector<MatchResult>& results,
                    bool wholeSubtree = true) {
  SetVector matchedOps;  // one set for the whole walk, so its storage is reused
  auto visit = [&](tavro::Operation* op) {
    if (matcher.match(op)) {
      results.emplace_back(op, std::vector<tavro::Operation*>{op});
      return;  // the one-argument match collects nothing, so the set is still empty
    }
    if (matcher.match(op, matchedOps))
      results.emplace_back(op,
                           std::vector<tavro::Operation*>(matchedOps.begin(), matchedOps.end()));
    // Whatever a failed two-argument match inserted must not reach the next operation. The
    // set's own clear keeps its storage, and costs two tests when the set is small and empty.
    matchedOps.clear();
  };
  visitPart(root, wholeSubtree, visit);
}

// --- Matching on several threads -------------------------------------------------------------

// One part of a parallel match: the subtree under `op`, or `op` alone.
struct Part {
  tavro::Operation* op;
  bool wholeSubtree;
};

// Parts per thread: enough that threads that finish early take over the rest of the work when
// the parts differ in size, few enough that starting a walk per part costs nothing to speak of.
constexpr size_t kPartsPerThread = 16;
// How many levels below the root a tree is split at most: a tree that is a deep chain has one
// large part whatever the depth, and more levels would only add single operations.
constexpr unsigned kMaxSplitLevels = 8;

// Parts whose walks, one after the other, visit the tree under `root` in post-order: a
// subtree is split into its children's subtrees, then the operation alone. The shallowest are
// split first, until there are at least `wanted` parts or nothing is left to split.
std::vector<Part> splitIntoParts(tavro::Operation* root, size_t wanted) {
  std::vector<Part> parts{{root, true}};
  for (unsigned level = 0; level < kMaxSplitLevels && parts.size() < wanted; ++level) {
    std::vector<Part> split;
    for (size_t i = 0; i < parts.size(); ++i) {
      Part part = parts[i];
      bool enough = split.size() + (parts.size() - i) >= wanted;
      if (enough || !part.wholeSubtree || part.op->getNumRegions() == 0) {
        split.push_back(part);
        continue;
      }
      for (tavro::Region* region : part.op->getRegions())
        for (tavro::Block* block : region->getBlocks())
          for (tavro::Operation* child : block->getOperations()) split.push_back({child, true});
      split.push_back({part.op, false});
    }
    if (split.size() == parts.size()) break;
    parts.swap(split);
  }
  return parts;
}

}  // namespace

std::vector<MatchResult> MatchFinder::collectMatchesInParallel(tavro::Operation* root,
                                                               DynMatcher matcher,
                                                               unsigned threads) const {
  if (threads <= 1 || !matcher.getImplementation()) return collectMatches(root, matcher);
  std::vector<Part> parts = splitIntoParts(root, size_t(threads) * kPartsPerThread);
  if (parts.size() == 1) return collectMatches(root, matcher);

  std::vector<std::vector<MatchResult>> found(parts.size());
  std::atomic<size_t> nextPart{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto work = [&](const DynMatcher& own) {
    try {
      MatcherBase& implementation = *own.getImplementation();
      bool bindsNothing = own.bindsNothing();
      for (size_t i; !failed.load(std::memory_order_relaxed) &&
                     (i = nextPart.fetch_add(1, std::memory_order_relaxed)) < parts.size();) {
        if (bindsNothing)
          collectWithoutBinding(parts[i].op, implementation, found[i], parts[i].wholeSubtree);
        else
          collectBinding(parts[i].op, implementation, found[i], parts[i].wholeSubtree);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };

  std::vector<std::thread> workers;
  size_t others = std::min<size_t>(threads, parts.size()) - 1;
  try {
    // Each thread matches through a handle of its own.
    for (size_t i = 0; i < others; ++i) workers.emplace_back(work, matcher);
  } catch (const std::system_error&) {
    // The threads that started, and this one, share the parts.
  }
  work(matcher);
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);

  size_t total = 0;
  for (const std::vector<MatchResult>& part : found) total += part.size();
  std::vector<MatchResult> results;
  results.reserve(total);
  for (std::vector<MatchResult>& part : found)
    std::move(part.begin(), part.end(), std::back_inserter(results));
  return results;
}

namespace {

using BoundMatch = MatchFinder::BoundMatch;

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
        match.bindings.push_back({bindings.nameOf(entry.name), {}});
      }
      match.bindings[position_[entry.name]].ops.push_back(entry.op);
      ++listed;
    }
  }

 private:
  static constexpr size_t kNotListed = SIZE_MAX;
  std::vector<pelko::DenseSet<tavro::Operation*>> seen_;
  std::vector<size_t> position_;
};

void collectBoundWithoutBinding(tavro::Operation* root, MatcherBase& matcher,
                                std::vector<BoundMatch>& results) {
  tavro::detail::walkInlined(
      root,
      [&](tavro::Operation* op) {
        if (matcher.match(op)) results.push_back({op, {op}, {}, 0});
      },
      tavro::WalkOrder::PostOrder);
}

void collectBoundBinding(tavro::Operation* root, const DynMatcher& matcher,
                         std::vector<BoundMatch>& results) {
  SetVector matchedOps;  // as in collectBinding, one set for the walk
  SetVector namesOnly;   // what the binding form inserts when it is asked only for names
  Bindings bindings;
  BindingGrouper grouper;
  auto visit = [&](tavro::Operation* op) {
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
  };
  tavro::detail::walkInlined(root, visit, tavro::WalkOrder::PostOrder);
}

}  // namespace

std::vector<BoundMatch> MatchFinder::collectBoundMatches(tavro::Operation* root,
                                                         DynMatcher matcher) const {
  std::vector<BoundMatch> results;
  assert(matcher.getImplementation() && "matching through a moved-from DynMatcher");
  MatcherBase* implementation = matcher.getImplementation();
  if (!implementation) return results;
  if (matcher.bindsNothing())
    collectBoundWithoutBinding(root, *implementation, results);
  else
    collectBoundBinding(root, matcher, results);
  return results;
}

std::vector<MatchResult> MatchFinder::collectMatches(tavro::Operation* root,
                                                     DynMatcher matcher) const {
  std::vector<MatchResult> results;
  // A moved-from handle matches nothing (and asserts in debug builds).
  assert(matcher.getImplementation() && "matching through a moved-from DynMatcher");
  MatcherBase* implementation = matcher.getImplementation();
  if (!implementation) return results;
  // The handle's checks are made once here rather than at every operation.
  if (matcher.bindsNothing())
    collectWithoutBinding(root, *implementation, results);
  else
    collectBinding(root, *implementation, results);
  return results;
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
