// Matchers over the values of the IR: operands and the operations that define them, results
// and the operations that use them, types, block labels and successors, and the slices that
// follow values through several steps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostMatcherGroups.h"
#include "KeptNames.h"
#include "ValueSlice.h"
#include "WalkMemory.h"
#include "query/matcher/Bindings.h"
#include "tavro/Operation.h"

namespace tavro::query::host {
namespace {

using matcher::ArgKind;
using matcher::Bindings;
using matcher::Diagnostics;
using matcher::DynMatcher;
using matcher::MatcherBase;
using matcher::ParserValue;
using matcher::SetVector;
using matcher::SourceRange;
using matcher::VariantMatcher;
using tavro::Operation;
using tavro::Value;

// --- Leaf matchers: the operation's own values, types, block and successors. ---------------

template <typename Predicate>
class PredicateMatcher : public LeafMatcherOver<PredicateMatcher<Predicate>> {
 public:
  explicit PredicateMatcher(Predicate predicate) : predicate_(std::move(predicate)) {}

  bool matches(const Operation& op) const { return predicate_(op); }

 private:
  Predicate predicate_;
};

template <typename Predicate>
VariantMatcher leaf(Predicate predicate) {
  return single(new PredicateMatcher<Predicate>(std::move(predicate)));
}

int64_t signedArg(const ParserValue& arg) { return arg.value.getSigned(); }

// Operand `index` of `op`, or null when it has no such operand.
Value* operandAt(const Operation& op, int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(op.getNumOperands())) return nullptr;
  return op.getOperands()[static_cast<size_t>(index)];
}

Value* resultAt(const Operation& op, int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(op.getNumResults())) return nullptr;
  return op.getResults()[static_cast<size_t>(index)];
}

// A label as the user wrote it, with or without its '^'.
std::string labelArg(const ParserValue& arg) {
  pelko::StringRef label = arg.value.getString();
  if (label.startswith("^")) label = label.drop_front(1);
  return label.str();
}

bool hasNoUses(const Operation& op) {
  if (op.getNumResults() == 0) return false;
  for (Value* result : op.getResults())
    if (!result->use_empty()) return false;
  return true;
}

bool hasOneUse(const Operation& op) {
  unsigned uses = 0;
  for (Value* result : op.getResults()) uses += result->getNumUses();
  return uses == 1;
}

bool branchesTo(const Operation& op, pelko::StringRef label) {
  for (const tavro::Successor& successor : op.getSuccessors())
    if (successor.getBlock()->getLabel() == label) return true;
  return false;
}

void registerLeaves(matcher::Registry& registry) {
  addMatcher(registry, "operandIsArgument", {ArgKind::Signed},
             [](pelko::ArrayRef<ParserValue> args) {
               return leaf([index = signedArg(args[0])](const Operation& op) {
                 Value* operand = operandAt(op, index);
                 return operand && operand->isBlockArgument();
               });
             });
  addMatcher(
      registry, "sameOperands", {ArgKind::Signed, ArgKind::Signed},
      [](pelko::ArrayRef<ParserValue> args) {
        return leaf([first = signedArg(args[0]), second = signedArg(args[1])](const Operation& op) {
          Value* operand = operandAt(op, first);
          return operand && operand == operandAt(op, second);
        });
      });
  addMatcher(registry, "operandCount", {ArgKind::Signed}, [](pelko::ArrayRef<ParserValue> args) {
    return leaf([count = signedArg(args[0])](const Operation& op) {
      return static_cast<int64_t>(op.getNumOperands()) == count;
    });
  });
  addMatcher(registry, "resultCount", {ArgKind::Signed}, [](pelko::ArrayRef<ParserValue> args) {
    return leaf([count = signedArg(args[0])](const Operation& op) {
      return static_cast<int64_t>(op.getNumResults()) == count;
    });
  });
  addMatcher(registry, "hasNoUses", {},
             [](pelko::ArrayRef<ParserValue>) { return leaf(hasNoUses); });
  addMatcher(registry, "hasOneUse", {},
             [](pelko::ArrayRef<ParserValue>) { return leaf(hasOneUse); });
  addMatcher(
      registry, "resultType", {ArgKind::Signed, ArgKind::String},
      [](pelko::ArrayRef<ParserValue> args) {
        return leaf([index = signedArg(args[0]), type = stringArg(args[1])](const Operation& op) {
          Value* result = resultAt(op, index);
          return result && result->getType() == pelko::StringRef(type);
        });
      });
  addMatcher(
      registry, "operandType", {ArgKind::Signed, ArgKind::String},
      [](pelko::ArrayRef<ParserValue> args) {
        return leaf([index = signedArg(args[0]), type = stringArg(args[1])](const Operation& op) {
          Value* operand = operandAt(op, index);
          return operand && operand->getType() == pelko::StringRef(type);
        });
      });
  addMatcher(registry, "inBlock", {ArgKind::String}, [](pelko::ArrayRef<ParserValue> args) {
    return leaf([label = labelArg(args[0])](const Operation& op) {
      return op.getBlock() && op.getBlock()->getLabel() == pelko::StringRef(label);
    });
  });
  addMatcher(registry, "branchesTo", {ArgKind::String}, [](pelko::ArrayRef<ParserValue> args) {
    return leaf([label = labelArg(args[0])](const Operation& op) { return branchesTo(op, label); });
  });
}

