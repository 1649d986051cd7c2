#ifndef TOOLS_HOST_WALKMEMORY_H
#define TOOLS_HOST_WALKMEMORY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <typeinfo>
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

/// The first slot to probe for `op` in an open-addressed table of `mask + 1` slots.
inline size_t slotOfOperation(const tavro::Operation* op, size_t mask) {
  return ((reinterpret_cast<uintptr_t>(op) >> 3) * 0x9e3779b97f4a7c15ULL >> 20) & mask;
}

/// One tree as the matchers that remember answers see it: its operations in post-order (an
/// operation after those nested in it, siblings in document order), each with the position of
/// its parent and the first position of its subtree. The operations nested in one are thus
/// the positions from its subtree's first up to it, and answers about them can be kept in
/// arrays indexed by position.
///
/// Positions are given as they are needed, by a walk of the tree's own that goes on only as far
/// as a question reaches: a match that asks in the finder's order keeps it just behind the
/// finder's walk, over operations still in the cache, and a position once given never changes.
/// An operation has its position only once every operation nested in it has one, so a given
/// position's subtree is complete.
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

  /// The number of positions given so far.
  uint32_t size() const { return static_cast<uint32_t>(entries_.size()); }
  tavro::Operation* op(uint32_t pos) const { return entries_[pos].op; }
  /// The position of the operation's parent, or kNone for the outermost; gives positions on
  /// until the parent has one.
  uint32_t parent(uint32_t pos) {
    while (entries_[pos].parent == kNone && indexNext()) {
    }
    return entries_[pos].parent;
  }
  /// Whether every operation nested in the one at `pos` is in this tree.
  bool isComplete(uint32_t pos) const { return entries_[pos].subtreeBegin != kNone; }
  /// The first position of the subtree at a complete `pos`: `pos` itself when nothing is
  /// nested in it.
  uint32_t subtreeBegin(uint32_t pos) const { return entries_[pos].subtreeBegin; }

  /// Calls `visit` with the position of each operation directly nested in the one at a complete
  /// `pos`, the last in document order first.
  template <typename Visit>
  void forEachChildBackwards(uint32_t pos, Visit visit) const {
    for (uint32_t end = pos; end > entries_[pos].subtreeBegin;) {
      uint32_t child = end - 1;
      visit(child);
      end = entries_[child].subtreeBegin;
    }
  }

  /// The first position from `from` on that holds `op`, giving positions on as far as needed,
  /// or kNone when no later position does: the step by which a walk in the finder's order is
  /// followed.
  uint32_t findFrom(uint32_t from, tavro::Operation* op);
  /// The position of `op`, or kNone when it is not in this tree. The first call makes a table
  /// of every operation's position, so that later calls take a probe or two.
  uint32_t find(tavro::Operation* op);
  /// Gives every operation its position; the outermost then stands last.
  void indexAll() {
    while (indexNext()) {
    }
  }

 private:
  // Gives the next operation in the walk its position; false once all have one.
  bool indexNext();
  uint32_t append(tavro::Operation* op, uint32_t subtreeBegin);
  void appendAncestors();
  bool holds(tavro::Operation* op) const;
  void addToTable(uint32_t pos);

  struct Open {
    tavro::detail::WalkFrame frame;
    uint32_t subtreeBegin;
  };

  tavro::Operation* root_;
  std::vector<Open> open_;  // the walk's stack; empty once every operation has its position
  // What a position holds, together, so that a step of the walk writes one record.
  struct Entry {
    tavro::Operation* op;
    uint32_t parent;
    uint32_t subtreeBegin;
  };
  std::vector<Entry> entries_;
  std::vector<uint32_t> table_;  // position + 1 at the slot of the operation's hash, or 0
  uint32_t tabled_ = 0;          // the positions in the table: those before this one
};

/// The base of what a matcher keeps in a walk's memory (`WalkMemory::memoOf`).
class WalkMemo {
 public:
  virtual ~WalkMemo();
  /// Readies what it holds about some parts of a tree to serve a walk over the operations
  /// above them (`WalkMemory::joinParts`); false, the default, when it holds nothing that
  /// would, and the memory then drops it.
  virtual bool settle();
  /// Takes in what the same matcher kept, in a memo of the same type not settled, in a walk
  /// over other parts of the same tree, which it may empty; only a memo that settles is asked.
  virtual void takeIn(WalkMemo& other);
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

