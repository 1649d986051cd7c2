// Matchers over how many operations an operation holds and where it stands: childCount,
// descendantCount, follows, precedes, inRegion. None binds anything. The two over an inner
// matcher keep what they learn in the walk's memory (WalkMemory.h), so that a walk asks the
// inner matcher once per operation and answers every operation in time linear in the tree.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "CheckedArguments.h"
#include "Comparison.h"
#include "HostMatcherGroups.h"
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

class ChildCountMatcher : public LeafMatcher {
 public:
  ChildCountMatcher(Comparison comparison, int64_t bound)
      : comparison_(comparison), bound_(bound) {}

 private:
  bool matches(const tavro::Operation& op) const override {
    int64_t children = 0;
    for (const auto& region : op.getRegions())
      for (const auto& block : region->getBlocks())
        children += static_cast<int64_t>(block->getOperations().size());
    return holds(comparison_, children, bound_);
  }
  Comparison comparison_;
  int64_t bound_;
};

class InRegionMatcher : public LeafMatcher {
 public:
  explicit InRegionMatcher(int64_t index) : index_(index) {}

 private:
  bool matches(const tavro::Operation& op) const override {
    tavro::Operation* parent = op.getParentOp();
    if (!parent) return false;
    pelko::ArrayRef<tavro::Region*> regions = parent->getRegions();
    tavro::Region* own = op.getBlock()->getParent();
    for (size_t i = 0; i < regions.size(); ++i)
      if (regions[i] == own) return static_cast<int64_t>(i) == index_;
    return false;
  }
  int64_t index_;
};

// An operation's answer that depends on other operations, and so on the walk's memory; it binds
// nothing, so both forms answer alike and the finder asks only the first.
class WalkAnswerMatcher : public MatcherBase {
 public:
  explicit WalkAnswerMatcher(DynMatcher inner)
      : MatcherBase(Binding::None),
        inner_(std::move(inner)),
        innerIsLeaf_(dynamic_cast<const LeafMatcher*>(inner_.getImplementation()) != nullptr) {}
  bool match(tavro::Operation* op) override {
    WalkMemory::Scope scope(op);
    return answer(scope.memory(), op);
  }
  bool match(tavro::Operation* op, SetVector&) override { return match(op); }
  bool remembersWalk() const override { return true; }

 protected:
  // Whether the inner matcher matches at `place`, as the finder would judge it: a relation
  // answers only where it may bind.
  bool innerMatches(WalkMemory& memory, Place place, SetVector& scratch) const {
    // A leaf looks at the operation alone: it needs no place, and the stop is checked by the
    // caller's loop.
    if (innerIsLeaf_) return inner_.match(memory.op(place));
    if (memory.ask(inner_, place, nullptr)) return true;
    if (inner_.bindsNothing()) return false;
    scratch.clear();
    return memory.ask(inner_, place, &scratch);
  }

 private:
  virtual bool answer(WalkMemory& memory, tavro::Operation* op) = 0;
  DynMatcher inner_;
  bool innerIsLeaf_;
};

// How many operations nested in each matched the inner matcher, in each tree of the walk:
// positions are in post-order, so an operation's descendants are the positions just before it,
// and the count is a difference of two running totals.
struct DescendantCounts : WalkMemo {
  struct Tree {
    uint32_t answeredUpTo = 0;
    std::vector<uint32_t> matchesBefore;  // at each position, the matches at positions before it
  };
  std::deque<Tree> trees;
  SetVector scratch;
};

class DescendantCountMatcher : public WalkAnswerMatcher {
 public:
  DescendantCountMatcher(DynMatcher inner, Comparison comparison, int64_t bound)
      : WalkAnswerMatcher(std::move(inner)), comparison_(comparison), bound_(bound) {}

 private:
  bool answer(WalkMemory& memory, tavro::Operation* op) override {
    Place place = memory.completePlace(memory.placeOf(op));
    DescendantCounts& counts = memory.memoOf<DescendantCounts>(this);
    if (place.tree >= counts.trees.size()) counts.trees.resize(place.tree + 1);
    DescendantCounts::Tree& tree = counts.trees[place.tree];
    const WalkTree& positions = memory.tree(place.tree);
    if (tree.matchesBefore.empty()) tree.matchesBefore.resize(positions.size() + 1);
    // Every position up to this one is asked once, in order, however the questions fall.
    for (uint32_t pos = tree.answeredUpTo; pos <= place.pos; ++pos)
      tree.matchesBefore[pos + 1] =
          tree.matchesBefore[pos] +
          (innerMatches(memory, {place.tree, pos}, counts.scratch) ? 1 : 0);
    if (tree.answeredUpTo <= place.pos) tree.answeredUpTo = place.pos + 1;
    uint32_t nested =
        tree.matchesBefore[place.pos] - tree.matchesBefore[positions.subtreeBegin(place.pos)];
    return holds(comparison_, nested, bound_);
  }
  Comparison comparison_;
  int64_t bound_;
};

enum class Order { Follows, Precedes };

// For follows or precedes: at each operation, whether an earlier (later) operation of its block
// matched the inner matcher. The answers of a parent's children are made together, in one pass
// over each of its blocks.
struct SiblingAnswers : WalkMemo {
  enum : uint8_t { kUnknown = 0, kNo, kYes };
  PerOperation<uint8_t> answers;
  std::vector<uint32_t> children;
  SetVector scratch;
};

class OrderMatcher : public WalkAnswerMatcher {
 public:
  OrderMatcher(Order order, DynMatcher inner)
      : WalkAnswerMatcher(std::move(inner)), order_(order) {}

 private:
  bool answer(WalkMemory& memory, tavro::Operation* op) override {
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
    return known == SiblingAnswers::kYes;
  }

  void answerChildren(WalkMemory& memory, SiblingAnswers& memo, Place parent) {
    std::vector<uint32_t>& children = memo.children;
    children.clear();
    memory.tree(parent.tree).forEachChildBackwards(parent.pos, [&](uint32_t child) {
      children.push_back(child);
    });
    // Backwards is the order precedes needs; follows goes forwards.
    if (order_ == Order::Follows) std::reverse(children.begin(), children.end());
    const tavro::Block* block = nullptr;
    bool seen = false;
    for (uint32_t child : children) {
      Place at{parent.tree, child};
      const tavro::Block* own = memory.op(at)->getBlock();
      if (own != block) {
        block = own;
        seen = false;
      }
      memo.answers.at(memory, at) = seen ? SiblingAnswers::kYes : SiblingAnswers::kNo;
      seen = seen || innerMatches(memory, at, memo.scratch);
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
       "matches compares with the number as the operator says; binds nothing",
       "allOf(hasName(\"func.def\"), descendantCount(anything(), \">\", 50))"},
      {"follows", "follows(Matcher)",
       "An earlier operation of the operation's block matches; binds nothing",
       "allOf(hasName(\"func.ret\"), follows(hasName(\"ctl.loop\")))"},
      {"inRegion", "inRegion(Signed)",
       "The operation stands in that region of its parent, counted from 0 (the else region of "
       "ctl.if is 1)",
       "allOf(hasParent(hasName(\"ctl.if\")), inRegion(1))"},
      {"precedes", "precedes(Matcher)",
       "A later operation of the operation's block matches; binds nothing",
       "allOf(hasName(\"mem.load\"), precedes(hasName(\"arith.add\")))"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kPlaceGroup = {registerPlaceMatchers, placeMatcherDocs};

}  // namespace tavro::query::host