// --- Operands and users: a defining or using operation matches the inner matcher. -----------

// A matcher that binds the operations it relates to, as a relation does, and what its inner
// matcher bound and named there. Its one-argument match answers false: such a match is worth
// showing only with what it related to, which that form cannot report. `Derived` answers at an
// operation, naming into the bindings when given: only when the inner matcher can name.
template <typename Derived>
class RelatingMatcher : public MatcherBase {
 public:
  explicit RelatingMatcher(DynMatcher inner)
      : inner_(std::move(inner)),
        innerBindsNothing_(inner_.bindsNothing()),
        innerNames_(!matcher::boundNames(inner_).empty()) {}

  bool match(Operation*) override { return false; }
  bool match(Operation* op, SetVector& matchedOps) override {
    return static_cast<Derived*>(this)->answer(op, matchedOps, nullptr);
  }
  bool matchAndBind(Operation* op, SetVector& matchedOps, Bindings& bindings) override {
    return static_cast<Derived*>(this)->answer(op, matchedOps, innerNames_ ? &bindings : nullptr);
  }
  pelko::ArrayRef<DynMatcher> bindingInnerMatchers() const override { return inner_; }
  bool remembersWalk() const override { return true; }

 protected:
  DynMatcher inner_;
  bool innerBindsNothing_;  // asked once: the answer is the same for the matcher's life

 private:
  bool innerNames_;
};

enum class ValueRelation { AnyOperand, OneOperand, User };

// What one of them remembers in a walk (WalkMemory.h): its answer at each operation, as the
// operations it bound and the names its inner matcher bound there.
struct ValueRelationMemo : WalkMemo {
  enum : uint8_t { kUnasked = 0, kAnswered, kAnsweredWithNames };
  struct Answer {
    uint8_t state = kUnasked;
    uint32_t boundBegin = 0;
    uint32_t boundLength = 0;
    KeptNames::Run names;
  };
  PerOperation<Answer> answers;
  std::vector<Operation*> bound;
  KeptNames names;
  SetVector innerOps;
};

// Binds every related operation that the inner matcher matches, in text order, each followed
// by what the inner matcher bound there, as the relations do. Each operation is answered once
// per walk, so that nesting these costs each operation's values once per matcher; an answer
// from memory hands over what a match can list of its names and counts the rest, so that the
// users of a value with n users do not each hand over all n (KeptNames.h).
class ValueRelationMatcher : public RelatingMatcher<ValueRelationMatcher> {
 public:
  ValueRelationMatcher(ValueRelation relation, DynMatcher inner, int64_t index = 0)
      : RelatingMatcher(std::move(inner)), relation_(relation), index_(index) {}

  bool answer(Operation* op, SetVector& matchedOps, Bindings* bindings) {
    if (!bindings && innerBindsNothing_) return answerDirectly(op, matchedOps);
    WalkMemory::Scope scope(op);
    WalkMemory& memory = scope.memory();
    Memo& memo = memory.memoOf<Memo>(this);
    Place place = memory.placeOf(op);
    Memo::Answer& answer = memo.answers.at(memory, place);
    if (answer.state == Memo::kUnasked || (bindings && answer.state != Memo::kAnsweredWithNames))
      answerAfresh(memory, place, memo, answer, bindings);
    else if (bindings)
      replay(runOf(memo.names, answer.names), *bindings);
    for (uint32_t i = answer.boundBegin; i < answer.boundBegin + answer.boundLength; ++i)
      matchedOps.insert(memo.bound[i]);
    return answer.boundLength != 0;
  }

 private:
  using Memo = ValueRelationMemo;

  // Over an inner matcher that binds nothing, a leaf or one that keeps its own answers, an
  // answer costs what looking it up would: it is not kept.
  bool answerDirectly(Operation* op, SetVector& matchedOps) const {
    bool matched = false;
    forEachRelated(op, [&](Operation* candidate) {
      if (!inner_.match(candidate)) return;
      matchedOps.insert(candidate);
      matched = true;
    });
    return matched;
  }

