#ifndef TOOLS_HOST_WALKMEMORY_H
#define TOOLS_HOST_WALKMEMORY_H

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "query/matcher/Bindings.h"
#include "query/matcher/MatchersInternal.h"
#include "tavro/Operation.h"
#include "tavro/Walk.h"

namespace tavro::query::host {

/// Where an operation stands among the trees a walk's memory holds: which tree, and the
/// position in it.
struct Place {
  uint32_t tree;
  uint32_t pos;
};

/// One tree as the matchers that remember answers see it: its operations in post-order (an
/// operation after those nested in it, siblings in document order), each with the position of
/// its parent and the first position of its subtree. The operations nested in one are thus
/// the positions from its subtree's first up to it, and answers about them can be kept in
/// arrays indexed by position.
///
/// A walk that begins inside a larger tree sees only that part whole: the positions after the
/// part hold the part's ancestors, nearest first, without their other operations
/// (`isComplete` is false for them).
class WalkTree {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit WalkTree(tavro::Operation* root);
  WalkTree(const WalkTree&) = delete;
  WalkTree& operator=(const WalkTree&) = delete;

  uint32_t size() const { return static_cast<uint32_t>(ops_.size()); }
  tavro::Operation* op(uint32_t pos) const { return ops_[pos]; }
  /// The position of the operation's parent, or kNone for the outermost.
  uint32_t parent(uint32_t pos) const { return parents_[pos]; }
  /// Whether every operation nested in the one at `pos` is in this tree.
  bool isComplete(uint32_t pos) const { return subtreeBegins_[pos] != kNone; }
  /// The first position of the subtree at a complete `pos`: `pos` itself when nothing is
  /// nested in it.
  uint32_t subtreeBegin(uint32_t pos) const { return subtreeBegins_[pos]; }

  /// Calls `visit` with the position of each operation directly nested in the one at a complete
  /// `pos`, the last in document order first.
  template <typename Visit>
  void forEachChildBackwards(uint32_t pos, Visit visit) const {
    for (uint32_t end = pos; end > subtreeBegins_[pos];) {
      uint32_t child = end - 1;
      visit(child);
      end = subtreeBegins_[child];
    }
  }

  /// The position of `op`, or kNone when it is not in this tree. The first call makes a table
  /// of every operation's position, so that later calls take a probe or two.
  uint32_t find(tavro::Operation* op);

 private:
  uint32_t append(tavro::Operation* op, uint32_t subtreeBegin);

  std::vector<tavro::Operation*> ops_;
  std::vector<uint32_t> parents_;
  std::vector<uint32_t> subtreeBegins_;
  std::vector<uint32_t> table_;  // position + 1 at the slot of the operation's hash, or 0
};

/// The base of what a matcher keeps in a walk's memory (`WalkMemory::memoOf`).
class WalkMemo {
 public:
  virtual ~WalkMemo();
};

/// What one walk keeps for the matchers that remember answers about the trees it visits: the
/// trees as positions (`WalkTree`) and one memo per matcher implementation. Every walk on every
/// thread has a memory of its own, found through the walk itself (`tavro::currentWalkLocal`)
/// and freed when the walk ends, so an answer is never seen by another walk: not by a walk begun
/// inside a matcher's match (over another tree, or over one that reuses a freed tree's
/// addresses), not by the next walk over a changed tree, and not by another thread matching
/// with the same matcher value.
///
/// A matcher that remembers answers (hasDescendant, say) opens a `Scope` in its match, finds
/// the place of the operation it is asked about with `placeOf`, keeps its answers in a memo of
/// its own, typically `PerOperation` arrays, and asks its inner matcher through `ask`, so that
/// the remembering matchers inside it find their place at once. It answers true to
/// `MatcherBase::remembersWalk`, so that the match finder does not have every thread of a
/// parallel match build a memory of the whole tree.
class WalkMemory : public tavro::WalkLocal {
 public:
  /// Reaches the memory of the walk running on this thread, made on the first use in the walk.
  /// Outside a walk the scope begins one at `asked` for as long as it lives, so that the
  /// answers found in one outermost match are kept for just that match.
  class Scope {
   public:
    explicit Scope(tavro::Operation* asked);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    WalkMemory& memory() { return *memory_; }

   private:
    std::optional<tavro::detail::RunningWalk> ownWalk_;
    WalkMemory* memory_;
  };

  explicit WalkMemory(tavro::Operation* walkRoot) : walkRoot_(walkRoot) {}

  /// Where `op` stands. The operation being asked about through `ask` is found at once, the
  /// operations the finder visits in its order by a step forward; any other takes a table
  /// lookup, and an operation outside every tree held so far adds the whole of its tree.
  Place placeOf(tavro::Operation* op);
  /// A place of the operation at `place` whose subtree is complete: `place` itself unless it
  /// is an ancestor of the tree the walk began at, when the whole tree is added.
  Place completePlace(Place place);

  WalkTree& tree(uint32_t index) const { return *trees_[index]; }
  tavro::Operation* op(Place place) const { return trees_[place.tree]->op(place.pos); }
  /// The number of trees held; each keeps its index for the walk.
  uint32_t treeCount() const { return static_cast<uint32_t>(trees_.size()); }

  /// Asks `matcher` at the operation at `where`, with `bound` as the set to bind into (the
  /// one-argument match when null) and `names` to record its names in (`matchAndBind`, which
  /// needs `bound`), telling the remembering matchers inside it where it is.
  bool ask(const matcher::DynMatcher& matcher, Place where, matcher::SetVector* bound,
           matcher::Bindings* names = nullptr);

  /// The memo that `owner` keeps in this walk, a `Memo()` made on the first call. One owner
  /// keeps one memo, of one type. It stays where it is until the walk ends.
  template <typename Memo>
  Memo& memoOf(const void* owner) {
    for (auto& [key, memo] : memos_)
      if (key == owner) return static_cast<Memo&>(*memo);
    memos_.emplace_back(owner, std::make_unique<Memo>());
    return static_cast<Memo&>(*memos_.back().second);
  }

 private:
  WalkTree& walkTree();
  Place addWholeTreeOf(tavro::Operation* op);

  struct Cursor {
    tavro::Operation* op = nullptr;
    Place place{0, 0};
  };

  tavro::Operation* walkRoot_;
  // trees_[0] is the tree the walk began at, made on first use. Each tree stays where it is.
  std::vector<std::unique_ptr<WalkTree>> trees_;
  Cursor asked_;
  // Where the finder's last operation stood in trees_[0]: it asks in post-order, so the next
  // one is at or after it. Once an operation is not found that way the table serves.
  uint32_t nextInWalk_ = 0;
  bool walkOrderBroken_ = false;
  std::vector<std::pair<const void*, std::unique_ptr<WalkMemo>>> memos_;
};

/// One `T` per operation of every tree of a walk's memory, `T()` until set. The array of a tree
/// is made on its first use; what `at` returns stays where it is until the walk ends.
template <typename T>
class PerOperation {
 public:
  T& at(const WalkMemory& memory, Place place) {
    if (place.tree >= trees_.size()) trees_.resize(place.tree + 1);
    std::vector<T>& values = trees_[place.tree];
    if (values.empty()) values.resize(memory.tree(place.tree).size());
    return values[place.pos];
  }

 private:
  std::deque<std::vector<T>> trees_;
};

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_WALKMEMORY_H
