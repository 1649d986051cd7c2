// Builds a small IR tree with values (results, operands, block arguments and branches between
// labelled blocks) and a few matcher expressions over the host matchers from the input,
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
using tavro::Value;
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
// Values of the attribute "k": two words, two integers, and a text that reads as a number but
// is no integer of the IR's (it has a leading zero).
const char* const kValues[] = {"x", "y", "7", "-1", "07"};
constexpr unsigned kValueCount = 5;

// The integer each value is, written out plainly; the others are none.
std::optional<long long> integerOf(const std::string& value) {
  if (value == "7") return 7;
  if (value == "-1") return -1;
  return std::nullopt;
}

// The comparisons of attrCompare, and bounds given as strings.
const char* const kComparisons[] = {"<", "<=", ">", ">=", "==", "!="};
const char* const kTextBounds[] = {"-1", "7", "-9223372036854775808", "9223372036854775807"};
const long long kTextBoundValues[] = {-1, 7, INT64_MIN, INT64_MAX};

bool compares(unsigned comparison, long long value, long long bound) {
  switch (comparison) {
    case 0:
      return value < bound;
    case 1:
      return value <= bound;
    case 2:
      return value > bound;
    case 3:
      return value >= bound;
    case 4:
      return value == bound;
    default:
      return value != bound;
  }
}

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
  unsigned choice = in.below(kValueCount + 1);
  if (choice < kValueCount) op.setAttr("k", kValues[choice]);
}

const char* const kTypes[] = {"i32", "i1"};

// Names every value and label anew, so that none is ever defined twice where it is visible.
struct Namer {
  unsigned next = 0;
  std::string name(const char* prefix) { return prefix + std::to_string(next++); }
};

// The values an operation appended to `block` may use: those defined earlier in its block, in
// earlier blocks of its region, and so on out through each enclosing operation's block up to
// that operation.
std::vector<Value*> visibleAtEnd(tavro::Block* block) {
  std::vector<Value*> visible;
  Operation* stop = nullptr;
  for (tavro::Block* at = block; at;) {
    for (tavro::Block* earlier : at->getParent()->getBlocks()) {
      for (Value* argument : earlier->getArguments()) visible.push_back(argument);
      for (Operation* op : earlier->getOperations()) {
        if (earlier == at && op == stop) break;
        for (Value* result : op->getResults()) visible.push_back(result);
      }
      if (earlier == at) break;
    }
    stop = at->getParentOp();
    at = stop->getBlock();
  }
  return visible;
}

tavro::Block* addBlock(tavro::Region& region, ByteReader& in, Namer& namer) {
  std::vector<std::string> names;
  std::vector<tavro::ValueDef> arguments;
  unsigned count = in.below(3);
  for (unsigned i = 0; i < count; ++i) names.push_back(namer.name("v"));
  for (const std::string& name : names) arguments.push_back({name, kTypes[in.below(2)]});
  std::string error;
  tavro::Block* block = region.addBlock(namer.name("b"), arguments, error);
  if (!block) __builtin_trap();
  return block;
}

Value* pick(const std::vector<Value*>& values, ByteReader& in) {
  return values[in.below(static_cast<unsigned>(values.size()))];
}

// Places a new operation under one made before: in a new region, a new block of the last
// region, or the last block, so that every shape of regions and blocks occurs. It defines up to
// two results, uses up to three values visible there (one of them maybe twice) and may branch
// to blocks of its region, passing them values.
Operation* addOperation(std::vector<Operation*>& ops, ByteReader& in, Namer& namer) {
  Operation* parent = ops[in.below(static_cast<unsigned>(ops.size()))];
  unsigned placement = in.below(3);
  tavro::Block* block = nullptr;
  if (parent->getNumRegions() > 0) {
    tavro::Region& last = parent->getRegion(parent->getNumRegions() - 1);
    if (placement == 1) block = addBlock(last, in, namer);
    if (placement == 2 && !last.empty()) block = last.getBlocks().back();
  }
  if (!block) block = addBlock(parent->addRegion(), in, namer);

  std::vector<std::string> names;
  std::vector<tavro::ValueDef> results;
  unsigned resultCount = in.below(3);
  bool typed = in.below(2) == 0;
  for (unsigned i = 0; i < resultCount; ++i) names.push_back(namer.name("v"));
  for (const std::string& name : names) results.push_back({name, typed ? kTypes[in.below(2)] : ""});
  std::vector<Value*> visible = visibleAtEnd(block);
  std::vector<Value*> operands;
  std::vector<std::vector<Value*>> passed;
  std::vector<tavro::SuccessorDef> successors;
  if (!visible.empty()) {
    for (unsigned count = in.below(4); operands.size() < count;)
      operands.push_back(pick(visible, in));
    pelko::ArrayRef<tavro::Block*> blocks = block->getParent()->getBlocks();
    for (unsigned count = in.below(4) / 2; passed.size() < count;) {
      tavro::Block* target = blocks[in.below(static_cast<unsigned>(blocks.size()))];
      passed.emplace_back();
      while (passed.back().size() < target->getArguments().size())
        passed.back().push_back(pick(visible, in));
      successors.push_back({target, {}});
    }
    for (size_t i = 0; i < successors.size(); ++i) successors[i].arguments = passed[i];
  }
  std::string error;
  Operation* op = block->append(kNames[in.below(3)], {results, operands, successors}, error);
  if (!op) __builtin_trap();
  giveAttribute(*op, in);
  ops.push_back(op);
  return op;
}

