// Builds a small IR tree and a few matcher expressions over the host matchers from the input,
// runs the match finder, and compares every result (the operation, then the bound operations in
// order) with a plain recursive evaluation of the same expressions written here alone. Some
// expressions become named values that later ones use, so that one matcher value is reached
// along several paths; the same matcher then runs again on a subtree and on the tree changed,
// so that nothing it remembered may leak from one walk into the next. Each runs on several threads
// too, which must give the same results. Any difference traps.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostMatchers.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"
#include "tavro/Operation.h"

namespace {

using tavro::Operation;
using namespace tavro::query::matcher;

// Hands out the input's bytes; zeros once they run out, so that every input decodes fully.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned below(unsigned bound) { return next() % bound; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const char* const kNames[] = {"a", "b", "c"};
const char* const kValues[] = {"x", "y"};

// Patterns over those names and values, each with its meaning written out plainly.
struct PatternCase {
  const char* pattern;
  bool (*contained)(const std::string& text);
};
const PatternCase kPatterns[] = {
    {"^a", [](const std::string& text) { return !text.empty() && text[0] == 'a'; }},
    {"[bc]", [](const std::string& text) { return text.find_first_of("bc") != std::string::npos; }},
    {"^(a|c)$", [](const std::string& text) { return text == "a" || text == "c"; }},
    {"y$", [](const std::string& text) { return !text.empty() && text.back() == 'y'; }},
    {"", [](const std::string&) { return true; }},
};

// ---- The tree ---------------------------------------------------------------------------

constexpr unsigned kMaxOps = 12;

void giveAttribute(Operation& op, ByteReader& in) {
  unsigned choice = in.below(3);
  if (choice < 2) op.setAttr("k", kValues[choice]);
}

// Places a new operation under one made before: in a new region, a new block of the last
// region, or the last block, so that every shape of regions and blocks occurs.
Operation* addOperation(std::vector<Operation*>& ops, ByteReader& in) {
  Operation* parent = ops[in.below(static_cast<unsigned>(ops.size()))];
  unsigned placement = in.below(3);
  tavro::Block* block = nullptr;
  if (parent->getNumRegions() > 0) {
    tavro::Region& last = parent->getRegion(parent->getNumRegions() - 1);
    if (placement == 1) block = &last.addBlock();
    if (placement == 2 && !last.empty()) block = last.getBlocks().back();
  }
  if (!block) block = &parent->addRegion().addBlock();
  Operation* op = block->append(kNames[in.below(3)]);
  giveAttribute(*op, in);
  ops.push_back(op);
  return op;
}

std::unique_ptr<Operation> buildTree(ByteReader& in, std::vector<Operation*>& ops) {
  std::unique_ptr<Operation> root = Operation::create(kNames[in.below(3)]);
  giveAttribute(*root, in);
  ops.assign(1, root.get());
  unsigned count = 1 + in.below(kMaxOps);
  while (ops.size() < count) addOperation(ops, in);
  return root;
}

// ---- Expressions, as text for the parser and as a tree for the evaluator ----------------

enum class Kind {
  Name,
  HasAttr,
  AttrIs,
  IsLeaf,
  RegionCount,
  Anything,
  NameMatching,
  AttrMatching,
  AllOf,
  AnyOf,
  Unless,
  Child,
  Descendant,
  Parent,
  Ancestor,
  Named
};

struct Expr {
  Kind kind;
  std::string text;  // the argument of a leaf
  unsigned number = 0;
  std::vector<std::shared_ptr<const Expr>> inner;
  std::string name;  // of a named value
};
using ExprPtr = std::shared_ptr<const Expr>;

struct NamedExpr {
  std::string name;
  ExprPtr expr;
};

// The levels of calls in an expression and in a named value; a named value may stand at the
// bottom of an expression, and use another at its own.
constexpr unsigned kMaxExprDepth = 4;
constexpr unsigned kMaxNamedDepth = 2;

ExprPtr generate(ByteReader& in, unsigned depth, const std::vector<NamedExpr>& named);

// The leaves, which a call at depth 0 picks among.
constexpr unsigned kLeafChoices = 9;

ExprPtr generateLeaf(unsigned choice, ByteReader& in, const std::vector<NamedExpr>& named) {
  auto expr = std::make_shared<Expr>();
  switch (choice) {
    case 0:
      expr->kind = Kind::Name;
      expr->text = kNames[in.below(3)];
      break;
    case 1:
      expr->kind = Kind::HasAttr;
      break;
    case 2:
      expr->kind = Kind::AttrIs;
      expr->text = kValues[in.below(2)];
      break;
    case 3:
      expr->kind = Kind::IsLeaf;
      break;
    case 4:
      expr->kind = Kind::RegionCount;
      expr->number = in.below(3);
      break;
    case 5: {
      if (named.empty()) return generate(in, 0, named);
      const NamedExpr& value = named[in.below(static_cast<unsigned>(named.size()))];
      expr->kind = Kind::Named;
      expr->name = value.name;
      expr->inner.push_back(value.expr);
      break;
    }
    case 6:
      expr->kind = Kind::Anything;
      break;
    default:
      expr->kind = choice == 7 ? Kind::NameMatching : Kind::AttrMatching;
      expr->number = in.below(static_cast<unsigned>(std::size(kPatterns)));
      break;
  }
  return expr;
}

ExprPtr generate(ByteReader& in, unsigned depth, const std::vector<NamedExpr>& named) {
  unsigned choice = in.below(depth == 0 ? kLeafChoices : kLeafChoices + 7);
  if (choice < kLeafChoices) return generateLeaf(choice, in, named);
  auto expr = std::make_shared<Expr>();
  switch (choice - kLeafChoices) {
    case 0:
    case 1: {
      expr->kind = choice == kLeafChoices ? Kind::AllOf : Kind::AnyOf;
      unsigned count = in.below(4);
      for (unsigned i = 0; i < count; ++i) expr->inner.push_back(generate(in, depth - 1, named));
      break;
    }
    case 2:
      expr->kind = Kind::Unless;
      expr->inner.push_back(generate(in, depth - 1, named));
      break;
    default:
      expr->kind =
          static_cast<Kind>(static_cast<unsigned>(Kind::Child) + (choice - kLeafChoices - 3));
      expr->inner.push_back(generate(in, depth - 1, named));
      break;
  }
  return expr;
}

std::string textOf(const Expr& expr) {
  auto call = [&](const char* name) {
    std::string text = std::string(name) + "(";
    for (size_t i = 0; i < expr.inner.size(); ++i) text += (i ? ", " : "") + textOf(*expr.inner[i]);
    return text + ")";
  };
  switch (expr.kind) {
    case Kind::Name:
      return "hasName(\"" + expr.text + "\")";
    case Kind::HasAttr:
      return "hasAttr(\"k\")";
    case Kind::AttrIs:
      return "attrIs(\"k\", \"" + expr.text + "\")";
    case Kind::IsLeaf:
      return "isLeaf()";
    case Kind::RegionCount:
      return "regionCount(" + std::to_string(expr.number) + ")";
    case Kind::Anything:
      return "anything()";
    case Kind::NameMatching:
      return "hasNameMatching(\"" + std::string(kPatterns[expr.number].pattern) + "\")";
    case Kind::AttrMatching:
      return "attrMatching(\"k\", \"" + std::string(kPatterns[expr.number].pattern) + "\")";
    case Kind::AllOf:
      return call("allOf");
    case Kind::AnyOf:
      return call("anyOf");
    case Kind::Unless:
      return call("unless");
    case Kind::Child:
      return call("hasChild");
    case Kind::Descendant:
      return call("hasDescendant");
    case Kind::Parent:
      return call("hasParent");
    case Kind::Ancestor:
      return call("hasAncestor");
    case Kind::Named:
      return expr.name;
  }
  return "";
}

// ---- The reference: the matchers' meaning, evaluated the plain way ----------------------

bool hasNestedOperation(const Operation& op) {
  for (const auto& region : op.getRegions())
    for (const auto& block : region->getBlocks())
      if (!block->empty()) return true;
  return false;
}

void childrenOf(Operation* op, std::vector<Operation*>& out) {
  for (const auto& region : op->getRegions())
    for (const auto& block : region->getBlocks())
      for (const auto& child : block->getOperations()) out.push_back(child);
}

// In the finder's order: what is nested in each child, then the child.
void descendantsOf(Operation* op, std::vector<Operation*>& out) {
  std::vector<Operation*> children;
  childrenOf(op, children);
  for (Operation* child : children) {
    descendantsOf(child, out);
    out.push_back(child);
  }
}

std::vector<Operation*> related(Kind kind, Operation* op) {
  std::vector<Operation*> out;
  switch (kind) {
    case Kind::Child:
      childrenOf(op, out);
      break;
    case Kind::Descendant:
      descendantsOf(op, out);
      break;
    case Kind::Parent:
      if (op->getParentOp()) out.push_back(op->getParentOp());
      break;
    default:  // Kind::Ancestor
      for (Operation* up = op->getParentOp(); up; up = up->getParentOp()) out.push_back(up);
      break;
  }
  return out;
}

bool leafMatches(const Expr& expr, Operation* op) {
  switch (expr.kind) {
    case Kind::Name:
      return op->getName() == pelko::StringRef(expr.text);
    case Kind::HasAttr:
      return op->getAttr("k").has_value();
    case Kind::AttrIs:
      return op->getAttr("k") == std::optional<pelko::StringRef>(expr.text);
    case Kind::IsLeaf:
      return !hasNestedOperation(*op);
    case Kind::Anything:
      return true;
    case Kind::NameMatching:
      return kPatterns[expr.number].contained(op->getName().str());
    case Kind::AttrMatching: {
      std::optional<pelko::StringRef> value = op->getAttr("k");
      return value && kPatterns[expr.number].contained(value->str());
    }
    default:  // Kind::RegionCount
      return op->getNumRegions() == expr.number;
  }
}

bool isRelation(Kind kind) {
  return kind == Kind::Child || kind == Kind::Descendant || kind == Kind::Parent ||
         kind == Kind::Ancestor;
}

void insertOnce(std::vector<Operation*>& set, Operation* op) {
  for (Operation* present : set)
    if (present == op) return;
  set.push_back(op);
}

using Result = std::pair<Operation*, std::vector<Operation*>>;

// Plain recursion costs a power of the nesting; past a budget of steps the input is given up
// rather than let one input run for seconds.
class Reference {
 public:
  // The matches in the finder's order, or nothing when the budget ran out.
  std::optional<std::vector<Result>> matches(const Expr& expr, Operation* root) {
    std::vector<Result> out;
    collect(expr, root, out);
    if (steps_ > kBudget) return std::nullopt;
    return out;
  }

