// Matchers over how many operations an operation holds and where it stands: childCount,
// descendantCount, follows, precedes, inRegion. None binds an operation of its own; the three
// over an inner matcher bind, under the names inside it, what those bound at the operations
// they counted or found in the block. They keep what they learn in the walk's memory
// (WalkMemory.h), so that a walk asks the inner matcher once per operation and answers every
// operation in time linear in the tree, plus the names it binds: an answer records at most as
// many of those as a match lists, and counts the rest.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "CheckedArguments.h"
#include "Comparison.h"
#include "HostMatcherGroups.h"
#include "KeptNames.h"
#include "StopRequest.h"
#include "WalkMemory.h"

namespace tavro::query::host {
namespace {

using matcher::ArgKind;
using matcher::Diagnostics;
using matcher::DynMatcher;
using matcher::MatcherBase;
using matcher::ParserValue;
using matcher::SetVector;
using matcher::VariantMatcher;

class ChildCountMatcher : public LeafMatcherOver<ChildCountMatcher> {
 public:
  ChildCountMatcher(Comparison comparison, int64_t bound)
      : comparison_(comparison), bound_(bound) {}

  bool matches(const tavro::Operation& op) const {
    int64_t children = 0;
    for (const auto& region : op.getRegions())
      for (const auto& block : region->getBlocks())
        children += static_cast<int64_t>(block->getOperations().size());
    return holds(comparison_, children, bound_);
  }

 private:
  Comparison comparison_;
  int64_t bound_;
};

class InRegionMatcher : public LeafMatcherOver<InRegionMatcher> {
 public:
  explicit InRegionMatcher(int64_t index) : index_(index) {}

  bool matches(const tavro::Operation& op) const {
    tavro::Operation* parent = op.getParentOp();
    if (!parent) return false;
    pelko::ArrayRef<tavro::Region*> regions = parent->getRegions();
    tavro::Region* own = op.getBlock()->getParent();
    for (size_t i = 0; i < regions.size(); ++i)
      if (regions[i] == own) return static_cast<int64_t>(i) == index_;
    return false;
  }

 private:
  int64_t index_;
};

using Entry = KeptNames::Entry;
using Run = KeptNames::Run;

// An operation's answer that depends on other operations, and so on the walk's memory. It
// inserts nothing into the set in either form, so both answer alike; where names inside the
// inner matcher may bind, it binds, under them, what they bound at each operation its answer
// relates to, and the finder asks it for them.
class WalkAnswerMatcher : public MatcherBase {
 public:
  explicit WalkAnswerMatcher(DynMatcher inner)
      : MatcherBase(matcher::boundNames(inner).empty() ? Binding::None : Binding::MayBind),
        inner_(std::move(inner)),
        innerIsLeaf_(dynamic_cast<const LeafMatcher*>(inner_.getImplementation()) != nullptr),
        innerRemembersWalk_(inner_.remembersWalk()),
        innerNames_(!bindsNothing()) {}
  bool match(tavro::Operation* op) override {
    WalkMemory::Scope scope(op);
    return answer(scope.memory(), op, nullptr);
  }
  bool match(tavro::Operation* op, SetVector&) override { return match(op); }
  bool matchAndBind(tavro::Operation* op, SetVector&, matcher::Bindings& bindings) override {
    WalkMemory::Scope scope(op);
    return answer(scope.memory(), op, innerNames_ ? &bindings : nullptr);
  }
  pelko::ArrayRef<DynMatcher> bindingInnerMatchers() const override { return inner_; }
  bool remembersWalk() const override { return true; }

 protected:
  // Whether the inner matcher matches at `place`, as the finder would judge it: a relation
  // answers only where it may bind. Where names inside may bind, what they bound there is
  // recorded in `record`.
  bool innerMatches(WalkMemory& memory, Place place, SetVector& scratch, NameRecord& record) const {
    // A leaf looks at the operation alone: it needs no place, and the stop is checked by the
    // caller's loop.
    if (innerIsLeaf_ && !innerNames_) return inner_.match(memory.op(place));
    return judged([&](SetVector* set,
                      matcher::Bindings* names) { return memory.ask(inner_, place, set, names); },
                  scratch, record);
  }