std::unique_ptr<Operation> buildTree(ByteReader& in, std::vector<Operation*>& ops, Namer& namer) {
  std::unique_ptr<Operation> root = Operation::create(kNames[in.below(3)]);
  giveAttribute(*root, in);
  ops.assign(1, root.get());
  unsigned count = 1 + in.below(kMaxOps);
  while (ops.size() < count) addOperation(ops, in, namer);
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
  AttrIsNumber,
  AttrCompare,
  ChildCount,
  InRegion,
  AllOf,
  AnyOf,
  Unless,
  DescendantCount,
  Follows,
  Precedes,
  Child,
  Descendant,
  Parent,
  Ancestor,
  Named,
  // Over values: leaves first, then those with an inner matcher.
  OperandIsArgument,
  SameOperands,
  OperandCount,
  ResultCount,
  HasNoUses,
  HasOneUse,
  ResultType,
  OperandType,
  InBlock,
  BranchesTo,
  HasOperand,
  Operand,
  HasUser,
  DependsOn,
  Feeds
};

struct Expr {
  Kind kind;
  std::string text;         // the argument of a leaf
  unsigned number = 0;      // of a leaf, or the depth of a slice
  unsigned second = 0;      // sameOperands' second index
  unsigned comparison = 0;  // attrCompare's operator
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

bool isOverValues(Kind kind) { return kind >= Kind::OperandIsArgument; }
bool hasInnerOverValues(Kind kind) { return kind >= Kind::HasOperand; }

ExprPtr generateOverValues(ByteReader& in, unsigned depth, const std::vector<NamedExpr>& named) {
  static const char* const kTypeTexts[] = {"i32", "i1", ""};
  static const unsigned kDepths[] = {1, 2, 3, 64};
  auto expr = std::make_shared<Expr>();
  unsigned kinds = depth == 0 ? 10 : 15;
  expr->kind = static_cast<Kind>(static_cast<unsigned>(Kind::OperandIsArgument) + in.below(kinds));
  // Indices and counts run past what operations have.
  expr->number = in.below(4);
  expr->second = in.below(4);
  switch (expr->kind) {
    case Kind::ResultType:
    case Kind::OperandType:
      expr->text = kTypeTexts[in.below(3)];
      break;
    case Kind::InBlock:
    case Kind::BranchesTo:
      expr->text = (in.below(2) ? "^b" : "b") + std::to_string(in.below(16));
      break;
    case Kind::DependsOn:
    case Kind::Feeds:
      expr->number = kDepths[in.below(4)];
      break;
    default:
      break;
  }
  if (hasInnerOverValues(expr->kind)) expr->inner.push_back(generate(in, depth - 1, named));
  return expr;
}

// The leaves, which a call at depth 0 picks among.
constexpr unsigned kLeafChoices = 13;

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
      expr->text = kValues[in.below(kValueCount)];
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
    case 7:
    case 8:
      expr->kind = choice == 7 ? Kind::NameMatching : Kind::AttrMatching;
      expr->number = in.below(static_cast<unsigned>(std::size(kPatterns)));
      break;
    case 9:
      expr->kind = Kind::AttrIsNumber;
      expr->number = in.below(9);
      break;
    case 10:
      // The bound is a number below 9, or one of the texts after them.
      expr->kind = Kind::AttrCompare;
      expr->comparison = in.below(6);
      expr->number = in.below(9 + static_cast<unsigned>(std::size(kTextBounds)));
      break;
    case 11:
      expr->kind = Kind::ChildCount;
      expr->comparison = in.below(6);
      expr->number = in.below(4);
      break;
    default:
      expr->kind = Kind::InRegion;
      expr->number = in.below(3);
      break;
  }
  return expr;
}