 private:
  static constexpr unsigned long kBudget = 200000;

  void collect(const Expr& expr, Operation* op, std::vector<Result>& out) {
    std::vector<Operation*> children;
    childrenOf(op, children);
    for (Operation* child : children) collect(expr, child, out);
    if (matchesAlone(expr, op)) {
      out.push_back({op, {op}});
      return;
    }
    std::vector<Operation*> set;
    if (matchesBinding(expr, op, set)) out.push_back({op, set});
  }

  // Whether the finder would record a match: negation asks its inner matcher both ways.
  bool matchesEither(const Expr& expr, Operation* op) {
    std::vector<Operation*> discarded;
    return matchesAlone(expr, op) || matchesBinding(expr, op, discarded);
  }

  // The one-argument match: relations answer false without a set to bind into.
  bool matchesAlone(const Expr& expr, Operation* op) {
    if (++steps_ > kBudget) return false;
    switch (expr.kind) {
      case Kind::Named:
        return matchesAlone(*expr.inner[0], op);
      case Kind::Unless:
        return !matchesEither(*expr.inner[0], op);
      case Kind::AllOf:
        for (const ExprPtr& inner : expr.inner)
          if (!matchesAlone(*inner, op)) return false;
        return true;
      case Kind::AnyOf:
        for (const ExprPtr& inner : expr.inner)
          if (matchesAlone(*inner, op)) return true;
        return false;
      default:
        return !isRelation(expr.kind) && leafMatches(expr, op);
    }
  }