  // The same at `op` for an inner matcher that keeps nothing for the walk and so needs no
  // place; the finder's loop checks the stop between operations.
  bool innerMatchesAlone(tavro::Operation* op, SetVector& scratch, NameRecord& record) const {
    return judged(
        [&](SetVector* set, matcher::Bindings* names) {
          return names ? inner_.matchAndBind(op, *set, *names)
                 : set ? inner_.match(op, *set)
                       : inner_.match(op);
        },
        scratch, record);
  }

  bool innerRemembersWalk() const { return innerRemembersWalk_; }
  bool innerNames() const { return innerNames_; }

 private:
  // `ask(set, names)` asks the inner matcher in the form its arguments choose. A match of the
  // first form is asked the names once more, as the finder asks them.
  template <typename Ask>
  bool judged(Ask ask, SetVector& scratch, NameRecord& record) const {
    matcher::Bindings* names = innerNames_ ? &record.names() : nullptr;
    bool alone = ask(nullptr, nullptr);
    if (!alone && inner_.bindsNothing()) return false;
    if (alone && !names) return true;
    scratch.clear();
    return ask(&scratch, names) || alone;
  }

  // Binds, where `into` is not null, the names the answer relates to.
  virtual bool answer(WalkMemory& memory, tavro::Operation* op, matcher::Bindings* into) = 0;
  DynMatcher inner_;
  bool innerIsLeaf_;
  bool innerRemembersWalk_;
  bool innerNames_;  // whether names inside the inner matcher may bind
};

// How many operations nested in each matched the inner matcher.
//
// While the walk asks about every operation in its own order, each after those nested in it, the
// counts go along with it and need no positions: `finished` holds the operations answered whose
// parent is not answered yet, with their counts, so that an operation's children are the last of
// them. Where names inside may bind, the entries they bound are kept in the order asked, so an
// operation's descendants' entries are the run from its first child's on.
//
// The first question out of that order (an operation some of whose children were not asked, as
// inside an allOf whose first argument failed, or under a relation) turns to the positions of
// each tree of the walk for the rest of it: they are in post-order, so an operation's
// descendants are the positions just before it, and the count is a difference of two running
// totals; the entries lie in position order and the descendants' are a run found the same way.
struct DescendantCounts : WalkMemo {
  struct Finished {
    tavro::Operation* op;
    uint32_t nested;  // the matches nested in it
    bool matched;
    Run names;  // its descendants' entries in `walkNames`
  };
  std::vector<Finished> finished;
  KeptNames walkNames;
  bool outOfWalkOrder = false;

  struct Tree {
    uint32_t answeredUpTo = 0;
    std::vector<uint32_t> matchesBefore;  // at each position, the matches at positions before it
    std::vector<uint32_t> namesBefore;    // likewise, the entries kept before it
    KeptNames names;
  };
  std::deque<Tree> trees;
  NameRecord record;
  SetVector scratch;
};

class DescendantCountMatcher : public WalkAnswerMatcher {
 public:
  DescendantCountMatcher(DynMatcher inner, Comparison comparison, int64_t bound)
      : WalkAnswerMatcher(std::move(inner)), comparison_(comparison), bound_(bound) {}

 private:
  // The count at one operation, and its descendants' entries.
  struct Counted {
    uint32_t nested;
    KeptRun names;
  };

  bool answer(WalkMemory& memory, tavro::Operation* op, matcher::Bindings* into) override {
    DescendantCounts& counts = memory.memoOf<DescendantCounts>(this);
    std::optional<Counted> counted = countInWalkOrder(counts, op);
    if (!counted) counted = countByPosition(memory, counts, op);
    if (!holds(comparison_, counted->nested, bound_)) return false;
    if (into) counts.record.bind(counted->names, *into);
    return true;
  }