  void answerAfresh(WalkMemory& memory, Place place, Memo& memo, Memo::Answer& answer,
                    Bindings* bindings) {
    Bindings::Mark mark = bindings ? bindings->mark() : 0;
    answer.boundBegin = static_cast<uint32_t>(memo.bound.size());
    forEachRelated(memory.op(place), [&](Operation* candidate) {
      // The inner matcher binds into a set of its own, and only a match is kept.
      memo.innerOps.clear();
      if (!askInner(memory, place, candidate, memo.innerOps, bindings)) return;
      memo.bound.push_back(candidate);
      memo.bound.insert(memo.bound.end(), memo.innerOps.begin(), memo.innerOps.end());
    });
    answer.boundLength = static_cast<uint32_t>(memo.bound.size()) - answer.boundBegin;
    answer.state = bindings ? Memo::kAnsweredWithNames : Memo::kAnswered;
    if (bindings) answer.names = memo.names.keep(*bindings, mark);
  }

  // A leaf answers without a place; a matcher that remembers is told where it is asked.
  bool askInner(WalkMemory& memory, Place near, Operation* candidate, SetVector& innerOps,
                Bindings* bindings) const {
    if (!bindings && innerBindsNothing_) return inner_.match(candidate);
    uint32_t pos = memory.tree(near.tree).find(candidate);
    Place where = pos == WalkTree::kNone ? memory.placeOf(candidate) : Place{near.tree, pos};
    return memory.ask(inner_, where, &innerOps, bindings);
  }

  // Calls `visit` on each related operation in text order.
  template <typename Visit>
  void forEachRelated(Operation* op, Visit visit) const {
    switch (relation_) {
      case ValueRelation::AnyOperand:
        for (Value* operand : op->getOperands())
          if (Operation* definer = operand->getDefiningOp()) visit(definer);
        return;
      case ValueRelation::OneOperand:
        if (Value* operand = operandAt(*op, index_))
          if (Operation* definer = operand->getDefiningOp()) visit(definer);
        return;
      case ValueRelation::User:
        for (Value* result : op->getResults())
          for (const tavro::Use& use : result->getUses()) visit(use.getUser());
        return;
    }
  }

  ValueRelation relation_;
  int64_t index_;
};

// --- Slices: an operation reached through several steps matches the inner matcher. ----------

constexpr int64_t kMaxSliceDepth = 64;

// The slices a slice matcher keeps in a walk, one per whole tree of the walk's memory.
struct SliceMemo : WalkMemo {
  std::vector<std::unique_ptr<ValueSlice>> byTree;
};

class SliceMatcher : public RelatingMatcher<SliceMatcher> {
 public:
  SliceMatcher(SliceDirection direction, DynMatcher inner, unsigned depth)
      : RelatingMatcher(std::move(inner)), direction_(direction), depth_(depth) {}

  bool answer(Operation* op, SetVector& matchedOps, Bindings* bindings) {
    WalkMemory::Scope scope(op);
    WalkMemory& memory = scope.memory();
    Place place = memory.wholeTreePlaceOf(op);
    std::vector<std::unique_ptr<ValueSlice>>& slices = memory.memoOf<SliceMemo>(this).byTree;
    if (place.tree >= slices.size()) slices.resize(place.tree + 1);
    std::unique_ptr<ValueSlice>& slice = slices[place.tree];
    if (!slice || (bindings && !slice->keptNames()))
      slice =
          std::make_unique<ValueSlice>(memory, place.tree, inner_, direction_, depth_, bindings);
    pelko::ArrayRef<Operation*> bound = slice->boundAt(place.pos, bindings);
    for (Operation* reached : bound) matchedOps.insert(reached);
    return !bound.empty();
  }

 private:
  SliceDirection direction_;
  unsigned depth_;
};

// A slice's call, with its depth checked once the kinds are right: a depth outside 1..64 fails
// the call at that argument.
class SliceDescriptor : public matcher::FixedArgumentsDescriptor {
 public:
  SliceDescriptor(const char* name, SliceDirection direction)
      : FixedArgumentsDescriptor(
            {ArgKind::Matcher, ArgKind::Signed},
            [direction](pelko::ArrayRef<ParserValue> args) { return build(direction, args); }),
        name_(name) {}

  VariantMatcher buildMatcher(SourceRange callRange, pelko::ArrayRef<ParserValue> args,
                              Diagnostics* diagnostics) const override {
    if (args.size() == 2 && args[0].value.isMatcher() && args[1].value.isSigned()) {
      int64_t depth = args[1].value.getSigned();
      if (depth < 1 || depth > kMaxSliceDepth) {
        matcher::addError(diagnostics, args[1].range, matcher::ErrorType::MatcherBuildFailed,
                          {"the depth of " + std::string(name_) + " must be from 1 to " +
                           std::to_string(kMaxSliceDepth) + ", not " + std::to_string(depth)});
        return VariantMatcher();
      }
    }
    return FixedArgumentsDescriptor::buildMatcher(callRange, args, diagnostics);
  }