  // The two-argument match. A combinator binds into the caller's set, whatever its inner
  // matchers inserted before one failed; a relation binds through a set of its own per
  // candidate and hands on every candidate that matched, each followed by what was bound there.
  bool matchesBinding(const Expr& expr, Operation* op, std::vector<Operation*>& set) {
    if (++steps_ > kBudget) return false;
    switch (expr.kind) {
      case Kind::Named:
        return matchesBinding(*expr.inner[0], op, set);
      case Kind::Unless:
        return !matchesEither(*expr.inner[0], op);
      case Kind::AllOf:
        for (const ExprPtr& inner : expr.inner)
          if (!matchesBinding(*inner, op, set)) return false;
        return true;
      case Kind::AnyOf:
        for (const ExprPtr& inner : expr.inner)
          if (matchesBinding(*inner, op, set)) return true;
        return false;
      default:
        break;
    }
    if (!isRelation(expr.kind)) return leafMatches(expr, op);
    bool matched = false;
    for (Operation* candidate : related(expr.kind, op)) {
      std::vector<Operation*> innerSet;
      if (!matchesBinding(*expr.inner[0], candidate, innerSet)) continue;
      insertOnce(set, candidate);
      for (Operation* bound : innerSet) insertOnce(set, bound);
      matched = true;
    }
    return matched;
  }

