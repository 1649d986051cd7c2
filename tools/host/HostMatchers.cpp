#include "HostMatchers.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/matcher/Descriptors.h"
#include "query/matcher/MatchersInternal.h"
#include "query/matcher/VariantValue.h"
#include "tavro/Operation.h"

namespace tavro::query::host {
namespace {

using matcher::ArgKind;
using matcher::DynMatcher;
using matcher::MatcherBase;
using matcher::ParserValue;
using matcher::SetVector;
using matcher::VariantMatcher;
using matcher::VariantValue;

// --- Leaf matchers: they look at the operation alone and bind nothing. ---------------------

class LeafMatcher : public MatcherBase {
 public:
  // Both forms answer alike, so the finder need only ask the first.
  LeafMatcher() : MatcherBase(Binding::None) {}
  bool match(tavro::Operation* op) final { return matches(*op); }
  bool match(tavro::Operation* op, SetVector&) final { return matches(*op); }

 private:
  virtual bool matches(const tavro::Operation& op) const = 0;
};

class NameMatcher : public LeafMatcher {
 public:
  explicit NameMatcher(std::string name) : name_(std::move(name)) {}

 private:
  bool matches(const tavro::Operation& op) const override {
    return op.getName() == pelko::StringRef(name_);
  }
  std::string name_;
};

class AttrMatcher : public LeafMatcher {
 public:
  // Without `value`, any value of the attribute matches.
  AttrMatcher(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), value_(std::move(value)) {}

 private:
  bool matches(const tavro::Operation& op) const override {
    std::optional<pelko::StringRef> found = op.getAttr(name_);
    return found && (!value_ || *found == pelko::StringRef(*value_));
  }
  std::string name_;
  std::optional<std::string> value_;
};

bool hasNestedOperation(const tavro::Operation& op) {
  for (const auto& region : op.getRegions())
    for (const auto& block : region->getBlocks())
      if (!block->empty()) return true;
  return false;
}

class LeafOpMatcher : public LeafMatcher {
  bool matches(const tavro::Operation& op) const override { return !hasNestedOperation(op); }
};

class RegionCountMatcher : public LeafMatcher {
 public:
  explicit RegionCountMatcher(int64_t count) : count_(count) {}

 private:
  bool matches(const tavro::Operation& op) const override {
    return static_cast<int64_t>(op.getNumRegions()) == count_;
  }
  int64_t count_;
};

// --- Relational matchers: they find a related operation that the inner matcher matches. -----

enum class Relation { Child, Descendant, Parent, Ancestor };

// Calls `visit` on the operations related to `op`, in the order the relation names, until it
// answers true; returns whether it did.
template <typename Visit>
bool forEachRelated(tavro::Operation* op, Relation relation, Visit visit) {
  switch (relation) {
    case Relation::Child:
      for (const auto& region : op->getRegions())
        for (const auto& block : region->getBlocks())
          for (const auto& child : block->getOperations())
            if (visit(child.get())) return true;
      return false;
    case Relation::Descendant: {
      if (!hasNestedOperation(*op)) return false;
      // Depth first in document order, with an explicit stack of the blocks' operation lists
      // still to go, so that any depth is safe.
      using Ops = std::vector<std::unique_ptr<tavro::Operation>>;
      struct Pending {
        const Ops* ops;
        size_t next;
      };
      std::vector<Pending> stack;
      auto pushBlocksOf = [&stack](tavro::Operation* parent) {
        // Pushed last to first, so that the first block is taken first.
        const auto& regions = parent->getRegions();
        for (size_t r = regions.size(); r > 0; --r) {
          const auto& blocks = regions[r - 1]->getBlocks();
          for (size_t b = blocks.size(); b > 0; --b)
            if (!blocks[b - 1]->empty()) stack.push_back({&blocks[b - 1]->getOperations(), 0});
        }
      };
      pushBlocksOf(op);
      while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next == top.ops->size()) {
          stack.pop_back();
          continue;
        }
        tavro::Operation* current = (*top.ops)[top.next++].get();
        if (visit(current)) return true;
        pushBlocksOf(current);
      }
      return false;
    }
    case Relation::Parent: {
      tavro::Operation* parent = op->getParentOp();
      return parent && visit(parent);
    }
    case Relation::Ancestor:
      for (tavro::Operation* up = op->getParentOp(); up; up = up->getParentOp())
        if (visit(up)) return true;
      return false;
  }
  return false;
}

class RelationMatcher : public MatcherBase {
 public:
  RelationMatcher(Relation relation, DynMatcher inner)
      : relation_(relation), inner_(std::move(inner)) {}

  // A relational match is worth showing only with what it related to, which this form cannot
  // report; answering false makes the match finder ask the form below.
  bool match(tavro::Operation*) override { return false; }

  bool match(tavro::Operation* op, SetVector& matchedOps) override {
    // The inner matcher binds into a set of its own, so that a candidate it rejects after
    // binding something leaves nothing behind in `matchedOps`.
    SetVector innerOps;
    return forEachRelated(op, relation_, [&](tavro::Operation* candidate) {
      innerOps.clear();
      if (!inner_.match(candidate, innerOps)) return false;
      matchedOps.insert(candidate);
      for (tavro::Operation* bound : innerOps) matchedOps.insert(bound);
      return true;
    });
  }