  std::optional<Counted> countInWalkOrder(DescendantCounts& counts, tavro::Operation* op) {
    // An inner matcher that keeps answers for the walk needs each operation's place.
    if (counts.outOfWalkOrder || innerRemembersWalk()) return std::nullopt;
    std::vector<DescendantCounts::Finished>& finished = counts.finished;
    // The finder asks once more for names.
    if (!finished.empty() && finished.back().op == op) return countedOf(counts, finished.back());
    std::optional<size_t> children = finishedChildren(finished, *op);
    if (!children) {
      counts.outOfWalkOrder = true;
      finished = {};
      counts.walkNames = {};
      return std::nullopt;
    }
    uint32_t nested = 0;
    size_t first = finished.size() - *children;
    for (size_t i = first; i < finished.size(); ++i)
      nested += finished[i].nested + (finished[i].matched ? 1 : 0);
    uint32_t kept = static_cast<uint32_t>(counts.walkNames.entries.size());
    uint32_t namesBegin = *children != 0 ? finished[first].names.begin : kept;
    finished.resize(first);
    // Filled in place: a record made aside and copied in stalls on its own stores.
    DescendantCounts::Finished& done = finished.emplace_back();
    done.op = op;
    done.nested = nested;
    done.names = {namesBegin, kept};
    matcher::Bindings::Mark mark = counts.record.names().mark();
    done.matched = innerMatchesAlone(op, counts.scratch, counts.record);
    if (innerNames()) counts.record.keepSince(mark, counts.walkNames);
    return countedOf(counts, done);
  }

  static Counted countedOf(const DescendantCounts& counts,
                           const DescendantCounts::Finished& finished) {
    return {finished.nested, runOf(counts.walkNames, finished.names)};
  }

  // How many of the last of `finished` are the children of `op`, or nothing when they are not
  // all there, in order.
  static std::optional<size_t> finishedChildren(
      const std::vector<DescendantCounts::Finished>& finished, const tavro::Operation& op) {
    size_t found = 0;
    pelko::ArrayRef<tavro::Region*> regions = op.getRegions();
    for (size_t region = regions.size(); region-- > 0;) {
      pelko::ArrayRef<tavro::Block*> blocks = regions[region]->getBlocks();
      for (size_t block = blocks.size(); block-- > 0;) {
        pelko::ArrayRef<tavro::Operation*> ops = blocks[block]->getOperations();
        for (size_t child = ops.size(); child-- > 0; ++found)
          if (found == finished.size() || finished[finished.size() - 1 - found].op != ops[child])
            return std::nullopt;
      }
    }
    return found;
  }

  Counted countByPosition(WalkMemory& memory, DescendantCounts& counts, tavro::Operation* op) {
    Place place = memory.completePlace(memory.placeOf(op));
    DescendantCounts::Tree& tree = answerUpTo(memory, counts, place);
    uint32_t begin = memory.tree(place.tree).subtreeBegin(place.pos);
    uint32_t nested = tree.matchesBefore[place.pos] - tree.matchesBefore[begin];
    if (!innerNames()) return {nested, {}};
    return {nested, runOf(tree.names, {tree.namesBefore[begin], tree.namesBefore[place.pos]})};
  }

  // Asks every position up to `place` once, in order, however the questions fall.
  DescendantCounts::Tree& answerUpTo(WalkMemory& memory, DescendantCounts& counts, Place place) {
    if (place.tree >= counts.trees.size()) counts.trees.resize(place.tree + 1);
    DescendantCounts::Tree& tree = counts.trees[place.tree];
    // The tree's positions are given as they are needed, so the arrays grow with them.
    if (tree.matchesBefore.size() <= place.pos + 1u) {
      tree.matchesBefore.resize(memory.tree(place.tree).size() + 1);
      if (innerNames()) tree.namesBefore.resize(memory.tree(place.tree).size() + 1);
    }
    for (uint32_t pos = tree.answeredUpTo; pos <= place.pos; ++pos) {
      matcher::Bindings::Mark mark = counts.record.names().mark();
      bool matched = innerMatches(memory, {place.tree, pos}, counts.scratch, counts.record);
      tree.matchesBefore[pos + 1] = tree.matchesBefore[pos] + (matched ? 1 : 0);
      if (!innerNames()) continue;
      counts.record.keepSince(mark, tree.names);
      tree.namesBefore[pos + 1] = static_cast<uint32_t>(tree.names.entries.size());
    }
    if (tree.answeredUpTo <= place.pos) tree.answeredUpTo = place.pos + 1;
    return tree;
  }