  /// The memory of the walk running on this thread, or null while none runs or none was made
  /// in it yet (`Scope` makes it): a look-up of a few instructions, for what is asked at every
  /// operation of a walk.
  static WalkMemory* ofRunningWalk() {
    std::unique_ptr<tavro::WalkLocal>* slot = tavro::currentWalkLocal();
    // Only this memory is ever kept in a walk's slot.
    return slot ? static_cast<WalkMemory*>(slot->get()) : nullptr;
  }

  /// Where `op` stands. The operation being asked about through `ask` is found at once, the
  /// operations the finder visits in its order by a step forward; any other takes a table
  /// lookup, and an operation outside every tree held so far adds the whole of its tree.
  Place placeOf(tavro::Operation* op);
  /// A place of the operation at `place` whose subtree is complete: `place` itself unless it
  /// is an ancestor of the tree the walk began at, when the whole tree is added.
  Place completePlace(Place place);
  /// Where `op` stands in a tree that holds every operation of its outermost ancestor's tree,
  /// every position given: for answers that values carry beyond the walk's own tree.
  Place wholeTreePlaceOf(tavro::Operation* op);

  WalkTree& tree(uint32_t index) const { return *trees_[index]; }
  tavro::Operation* op(Place place) const { return trees_[place.tree]->op(place.pos); }
  /// The number of trees held; each keeps its index for the walk.
  uint32_t treeCount() const { return static_cast<uint32_t>(trees_.size()); }

  /// Asks `matcher` at the operation at `where`, with `bound` as the set to bind into (the
  /// one-argument match when null) and `names` to record its names in (`matchAndBind`, which
  /// needs `bound`), telling the remembering matchers inside it where it is.
  bool ask(const matcher::DynMatcher& matcher, Place where, matcher::SetVector* bound,
           matcher::Bindings* names = nullptr);

  /// The memo of type `Memo` that `owner` keeps in this walk, a `Memo()` made on the first
  /// call. One owner keeps one memo of each type. It stays where it is until the walk ends.
  template <typename Memo>
  Memo& memoOf(const void* owner) {
    for (KeptMemo& kept : memos_)
      if (kept.owner == owner && kept.type == &typeid(Memo)) return static_cast<Memo&>(*kept.memo);
    memos_.push_back({owner, &typeid(Memo), std::make_unique<Memo>()});
    return static_cast<Memo&>(*memos_.back().memo);
  }

  /// Whether `op` is the operation that `ask` is asking about.
  bool isAsking(tavro::Operation* op) const { return op == asked_.op; }

  /// Readies this memory, which served the walks over some parts of a tree, for a walk over the
  /// operations above them, taking in what the memories of the other parts' walks kept: of each
  /// memo only what settles (`WalkMemo::settle`) stays.
  void joinParts(std::vector<std::unique_ptr<tavro::WalkLocal>> others) override;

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
  struct KeptMemo {
    const void* owner;
    const std::type_info* type;  // one object per type in a program
    std::unique_ptr<WalkMemo> memo;
  };
  KeptMemo* keptMemo(const KeptMemo& like);
  std::vector<KeptMemo> memos_;
};

/// One `T` per operation of every tree of a walk's memory, `T()` until set. The values are
/// kept in chunks made on their first use, so that what `at` returns stays where it is until
/// the walk ends while a tree's positions are still being given, and an array costs memory
/// only where it is used.
template <typename T>
class PerOperation {
 public:
  T& at(const WalkMemory&, Place place) {
    if (place.tree >= trees_.size()) trees_.resize(place.tree + 1);
    std::vector<std::unique_ptr<T[]>>& chunks = trees_[place.tree];
    uint32_t chunk = place.pos / kChunk;
    if (chunk >= chunks.size()) chunks.resize(chunk + 1);
    if (!chunks[chunk]) chunks[chunk].reset(new T[kChunk]());
    return chunks[chunk][place.pos % kChunk];
  }

 private:
  static constexpr uint32_t kChunk = 4096;
  std::vector<std::vector<std::unique_ptr<T[]>>> trees_;
};

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_WALKMEMORY_H