 private:
  Relation relation_;
  DynMatcher inner_;
};

// --- Descriptors ---------------------------------------------------------------------------

VariantMatcher single(MatcherBase* implementation) {
  return VariantMatcher::SingleMatcher(DynMatcher(implementation));
}

std::string stringArg(const ParserValue& arg) { return arg.value.getString().str(); }

template <Relation relation>
VariantMatcher buildRelation(pelko::ArrayRef<ParserValue> args) {
  // A matcher value always yields a matcher here: the parser keeps only built ones, and
  // combinators yield one even over nothing.
  std::optional<DynMatcher> inner = args[0].value.getMatcher().getDynMatcher();
  if (!inner) return VariantMatcher();
  return single(new RelationMatcher(relation, std::move(*inner)));
}

void add(matcher::Registry& registry, pelko::StringRef name, std::vector<ArgKind> kinds,
         matcher::FixedArgumentsDescriptor::BuildFunction build) {
  registry.registerMatcherDescriptor(name, std::make_unique<matcher::FixedArgumentsDescriptor>(
                                               std::move(kinds), std::move(build)));
}

}  // namespace

void registerHostMatchers(matcher::Registry& registry) {
  matcher::registerCombinators(registry);

  add(registry, "hasName", {ArgKind::String}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new NameMatcher(stringArg(args[0])));
  });
  add(registry, "hasAttr", {ArgKind::String}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new AttrMatcher(stringArg(args[0]), std::nullopt));
  });
  add(registry, "attrIs", {ArgKind::String, ArgKind::String},
      [](pelko::ArrayRef<ParserValue> args) {
        return single(new AttrMatcher(stringArg(args[0]), stringArg(args[1])));
      });
  add(registry, "isLeaf", {},
      [](pelko::ArrayRef<ParserValue>) { return single(new LeafOpMatcher()); });
  add(registry, "regionCount", {ArgKind::Signed}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new RegionCountMatcher(args[0].value.getSigned()));
  });

  add(registry, "hasChild", {ArgKind::Matcher}, buildRelation<Relation::Child>);
  add(registry, "hasDescendant", {ArgKind::Matcher}, buildRelation<Relation::Descendant>);
  add(registry, "hasParent", {ArgKind::Matcher}, buildRelation<Relation::Parent>);
  add(registry, "hasAncestor", {ArgKind::Matcher}, buildRelation<Relation::Ancestor>);
}

pelko::ArrayRef<HostMatcherDoc> hostMatcherDocs() {
  // Ordered by name, which `findHostMatcherDoc` relies on.
  static const HostMatcherDoc docs[] = {
      {"allOf", "allOf(Matcher,...)", "Every inner matcher matches the operation",
       "allOf(hasName(\"func.def\"), hasDescendant(hasName(\"ctl.loop\")))"},
      {"anyOf", "anyOf(Matcher,...)", "At least one inner matcher matches the operation",
       "anyOf(hasName(\"cmp.lt\"), hasName(\"arith.add\"))"},
      {"attrIs", "attrIs(String, String)",
       "The operation has the attribute named by the first string, with exactly the second as "
       "its value",
       "attrIs(\"predicate\", \"slt\")"},
      {"hasAncestor", "hasAncestor(Matcher)",
       "An operation the operation is nested in matches; binds the nearest such",
       "hasAncestor(hasName(\"ctl.loop\"))"},
      {"hasAttr", "hasAttr(String)", "The operation has an attribute of that name, of any value",
       "hasAttr(\"slot\")"},
      {"hasChild", "hasChild(Matcher)",
       "An operation directly in one of the operation's blocks matches; binds the first such",
       "hasChild(hasName(\"func.ret\"))"},
      {"hasDescendant", "hasDescendant(Matcher)",
       "An operation nested in the operation at any depth matches; binds the first such in "
       "document order",
       "hasDescendant(hasName(\"mem.load\"))"},
      {"hasName", "hasName(String)", "The operation's name is exactly the string",
       "hasName(\"arith.add\")"},
      {"hasParent", "hasParent(Matcher)",
       "The operation the operation is directly nested in matches; binds it",
       "hasParent(hasName(\"ctl.if\"))"},
      {"isLeaf", "isLeaf()", "No operation is nested in the operation", "isLeaf()"},
      {"regionCount", "regionCount(Signed)", "The operation has exactly that many regions",
       "regionCount(2)"},
  };
  return docs;
}

const HostMatcherDoc* findHostMatcherDoc(pelko::StringRef name) {
  pelko::ArrayRef<HostMatcherDoc> docs = hostMatcherDocs();
  const HostMatcherDoc* found = std::lower_bound(
      docs.begin(), docs.end(), name,
      [](const HostMatcherDoc& doc, pelko::StringRef key) { return doc.name.view() < key.view(); });
  return found != docs.end() && found->name == name ? found : nullptr;
}

}  // namespace tavro::query::host