  Comparison comparison_;
  int64_t bound_;
};

enum class Order { Follows, Precedes };

// For follows or precedes: at each operation, whether an earlier (later) operation of its block
// matched the inner matcher, and where names inside may bind, the run of `names` that those
// bound. The answers of a parent's children are made together, in one pass over each of its
// blocks, whose children's entries are kept in document order: an operation's earlier (later)
// siblings' entries are then one run.
struct SiblingAnswers : WalkMemo {
  enum : uint8_t { kUnknown = 0, kNo, kYes };
  PerOperation<uint8_t> answers;
  PerOperation<Run> bound;
  KeptNames names;
  NameRecord record;
  struct Child {
    Place place;
    bool matched;
    Run names;  // what the names inside bound at the child
  };
  std::vector<Child> children;
  SetVector scratch;
};

class OrderMatcher : public WalkAnswerMatcher {
 public:
  OrderMatcher(Order order, DynMatcher inner)
      : WalkAnswerMatcher(std::move(inner)), order_(order) {}

 private:
  bool answer(WalkMemory& memory, tavro::Operation* op, matcher::Bindings* into) override {
    Place place = memory.placeOf(op);
    uint32_t parentPos = memory.tree(place.tree).parent(place.pos);
    if (parentPos == WalkTree::kNone) return false;  // a root stands in no block
    // The parent's children are all in its tree only where its subtree is complete.
    Place parent = memory.completePlace({place.tree, parentPos});
    Place self =
        parent.tree == place.tree ? place : Place{parent.tree, memory.tree(parent.tree).find(op)};
    SiblingAnswers& memo = memory.memoOf<SiblingAnswers>(this);
    uint8_t& known = memo.answers.at(memory, self);
    if (known == SiblingAnswers::kUnknown) answerChildren(memory, memo, parent);
    if (known != SiblingAnswers::kYes) return false;
    if (into) memo.record.bind(runOf(memo.names, memo.bound.at(memory, self)), *into);
    return true;
  }

  void answerChildren(WalkMemory& memory, SiblingAnswers& memo, Place parent) {
    askChildren(memory, memo, parent);
    std::vector<SiblingAnswers::Child>& children = memo.children;
    for (size_t first = 0, end = 0; first < children.size(); first = end) {
      const tavro::Block* block = memory.op(children[first].place)->getBlock();
      for (end = first + 1;
           end < children.size() && memory.op(children[end].place)->getBlock() == block;)
        ++end;
      answerBlock(memory, memo, first, end);
    }
  }

  // Asks the inner matcher at each child of `parent`, in document order, keeping what names
  // inside bound there.
  void askChildren(WalkMemory& memory, SiblingAnswers& memo, Place parent) {
    std::vector<SiblingAnswers::Child>& children = memo.children;
    children.clear();
    memory.tree(parent.tree).forEachChildBackwards(parent.pos, [&](uint32_t child) {
      children.push_back({{parent.tree, child}, false, {}});
    });
    std::reverse(children.begin(), children.end());
    for (SiblingAnswers::Child& child : children) {
      matcher::Bindings::Mark mark = memo.record.names().mark();
      child.names.begin = static_cast<uint32_t>(memo.names.entries.size());
      child.matched = innerMatches(memory, child.place, memo.scratch, memo.record);
      if (innerNames()) memo.record.keepSince(mark, memo.names);
      child.names.end = static_cast<uint32_t>(memo.names.entries.size());
    }
  }