  unsigned long steps_ = 0;
};

void compare(const Expr& expr, Operation* root, const DynMatcher& matcher) {
  std::optional<std::vector<Result>> expected = Reference().matches(expr, root);
  std::vector<MatchFinder::MatchResult> found = MatchFinder().collectMatches(root, matcher);
  // Matching on several threads gives the same results, element for element.
  std::vector<MatchFinder::MatchResult> parallel =
      MatchFinder().collectMatchesInParallel(root, matcher, 3);
  if (parallel.size() != found.size()) __builtin_trap();
  for (size_t i = 0; i < found.size(); ++i)
    if (parallel[i].rootOp != found[i].rootOp || parallel[i].matchedOps != found[i].matchedOps)
      __builtin_trap();
  if (!expected) return;
  if (found.size() != expected->size()) __builtin_trap();
  for (size_t i = 0; i < found.size(); ++i)
    if (found[i].rootOp != (*expected)[i].first || found[i].matchedOps != (*expected)[i].second)
      __builtin_trap();
}

const Registry& hostRegistry() {
  static const Registry* registry = [] {
    auto* made = new Registry();
    tavro::query::host::registerHostMatchers(*made);
    return made;
  }();
  return *registry;
}

// Every generated expression is valid, so a refusal is a finding too.
DynMatcher parse(const std::string& text, const NamedValueMap& namedValues) {
  pelko::StringRef code(text);
  internal::Diagnostics diagnostics;
  std::optional<DynMatcher> matcher =
      internal::Parser::parseMatcherExpression(code, hostRegistry(), &namedValues, &diagnostics);
  if (!matcher) __builtin_trap();
  return *matcher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  std::vector<Operation*> ops;
  std::unique_ptr<Operation> root = buildTree(in, ops);

  // Named values first, each over those before it; the host matchers copy the strings they
  // keep, so the texts need not outlive the parse.
  std::vector<NamedExpr> named;
  NamedValueMap namedValues;
  unsigned namedCount = in.below(3);
  for (unsigned i = 0; i < namedCount; ++i) {
    NamedExpr value{"v" + std::to_string(i), generate(in, kMaxNamedDepth, named)};
    std::string text = textOf(*value.expr);
    namedValues[value.name] = VariantValue(VariantMatcher::SingleMatcher(parse(text, namedValues)));
    named.push_back(std::move(value));
  }
  ExprPtr expr = generate(in, kMaxExprDepth, named);
  DynMatcher matcher = parse(textOf(*expr), namedValues);

  compare(*expr, root.get(), matcher);
  compare(*expr, ops[in.below(static_cast<unsigned>(ops.size()))], matcher);
  // The same matcher value on the tree grown and changed, at the same addresses as before.
  addOperation(ops, in);
  giveAttribute(*ops[in.below(static_cast<unsigned>(ops.size()))], in);
  compare(*expr, root.get(), matcher);
  return 0;
}
