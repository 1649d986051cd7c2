#ifndef TOOLS_HOST_DESCENDANTSTREAM_H
#define TOOLS_HOST_DESCENDANTSTREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "WalkMemory.h"
#include "pelko/ArrayRef.h"
#include "query/matcher/MatchersInternal.h"
#include "tavro/Operation.h"

namespace tavro::query::host {

/// The operations nested in each operation that an inner matcher matches, gathered bottom-up as
/// a walk goes: for an inner matcher that binds nothing and keeps nothing for the walk, which
/// can be asked anywhere without a place. Asked in the finder's order, at every operation, it
/// asks the inner matcher once at each, keeps one list of the matches and, for each subtree
/// whose parent has not been asked yet, the run of that list it holds: no index of the tree,
/// and the cost of a walk. Asked at some operations only, it finds what lies under one by a
/// walk of its own that takes the runs of the subtrees already answered as they are, so that
/// each operation is still asked once.
///
/// The finder may instead stream the walk through it (`matcher::WalkStream`), entering each
/// operation that holds regions whose nested operations it streams: a run is then kept only for
/// the outermost subtrees streamed, and what it holds after them is what it would hold had each
/// operation been asked. One left without being entered is answered as one asked.
///
/// Walks over parts of one tree (the threads of a parallel match) gather apart, and a walk over
/// the operations above the parts then goes on from what they all gathered (`settle`,
/// `takeIn`).
class DescendantStream : public WalkMemo, public matcher::WalkStream {
 public:
  /// The inner matcher as the stream asks it: the operation's name is compared in place where
  /// the matcher matches by names alone (`MatcherBase::matchedNames`), as the finder does, and
  /// the matcher is called otherwise. Points into the handle, which must outlive it.
  class Inner {
   public:
    explicit Inner(const matcher::DynMatcher& matcher)
        : matcher_(&matcher),
          names_(matcher.getImplementation() ? matcher.getImplementation()->matchedNames()
                                             : pelko::ArrayRef<pelko::StringRef>()),
          oneName_(names_.size() == 1 ? names_[0] : pelko::StringRef()) {}
    bool matches(tavro::Operation* op) const {
      // One name, as hasName gives, is compared here; the rest out of the way.
      if (names_.size() == 1) return op->getName() == oneName_;
      return matchesOtherwise(op);
    }
    /// False only where `matches` would be: where the one name's length is not the operation's.
    bool mayMatch(tavro::Operation* op) const {
      return names_.size() != 1 || op->getName().size() == oneName_.size();
    }

   private:
    bool matchesOtherwise(tavro::Operation* op) const;

    const matcher::DynMatcher* matcher_;
    pelko::ArrayRef<pelko::StringRef> names_;
    pelko::StringRef oneName_;  // names_[0] where there is one
  };

  /// The operations nested in `op` that `inner` matches, each after those nested in it; valid
  /// until the next call.
  pelko::ArrayRef<tavro::Operation*> descendantsOf(tavro::Operation* op, const Inner& inner) {
    // Most operations hold none: in the finder's order one is asked once, and needs nothing but
    // its own answer and an entry. Kept here, in the caller, since it is most of a walk's work.
    if (op->getNumRegions() != 0) return nestedDescendantsOf(op, inner);
    if (open_.empty() || open_.back().op != op) {  // asked again, it answers as it did
      uint32_t begin = static_cast<uint32_t>(matches_.size());
      note(op, inner);
      push(op, begin);
    }
    return {};
  }

  /// Streams what the finder walks, with `inner` as `descendantsOf` is given it.
  matcher::WalkStream& streamOver(const Inner& inner) {
    streamed_ = &inner;
    return *this;
  }
  void enter(tavro::Operation* op) override {
    entered_.push_back({op, static_cast<uint32_t>(matches_.size())});
  }
  // Kept to a few steps and no call at most operations without regions, which are most of a
  // walk's: an operation that may match, or that stands outermost, is left out of line.
  bool leave(tavro::Operation* op, matcher::SetVector& matchedOps) override {
    if (op->getNumRegions() != 0) return leaveNested(op, matchedOps);
    if (streamed_->mayMatch(op) || entered_.empty()) leaveLeaf(op);
    return false;
  }

  /// What it gathered over some parts of a tree serves a walk over the operations above them.
  bool settle() override;
  /// Takes in what another, not settled, gathered over other parts of the same tree.
  void takeIn(WalkMemo& other) override;

 private:
  // A subtree answered: its run of the matches of `source` (0 for `matches_`, else those of
  // `borrowed_[source - 1]`), its top operation's own match last.
  struct Done {
    tavro::Operation* op = nullptr;
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t source = 0;
  };
  // What a walk over some parts of the tree gathered: its matches, and its subtrees whose
  // parents it was not asked about, in its order, up to `next` taken.
  struct Borrowed {
    std::vector<tavro::Operation*> matches;
    std::vector<Done> open;
    size_t next = 0;
  };

  // An operation entered, and where its subtree's matches begin.
  struct Entered {
    tavro::Operation* op;
    uint32_t begin;
  };

  pelko::ArrayRef<tavro::Operation*> nestedDescendantsOf(tavro::Operation* op, const Inner& inner);
  bool leaveNested(tavro::Operation* op, matcher::SetVector& matchedOps);
  void leaveLeaf(tavro::Operation* op);
  bool childrenOnTop(tavro::Operation* op, size_t& top, uint32_t& begin) const;
  uint32_t gatherUnder(tavro::Operation* op, const Inner& inner);
  void appendRun(Done done);
  void note(tavro::Operation* op, const Inner& inner) {
    if (inner.matches(op)) matches_.push_back(op);
  }
  // Filled in place: an entry made aside and copied in waits on its own stores at every
  // operation.
  void push(tavro::Operation* op, uint32_t begin) {
    Done& done = open_.emplace_back();
    done.op = op;
    done.begin = begin;
    done.end = static_cast<uint32_t>(matches_.size());
  }
  void borrow(std::vector<tavro::Operation*> matches, std::vector<Done> open);
  const Done* answeredAt(tavro::Operation* op);
  void addAnswered(Done done);

  std::vector<tavro::Operation*> matches_;
  // The subtrees whose parents have not been asked yet, in the walk's order: those of an
  // operation's children are on top when it is asked. Their runs are in `matches_`.
  std::vector<Done> open_;
  // Subtrees answered that lie under no entry of `open_` in order: those found under an
  // operation asked out of turn. Found by their top operation in an open-addressed table, a
  // null `op` where a slot is free, less than half full.
  std::vector<Done> answered_;
  size_t answeredCount_ = 0;
  // What the walks over a parallel match's parts gathered, this one's own among them. The walk
  // over the operations above takes their subtrees in the parts' order, so each list is looked
  // at where it was left; the first subtree found elsewhere puts the rest in `answered_`.
  std::vector<Borrowed> borrowed_;
  bool borrowedInTable_ = false;
  bool roomForBorrowed_ = false;  // made in `matches_` for all of `borrowed_`
  // What the finder streams: the operations entered and not left yet, innermost last.
  const Inner* streamed_ = nullptr;
  std::vector<Entered> entered_;
};

/// Inserts `found`, the descendants an answer bound, into `matchedOps`.
void insertDescendants(pelko::ArrayRef<tavro::Operation*> found, matcher::SetVector& matchedOps);

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_DESCENDANTSTREAM_H