  // The children from `first` up to `end`, of one block: forwards for follows, backwards for
  // precedes.
  void answerBlock(WalkMemory& memory, SiblingAnswers& memo, size_t first, size_t end) {
    const std::vector<SiblingAnswers::Child>& children = memo.children;
    bool forwards = order_ == Order::Follows;
    bool seen = false;
    for (size_t step = 0; step < end - first; ++step) {
      const SiblingAnswers::Child& child = children[forwards ? first + step : end - 1 - step];
      memo.answers.at(memory, child.place) = seen ? SiblingAnswers::kYes : SiblingAnswers::kNo;
      if (innerNames())
        memo.bound.at(memory, child.place) =
            forwards ? Run{children[first].names.begin, child.names.begin}
                     : Run{child.names.end, children[end - 1].names.end};
      seen = seen || child.matched;
    }
  }

  Order order_;
};

std::optional<DynMatcher> matcherArg(const ParserValue& arg) {
  // A matcher value always yields a matcher here: the parser keeps only built ones.
  return arg.value.getMatcher().getDynMatcher();
}

template <Order order>
VariantMatcher buildOrder(pelko::ArrayRef<ParserValue> args) {
  std::optional<DynMatcher> inner = matcherArg(args[0]);
  if (!inner) return VariantMatcher();
  return single(new OrderMatcher(order, std::move(*inner)));
}

void registerPlaceMatchers(matcher::Registry& registry) {
  addCheckedMatcher(registry, "childCount", {{ArgKind::String}, {ArgKind::Signed}},
                    [](pelko::ArrayRef<ParserValue> args, Diagnostics* diagnostics) {
                      std::optional<Comparison> comparison = comparisonArg(args[0], diagnostics);
                      if (!comparison) return VariantMatcher();
                      return single(new ChildCountMatcher(*comparison, args[1].value.getSigned()));
                    });
  addCheckedMatcher(registry, "descendantCount",
                    {{ArgKind::Matcher}, {ArgKind::String}, {ArgKind::Signed}},
                    [](pelko::ArrayRef<ParserValue> args, Diagnostics* diagnostics) {
                      std::optional<Comparison> comparison = comparisonArg(args[1], diagnostics);
                      std::optional<DynMatcher> inner = matcherArg(args[0]);
                      if (!comparison || !inner) return VariantMatcher();
                      return single(new DescendantCountMatcher(std::move(*inner), *comparison,
                                                               args[2].value.getSigned()));
                    });
  addMatcher(registry, "follows", {ArgKind::Matcher}, buildOrder<Order::Follows>);
  addMatcher(registry, "precedes", {ArgKind::Matcher}, buildOrder<Order::Precedes>);
  addMatcher(registry, "inRegion", {ArgKind::Signed}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new InRegionMatcher(args[0].value.getSigned()));
  });
}

pelko::ArrayRef<HostMatcherDoc> placeMatcherDocs() {
  static const HostMatcherDoc docs[] = {
      {"childCount", "childCount(String, Signed)",
       "The number of operations directly in the operation's blocks compares with the number "
       "as the operator (<, <=, >, >=, == or !=) says",
       "childCount(\">=\", 3)"},
      {"descendantCount", "descendantCount(Matcher, String, Signed)",
       "The number of operations nested in the operation at any depth that the inner matcher "
       "matches compares with the number as the operator says; names inside bind what they "
       "matched at the operations counted",
       "allOf(hasName(\"func.def\"), descendantCount(anything(), \">\", 50))"},
      {"follows", "follows(Matcher)",
       "An earlier operation of the operation's block matches; names inside bind what they "
       "matched at every such",
       "allOf(hasName(\"func.ret\"), follows(hasName(\"ctl.loop\")))"},
      {"inRegion", "inRegion(Signed)",
       "The operation stands in that region of its parent, counted from 0 (the else region of "
       "ctl.if is 1)",
       "allOf(hasParent(hasName(\"ctl.if\")), inRegion(1))"},
      {"precedes", "precedes(Matcher)",
       "A later operation of the operation's block matches; names inside bind what they matched "
       "at every such",
       "allOf(hasName(\"mem.load\"), precedes(hasName(\"arith.add\")))"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kPlaceGroup = {registerPlaceMatchers, placeMatcherDocs};

}  // namespace tavro::query::host