ExprPtr generate(ByteReader& in, unsigned depth, const std::vector<NamedExpr>& named) {
  if (in.below(3) == 0) return generateOverValues(in, depth, named);
  unsigned choice = in.below(depth == 0 ? kLeafChoices : kLeafChoices + 10);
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
    case 3:
      expr->kind = Kind::DescendantCount;
      expr->comparison = in.below(6);
      expr->number = in.below(4);
      expr->inner.push_back(generate(in, depth - 1, named));
      break;
    case 4:
    case 5:
      expr->kind = choice - kLeafChoices == 4 ? Kind::Follows : Kind::Precedes;
      expr->inner.push_back(generate(in, depth - 1, named));
      break;
    default:
      expr->kind =
          static_cast<Kind>(static_cast<unsigned>(Kind::Child) + (choice - kLeafChoices - 6));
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
    case Kind::AttrIsNumber:
      return "attrIs(\"k\", " + std::to_string(expr.number) + ")";
    case Kind::AttrCompare:
      return "attrCompare(\"k\", \"" + std::string(kComparisons[expr.comparison]) + "\", " +
             (expr.number < 9 ? std::to_string(expr.number)
                              : "\"" + std::string(kTextBounds[expr.number - 9]) + "\"") +
             ")";
    case Kind::AllOf:
      return call("allOf");
    case Kind::AnyOf:
      return call("anyOf");
    case Kind::Unless:
      return call("unless");
    case Kind::ChildCount:
      return "childCount(\"" + std::string(kComparisons[expr.comparison]) + "\", " +
             std::to_string(expr.number) + ")";
    case Kind::InRegion:
      return "inRegion(" + std::to_string(expr.number) + ")";
    case Kind::DescendantCount:
      return "descendantCount(" + textOf(*expr.inner[0]) + ", \"" +
             std::string(kComparisons[expr.comparison]) + "\", " + std::to_string(expr.number) +
             ")";
    case Kind::Follows:
      return call("follows");
    case Kind::Precedes:
      return call("precedes");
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
    case Kind::OperandIsArgument:
      return "operandIsArgument(" + std::to_string(expr.number) + ")";
    case Kind::SameOperands:
      return "sameOperands(" + std::to_string(expr.number) + ", " + std::to_string(expr.second) +
             ")";
    case Kind::OperandCount:
      return "operandCount(" + std::to_string(expr.number) + ")";
    case Kind::ResultCount:
      return "resultCount(" + std::to_string(expr.number) + ")";
    case Kind::HasNoUses:
      return "hasNoUses()";
    case Kind::HasOneUse:
      return "hasOneUse()";
    case Kind::ResultType:
      return "resultType(" + std::to_string(expr.number) + ", \"" + expr.text + "\")";
    case Kind::OperandType:
      return "operandType(" + std::to_string(expr.number) + ", \"" + expr.text + "\")";
    case Kind::InBlock:
      return "inBlock(\"" + expr.text + "\")";
    case Kind::BranchesTo:
      return "branchesTo(\"" + expr.text + "\")";
    case Kind::HasOperand:
      return call("hasOperand");
    case Kind::Operand:
      return "operand(" + std::to_string(expr.number) + ", " + textOf(*expr.inner[0]) + ")";
    case Kind::HasUser:
      return call("hasUser");
    case Kind::DependsOn:
      return "dependsOn(" + textOf(*expr.inner[0]) + ", " + std::to_string(expr.number) + ")";
    case Kind::Feeds:
      return "feeds(" + textOf(*expr.inner[0]) + ", " + std::to_string(expr.number) + ")";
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

Value* operandAt(Operation* op, unsigned index) {
  return index < op->getNumOperands() ? op->getOperands()[index] : nullptr;
}

std::string labelOf(const std::string& text) { return text[0] == '^' ? text.substr(1) : text; }

bool valueLeafMatches(const Expr& expr, Operation* op) {
  switch (expr.kind) {
    case Kind::OperandIsArgument:
      return operandAt(op, expr.number) && operandAt(op, expr.number)->isBlockArgument();
    case Kind::SameOperands:
      return operandAt(op, expr.number) && operandAt(op, expr.number) == operandAt(op, expr.second);
    case Kind::OperandCount:
      return op->getNumOperands() == expr.number;
    case Kind::ResultCount:
      return op->getNumResults() == expr.number;
    case Kind::HasNoUses:
    case Kind::HasOneUse: {
      // Counted along the use lists, not from the count the values keep.
      unsigned uses = 0;
      for (Value* result : op->getResults())
        for (auto use = result->getUses().begin(); use != result->getUses().end(); ++use) ++uses;
      return expr.kind == Kind::HasOneUse ? uses == 1 : op->getNumResults() > 0 && uses == 0;
    }
    case Kind::ResultType:
      return expr.number < op->getNumResults() &&
             op->getResults()[expr.number]->getType() == pelko::StringRef(expr.text);
    case Kind::OperandType:
      return operandAt(op, expr.number) &&
             operandAt(op, expr.number)->getType() == pelko::StringRef(expr.text);
    case Kind::InBlock:
      return op->getBlock() && op->getBlock()->getLabel() == pelko::StringRef(labelOf(expr.text));
    default:  // Kind::BranchesTo
      for (const tavro::Successor& successor : op->getSuccessors())
        if (successor.getBlock()->getLabel() == pelko::StringRef(labelOf(expr.text))) return true;
      return false;
  }
}

bool leafMatches(const Expr& expr, Operation* op) {
  if (isOverValues(expr.kind)) return valueLeafMatches(expr, op);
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
    case Kind::ChildCount: {
      std::vector<Operation*> children;
      childrenOf(op, children);
      return compares(expr.comparison, static_cast<long long>(children.size()), expr.number);
    }
    case Kind::InRegion: {
      Operation* parent = op->getParentOp();
      if (!parent) return false;
      for (unsigned i = 0; i < parent->getNumRegions(); ++i)
        if (&parent->getRegion(i) == op->getBlock()->getParent()) return i == expr.number;
      return false;
    }
    case Kind::NameMatching:
      return kPatterns[expr.number].contained(op->getName().str());
    case Kind::AttrMatching: {
      std::optional<pelko::StringRef> value = op->getAttr("k");
      return value && kPatterns[expr.number].contained(value->str());
    }
    case Kind::AttrIsNumber:
    case Kind::AttrCompare: {
      std::optional<pelko::StringRef> value = op->getAttr("k");
      std::optional<long long> integer = value ? integerOf(value->str()) : std::nullopt;
      if (!integer) return false;
      if (expr.kind == Kind::AttrIsNumber) return *integer == expr.number;
      long long bound = expr.number < 9 ? expr.number : kTextBoundValues[expr.number - 9];
      return compares(expr.comparison, *integer, bound);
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
      case Kind::DescendantCount:
      case Kind::Follows:
      case Kind::Precedes:
        return placeMatches(expr, op);
      case Kind::AllOf:
        for (const ExprPtr& inner : expr.inner)
          if (!matchesAlone(*inner, op)) return false;
        return true;
      case Kind::AnyOf:
        for (const ExprPtr& inner : expr.inner)
          if (matchesAlone(*inner, op)) return true;
        return false;
      default:
        return !isRelation(expr.kind) && !hasInnerOverValues(expr.kind) && leafMatches(expr, op);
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
      case Kind::DescendantCount:
      case Kind::Follows:
      case Kind::Precedes:
        return placeMatches(expr, op);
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
    if (hasInnerOverValues(expr.kind)) return matchesOverValues(expr, op, set);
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

  // Counting and order bind nothing: they count, or look among the block's operations.
  bool placeMatches(const Expr& expr, Operation* op) {
    const Expr& inner = *expr.inner[0];
    if (expr.kind == Kind::DescendantCount) {
      std::vector<Operation*> nested;
      descendantsOf(op, nested);
      long long count = 0;
      for (Operation* descendant : nested) count += matchesEither(inner, descendant) ? 1 : 0;
      return compares(expr.comparison, count, expr.number);
    }
    if (!op->getBlock()) return false;
    pelko::ArrayRef<Operation*> block = op->getBlock()->getOperations();
    size_t at = 0;
    while (block[at] != op) ++at;
    size_t begin = expr.kind == Kind::Follows ? 0 : at + 1;
    size_t end = expr.kind == Kind::Follows ? at : block.size();
    for (size_t i = begin; i < end; ++i)
      if (matchesEither(inner, block[i])) return true;
    return false;
  }

  // Binds `candidate`, then what the inner matcher bound there, when it matches.
  bool bindAt(const Expr& inner, Operation* candidate, std::vector<Operation*>& set) {
    std::vector<Operation*> innerSet;
    if (!matchesBinding(inner, candidate, innerSet)) return false;
    insertOnce(set, candidate);
    for (Operation* bound : innerSet) insertOnce(set, bound);
    return true;
  }

  bool innerMatches(const Expr& inner, Operation* candidate) {
    std::vector<Operation*> innerSet;
    return matchesBinding(inner, candidate, innerSet);
  }

  // hasOperand and hasUser bind every related operation that matches, in text order; a slice
  // the first one found by a search of growing depth, the nearest.
  bool matchesOverValues(const Expr& expr, Operation* op, std::vector<Operation*>& set) {
    const Expr& inner = *expr.inner[0];
    bool matched = false;
    switch (expr.kind) {
      case Kind::HasOperand:
        for (Value* operand : op->getOperands())
          if (Operation* definer = operand->getDefiningOp())
            matched = bindAt(inner, definer, set) || matched;
        return matched;
      case Kind::Operand: {
        Value* operand = operandAt(op, expr.number);
        return operand && operand->getDefiningOp() && bindAt(inner, operand->getDefiningOp(), set);
      }
      case Kind::HasUser:
        for (Value* result : op->getResults())
          for (const tavro::Use& use : result->getUses())
            matched = bindAt(inner, use.getUser(), set) || matched;
        return matched;
      default:
        for (unsigned depth = 1; depth <= expr.number; ++depth) {
          Operation* reached = expr.kind == Kind::DependsOn ? backFrom(inner, op, depth)
                                                            : forwardFrom(inner, op, depth);
          if (reached) return bindAt(inner, reached, set);
        }
        return false;
    }
  }

  // The values passed to a block argument by the branches to its block, in text order.
  static std::vector<Value*> incoming(Value* argument) {
    std::vector<Value*> values;
    tavro::Block* owner = argument->getOwnerBlock();
    for (tavro::Block* block : owner->getParent()->getBlocks())
      for (Operation* branch : block->getOperations())
        for (const tavro::Successor& successor : branch->getSuccessors())
          if (successor.getBlock() == owner)
            values.push_back(successor.getArguments()[argument->getIndex()]);
    return values;
  }

  // The first operation matched within `depth` steps back from `op`: through its operands,
  // then its successors' arguments, each to its defining operation (which is checked before
  // what lies behind it) or, for a block argument, to the values passed to it.
  Operation* backFrom(const Expr& inner, Operation* op, unsigned depth) {
    std::vector<Value*> used;
    for (Value* operand : op->getOperands()) used.push_back(operand);
    for (const tavro::Successor& successor : op->getSuccessors())
      for (Value* value : successor.getArguments()) used.push_back(value);
    for (Value* value : used)
      if (Operation* found = backThrough(inner, value, depth)) return found;
    return nullptr;
  }

  Operation* backThrough(const Expr& inner, Value* value, unsigned depth) {
    if (depth == 0 || ++steps_ > kBudget) return nullptr;
    if (Operation* definer = value->getDefiningOp())
      return innerMatches(inner, definer) ? definer : backFrom(inner, definer, depth - 1);
    for (Value* passed : incoming(value))
      if (Operation* found = backThrough(inner, passed, depth - 1)) return found;
    return nullptr;
  }

  // Forwards: through each result's uses in text order, to the user (checked before what lies
  // behind it) and, for a successor argument, into the target block's argument.
  Operation* forwardFrom(const Expr& inner, Operation* op, unsigned depth) {
    for (Value* result : op->getResults())
      if (Operation* found = forwardThrough(inner, result, depth)) return found;
    return nullptr;
  }

  Operation* forwardThrough(const Expr& inner, Value* value, unsigned depth) {
    if (depth == 0 || ++steps_ > kBudget) return nullptr;
    for (const tavro::Use& use : value->getUses()) {
      Operation* user = use.getUser();
      if (innerMatches(inner, user)) return user;
      if (Operation* found = forwardFrom(inner, user, depth - 1)) return found;
      if (!use.isSuccessorArgument()) continue;
      Value* argument = user->getSuccessors()[use.getSuccessorIndex()]
                            .getBlock()
                            ->getArguments()[use.getPosition()];
      if (Operation* found = forwardThrough(inner, argument, depth - 1)) return found;
    }
    return nullptr;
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
  // Counting on several threads counts those results.
  if (MatchFinder().countMatchesInParallel(root, matcher, 3) != found.size()) __builtin_trap();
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
  Namer namer;
  std::unique_ptr<Operation> root = buildTree(in, ops, namer);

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
  addOperation(ops, in, namer);
  giveAttribute(*ops[in.below(static_cast<unsigned>(ops.size()))], in);
  compare(*expr, root.get(), matcher);
  return 0;
}