 private:
  static VariantMatcher build(SliceDirection direction, pelko::ArrayRef<ParserValue> args) {
    std::optional<DynMatcher> inner = args[0].value.getMatcher().getDynMatcher();
    if (!inner) return VariantMatcher();
    return single(new SliceMatcher(direction, std::move(*inner),
                                   static_cast<unsigned>(args[1].value.getSigned())));
  }

  const char* name_;
};

template <ValueRelation relation, size_t matcherArg>
VariantMatcher buildValueRelation(pelko::ArrayRef<ParserValue> args) {
  std::optional<DynMatcher> inner = args[matcherArg].value.getMatcher().getDynMatcher();
  if (!inner) return VariantMatcher();
  int64_t index = matcherArg == 0 ? 0 : signedArg(args[0]);
  return single(new ValueRelationMatcher(relation, std::move(*inner), index));
}

void registerDataflowMatchers(matcher::Registry& registry) {
  registerLeaves(registry);
  addMatcher(registry, "hasOperand", {ArgKind::Matcher},
             buildValueRelation<ValueRelation::AnyOperand, 0>);
  addMatcher(registry, "operand", {ArgKind::Signed, ArgKind::Matcher},
             buildValueRelation<ValueRelation::OneOperand, 1>);
  addMatcher(registry, "hasUser", {ArgKind::Matcher}, buildValueRelation<ValueRelation::User, 0>);
  registry.registerMatcherDescriptor(
      "dependsOn", std::make_unique<SliceDescriptor>("dependsOn", SliceDirection::Backward));
  registry.registerMatcherDescriptor(
      "feeds", std::make_unique<SliceDescriptor>("feeds", SliceDirection::Forward));
}

pelko::ArrayRef<HostMatcherDoc> dataflowMatcherDocs() {
  static const HostMatcherDoc docs[] = {
      {"branchesTo", "branchesTo(String)",
       "The operation names a block with that label (with or without its '^') as a successor",
       "branchesTo(\"done\")"},
      {"dependsOn", "dependsOn(Matcher, Signed)",
       "An operation that matches is reached in at most N steps (1 to 64) back from the values "
       "the operation uses to what defines them, and from block arguments to what branches pass "
       "them; binds the nearest",
       "dependsOn(hasName(\"mem.load\"), 8)"},
      {"feeds", "feeds(Matcher, Signed)",
       "An operation that matches is reached in at most N steps (1 to 64) on from the "
       "operation's results to their users, and from successor arguments into block arguments; "
       "binds the nearest",
       "feeds(hasName(\"func.ret\"), 4)"},
      {"hasNoUses", "hasNoUses()", "The operation has at least one result, and none is used",
       "hasNoUses()"},
      {"hasOneUse", "hasOneUse()", "The operation's results are used exactly once in all",
       "allOf(hasName(\"arith.mul\"), hasOneUse(), hasUser(hasName(\"arith.add\")))"},
      {"hasOperand", "hasOperand(Matcher)",
       "An operand of the operation is a result of an operation that matches; binds every such",
       "hasOperand(hasName(\"arith.const\"))"},
      {"hasUser", "hasUser(Matcher)",
       "A result of the operation is used by an operation that matches; binds every such",
       "hasUser(hasName(\"arith.add\"))"},
      {"inBlock", "inBlock(String)",
       "The operation stands in a block with that label (with or without its '^')",
       "inBlock(\"body\")"},
      {"operand", "operand(Signed, Matcher)",
       "Operand N (from 0) of the operation is a result of an operation that matches; binds it",
       "operand(1, hasName(\"arith.const\"))"},
      {"operandCount", "operandCount(Signed)", "The operation has exactly that many operands",
       "operandCount(2)"},
      {"operandIsArgument", "operandIsArgument(Signed)",
       "Operand N (from 0) of the operation is a block argument", "operandIsArgument(0)"},
      {"operandType", "operandType(Signed, String)",
       "Operand N (from 0) of the operation has exactly that type, empty for none",
       "operandType(0, \"mem.ref\")"},
      {"resultCount", "resultCount(Signed)", "The operation has exactly that many results",
       "resultCount(0)"},
      {"resultType", "resultType(Signed, String)",
       "Result N (from 0) of the operation has exactly that type, empty for none",
       "resultType(0, \"i1\")"},
      {"sameOperands", "sameOperands(Signed, Signed)",
       "The operation has operands at both indices (from 0), and they are the same value",
       "sameOperands(0, 1)"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kDataflowGroup = {registerDataflowMatchers, dataflowMatcherDocs};

}  // namespace tavro::query::host
