// Matchers that find a related operation that their inner matcher matches.

#include <optional>
#include <utility>
#include <vector>

#include "HostMatcherGroups.h"
#include "RelationMemo.h"
#include "tavro/Operation.h"

namespace tavro::query::host {
namespace {

using matcher::ArgKind;
using matcher::DynMatcher;
using matcher::MatcherBase;
using matcher::ParserValue;
using matcher::SetVector;
using matcher::VariantMatcher;

enum class Relation { Child, Descendant, Parent, Ancestor };

// Calls `visit` on the operations directly nested in `op`, in document order, until it answers
// true; returns whether it did.
template <typename Visit>
bool anyChild(tavro::Operation* op, Visit visit) {
  for (const auto& region : op->getRegions())
    for (const auto& block : region->getBlocks())
      for (const auto& child : block->getOperations())
        if (visit(child)) return true;
  return false;
}

// Each answer is remembered per operation for the length of a walk (RelationMemo.h), and a
// descendant's or an ancestor's answer is drawn from the answers next to it, so that every
// operation is answered once per walk whatever the nesting of relations: without the memo,
// five nested hasDescendant on a tree 256 deep would take minutes.
class RelationMatcher : public MatcherBase {
 public:
  RelationMatcher(Relation relation, DynMatcher inner)
      : relation_(relation), inner_(std::move(inner)) {}

  // A relational match is worth showing only with what it related to, which this form cannot
  // report; answering false makes the match finder ask the form below.
  bool match(tavro::Operation*) override { return false; }

  bool match(tavro::Operation* op, SetVector& matchedOps) override {
    RelationMemoScope scope;
    Asking asking{scope.memoOf(this), {}};
    RelationMemo::Answer answer = answerAt(op, asking);
    for (tavro::Operation* bound : asking.memo.boundBy(answer)) matchedOps.insert(bound);
    return answer.matched();
  }

 private:
  using Answer = RelationMemo::Answer;

  // What one match works with: the memo, and a set for the inner matcher to bind into, kept
  // here rather than in the matcher so that threads may share the matcher.
  struct Asking {
    RelationMemo& memo;
    SetVector innerOps;
  };

  Answer answerAt(tavro::Operation* op, Asking& asking) {
    if (const Answer* known = asking.memo.find(op)) return *known;
    switch (relation_) {
      case Relation::Child:
        return asking.memo.record(op, firstMatchingChild(op, asking));
      case Relation::Parent:
        return asking.memo.record(op, innerMatchAt(op->getParentOp(), asking));
      case Relation::Descendant:
        answerDescendantsUnder(op, asking);
        break;
      case Relation::Ancestor:
        answerAncestorsFrom(op, asking);
        break;
    }
    return *asking.memo.find(op);
  }

  // The inner matcher binds into a set of its own, so that a candidate it rejects after
  // binding something leaves nothing behind.
  Answer innerMatchAt(tavro::Operation* candidate, Asking& asking) {
    if (!candidate) return {};
    asking.innerOps.clear();
    if (!inner_.match(candidate, asking.innerOps)) return {};
    return asking.memo.storeMatch(candidate, asking.innerOps);
  }

  Answer firstMatchingChild(tavro::Operation* op, Asking& asking) {
    Answer found;
    anyChild(op, [&](tavro::Operation* child) {
      found = innerMatchAt(child, asking);
      return found.matched();
    });
    return found;
  }

  // In document order a child comes before the operations nested in it, and those before the
  // child's next sibling.
  Answer firstMatchingDescendant(tavro::Operation* op, Asking& asking) {
    Answer found;
    anyChild(op, [&](tavro::Operation* child) {
      found = innerMatchAt(child, asking);
      if (!found.matched()) found = *asking.memo.find(child);
      return found.matched();
    });
    return found;
  }

  // Answers `op` and every operation under it not answered yet, children before their parent,
  // with an explicit stack so that any depth is safe.
  void answerDescendantsUnder(tavro::Operation* op, Asking& asking) {
    RelationMemo& memo = asking.memo;
    struct Pending {
      tavro::Operation* op;
      bool childrenPushed;
    };
    std::vector<Pending> stack{{op, false}};
    while (!stack.empty()) {
      tavro::Operation* current = stack.back().op;
      if (!stack.back().childrenPushed) {
        stack.back().childrenPushed = true;
        anyChild(current, [&](tavro::Operation* child) {
          if (!memo.find(child)) stack.push_back({child, false});
          return false;
        });
        continue;
      }
      stack.pop_back();
      memo.record(current, firstMatchingDescendant(current, asking));
    }
  }

  // Answers `op` and the ancestors up to the first one answered, the outermost first: the
  // nearest matching ancestor of an operation is its parent or its parent's.
  void answerAncestorsFrom(tavro::Operation* op, Asking& asking) {
    RelationMemo& memo = asking.memo;
    std::vector<tavro::Operation*> unanswered;
    for (tavro::Operation* up = op; up && !memo.find(up); up = up->getParentOp())
      unanswered.push_back(up);
    for (auto it = unanswered.rbegin(); it != unanswered.rend(); ++it) {
      tavro::Operation* parent = (*it)->getParentOp();
      Answer found = innerMatchAt(parent, asking);
      if (parent && !found.matched()) found = *memo.find(parent);
      memo.record(*it, found);
    }
  }

  Relation relation_;
  DynMatcher inner_;
};

template <Relation relation>
VariantMatcher buildRelation(pelko::ArrayRef<ParserValue> args) {
  // A matcher value always yields a matcher here: the parser keeps only built ones, and
  // combinators yield one even over nothing.
  std::optional<DynMatcher> inner = args[0].value.getMatcher().getDynMatcher();
  if (!inner) return VariantMatcher();
  return single(new RelationMatcher(relation, std::move(*inner)));
}

void registerRelationMatchers(matcher::Registry& registry) {
  addMatcher(registry, "hasChild", {ArgKind::Matcher}, buildRelation<Relation::Child>);
  addMatcher(registry, "hasDescendant", {ArgKind::Matcher}, buildRelation<Relation::Descendant>);
  addMatcher(registry, "hasParent", {ArgKind::Matcher}, buildRelation<Relation::Parent>);
  addMatcher(registry, "hasAncestor", {ArgKind::Matcher}, buildRelation<Relation::Ancestor>);
}

pelko::ArrayRef<HostMatcherDoc> relationMatcherDocs() {
  static const HostMatcherDoc docs[] = {
      {"hasAncestor", "hasAncestor(Matcher)",
       "An operation the operation is nested in matches; binds the nearest such",
       "hasAncestor(hasName(\"ctl.loop\"))"},
      {"hasChild", "hasChild(Matcher)",
       "An operation directly in one of the operation's blocks matches; binds the first such",
       "hasChild(hasName(\"func.ret\"))"},
      {"hasDescendant", "hasDescendant(Matcher)",
       "An operation nested in the operation at any depth matches; binds the first such in "
       "document order",
       "hasDescendant(hasName(\"mem.load\"))"},
      {"hasParent", "hasParent(Matcher)",
       "The operation the operation is directly nested in matches; binds it",
       "hasParent(hasName(\"ctl.if\"))"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kRelationGroup = {registerRelationMatchers, relationMatcherDocs};

}  // namespace tavro::query::host
