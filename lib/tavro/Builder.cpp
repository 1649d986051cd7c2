// The builder's operations that make values: each checks what it is given against the rules the
// reader applies to text (docs/ir-format.md), so that a tree built here prints as text that
// reads back, and refuses with the reader's message where the reader would.

#include <string>
#include <vector>

#include "Syntax.h"
#include "TreeStorage.h"
#include "tavro/Operation.h"

namespace tavro {
namespace {

std::string atMost(size_t bound, const char* what) {
  return "expected at most " + std::to_string(bound) + " " + what;
}

// The position of `block` in its region.
size_t indexOf(const Block& block) {
  pelko::ArrayRef<Block*> blocks = block.getParent()->getBlocks();
  size_t index = 0;
  while (blocks[index] != &block) ++index;
  return index;
}

// Whether `value` is visible at a point of the tree: inside `op` of `block`, or at the end of
// `block` when `op` is null. A value is visible from its definition on, in text order, in its
// region and the regions nested in it: a block's arguments from its head, an operation's results
// from the end of its head (in its own regions too).
bool isVisibleAt(const Value& value, const Block* block, const Operation* op) {
  const Operation* definer = value.getDefiningOp();
  if (definer && !definer->getBlock()) {
    // A result of the top-level operation: visible anywhere inside it.
    while (block->getParentOp()->getBlock()) block = block->getParentOp()->getBlock();
    return block->getParentOp() == definer;
  }
  const Block* home = value.getParentBlock();
  while (block->getParent() != home->getParent()) {
    op = block->getParentOp();
    block = op->getBlock();
    if (!block) return false;
  }
  if (block != home) return indexOf(*block) > indexOf(*home);
  if (!definer || !op || op == definer) return true;
  // Both are in the same block: the definer must come first. Operations are added at the end,
  // so the one that leads to the point is usually the last.
  pelko::ArrayRef<Operation*> ops = block->getOperations();
  for (size_t i = ops.size(); i-- > 0;) {
    if (ops[i] == definer) return false;
    if (ops[i] == op) return true;
  }
  return false;
}

// Fills the builder's index of the tree of `anyOp` from the whole tree, the first time it is
// asked.
void indexValues(detail::TreeStorage& tree, const Operation& anyOp) {
  if (tree.valuesIndexed()) return;
  tree.valuesIndexed() = true;
  const Operation* root = &anyOp;
  while (root->getBlock()) root = root->getParentOp();
  std::vector<const Operation*> stack{root};
  while (!stack.empty()) {
    const Operation* op = stack.back();
    stack.pop_back();
    const Region* home = op->getBlock() ? op->getBlock()->getParent() : nullptr;
    for (Value* result : op->getResults())
      tree.valuesByName()[{result->getName().data(), home}] = result;
    for (const Region* region : op->getRegions())
      for (const Block* block : region->getBlocks()) {
        for (Value* argument : block->getArguments())
          tree.valuesByName()[{argument->getName().data(), region}] = argument;
        for (const Operation* nested : block->getOperations()) stack.push_back(nested);
      }
  }
}

// Whether a value named `name` (interned) lies in the blocks of `region` from `firstBlock` on,
// at any depth.
bool definedFrom(const Region& region, size_t firstBlock, pelko::StringRef name) {
  std::vector<const Block*> blocks(region.getBlocks().begin() + firstBlock,
                                   region.getBlocks().end());
  while (!blocks.empty()) {
    const Block* block = blocks.back();
    blocks.pop_back();
    for (const Value* argument : block->getArguments())
      if (argument->getName().data() == name.data()) return true;
    for (const Operation* op : block->getOperations()) {
      for (const Value* result : op->getResults())
        if (result->getName().data() == name.data()) return true;
      for (const Region* nested : op->getRegions())
        blocks.insert(blocks.end(), nested->getBlocks().begin(), nested->getBlocks().end());
    }
  }
  return false;
}

// Checks a value's name and type as the reader would have them, with the type required when
// `typeNeeded`; an empty text when they are fine, else why not.
std::string checkDefinition(const ValueDef& def, bool typeNeeded) {
  if (def.name.size() > kMaxIRNameSize)
    return "expected a value name of at most " + std::to_string(kMaxIRNameSize) + " bytes";
  if (!syntax::isValueName(def.name)) return "expected a value name of a word or digits";
  if (def.type.empty())
    return typeNeeded ? "expected a type for the block argument '%" + def.name.str() + "'"
                      : std::string();
  if (!syntax::isDottedName(def.type)) return "expected a type of words joined by '.'";
  return std::string();
}

// Whether a new value named `name` (interned), defined in `region` before its block
// `laterBlock`, would meet another of that name: any other of the region itself (one of the two
// would see the other), a result of the top-level operation, one visible where the region is,
// or one in a later block that the builder made already.
bool nameInUse(detail::TreeStorage& tree, pelko::StringRef name, const Region& region,
               size_t laterBlock) {
  indexValues(tree, *region.getParentOp());
  const detail::TreeStorage::ValuesByName& byName = tree.valuesByName();
  if (byName.count({name.data(), &region}) || byName.count({name.data(), nullptr})) return true;
  const Operation* op = region.getParentOp();
  for (const Block* at = op->getBlock(); at; op = at->getParentOp(), at = op->getBlock()) {
    auto found = byName.find({name.data(), at->getParent()});
    if (found != byName.end() && isVisibleAt(*found->second, at, op)) return true;
  }
  return laterBlock < region.getBlocks().size() && definedFrom(region, laterBlock, name);
}

// The interned names and types of new values, or an empty text and `error` set: each must be a
// name of the format, new among them and not `inUse`.
template <typename InUse>
bool makeNames(detail::TreeStorage& tree, pelko::ArrayRef<ValueDef> defs, bool typeNeeded,
               InUse inUse, std::vector<const detail::ValueName*>& names, std::string& error) {
  for (const ValueDef& def : defs) {
    error = checkDefinition(def, typeNeeded);
    if (error.empty() && def.type.empty() != defs[0].type.empty())
      error = "expected a type on every result or on none";
    if (!error.empty()) return false;
    pelko::StringRef name = tree.intern(def.name);
    bool repeated = false;
    for (const detail::ValueName* earlier : names) repeated |= earlier->name.data() == name.data();
    if (repeated || inUse(name)) {
      error = "expected a value name not in use, found '%" + def.name.str() + "'";
      return false;
    }
    names.push_back(
        tree.internValueName(name, def.type.empty() ? pelko::StringRef() : tree.intern(def.type)));
  }
  return true;
}

std::string notVisible(const Value* value) {
  if (!value) return "expected a value, found none";
  return "expected a value defined earlier in this region or an enclosing one, found value '%" +
         value->getName().str() + "'";
}

}  // namespace

Operation* Block::append(pelko::StringRef name, const OperationValues& values, std::string& error,
                         Location loc) {
  error.clear();
  if (values.results.size() > kMaxIRValues)
    error = atMost(kMaxIRValues, "results on one operation");
  if (values.operands.size() > kMaxIRValues)
    error = atMost(kMaxIRValues, "operands on one operation");
  if (values.successors.size() > kMaxIRValues)
    error = atMost(kMaxIRValues, "successors on one operation");
  if (!error.empty()) return nullptr;

  std::vector<const detail::ValueName*> names;
  auto inUse = [this](pelko::StringRef interned) {
    return nameInUse(*tree_, interned, *parent_, indexOf(*this) + 1);
  };
  if (!makeNames(*tree_, values.results, false, inUse, names, error)) return nullptr;

  for (const Value* operand : values.operands)
    if (!operand || !isVisibleAt(*operand, this, nullptr))
      return error = notVisible(operand), nullptr;

  for (const SuccessorDef& successor : values.successors) {
    const Block* target = successor.block;
    if (!target || target->getParent() != parent_)
      return error = "expected a block of this region as the successor", nullptr;
    if (target->getLabel().empty())
      return error = "expected a labelled block as the successor", nullptr;
    std::string spelling = "'^" + target->getLabel().str() + "'";
    unsigned sharing = 0;
    for (const Block* block : parent_->getBlocks())
      sharing += block->getLabel() == target->getLabel();
    if (sharing > 1)
      return error = "expected one block labelled " + spelling + " in this region, found " +
                     std::to_string(sharing),
             nullptr;
    if (successor.arguments.size() != target->getArguments().size())
      return error = "expected " + std::to_string(target->getArguments().size()) +
                     " arguments to " + spelling + ", as its block has, found " +
                     std::to_string(successor.arguments.size()),
             nullptr;
    for (const Value* argument : successor.arguments)
      if (!argument || !isVisibleAt(*argument, this, nullptr))
        return error = notVisible(argument), nullptr;
  }

  const detail::OperationInfo* info =
      tree_->internInfo(tree_->intern(name), pelko::ArrayRef<NamedAttribute>());
  Operation* op = tree_->createOperation(
      info, loc, *this, detail::OperationParts{names, values.operands, values.successors});
  tree_->appendOperation(*this, op);
  for (const SuccessorDef& successor : values.successors) successor.block->isTarget_ = true;
  for (Value* result : op->getResults())
    tree_->valuesByName()[{result->getName().data(), parent_}] = result;
  return op;
}

Block* Region::addBlock(pelko::StringRef label, pelko::ArrayRef<ValueDef> arguments,
                        std::string& error) {
  error.clear();
  detail::TreeStorage& tree = parent_->getTree();
  if (label.size() > kMaxIRNameSize)
    return error = "expected a block label of at most " + std::to_string(kMaxIRNameSize) + " bytes",
           nullptr;
  if (!label.empty() && !syntax::isWord(label))
    return error = "expected a block label of a word", nullptr;
  for (const Block* block : getBlocks())
    if (block->isTarget_ && block->getLabel() == label)
      return error = "expected a label that no successor names yet, found '^" + label.str() + "'",
             nullptr;
  if (arguments.size() > kMaxIRValues)
    return error = atMost(kMaxIRValues, "arguments on one block"), nullptr;

  // The new block's arguments are visible in it, and it is the region's last.
  std::vector<const detail::ValueName*> names;
  auto inUse = [&](pelko::StringRef interned) {
    return nameInUse(tree, interned, *this, getBlocks().size());
  };
  if (!makeNames(tree, arguments, true, inUse, names, error)) return nullptr;
  Block& block =
      tree.addBlock(*this, label.empty() ? pelko::StringRef() : tree.intern(label), names);
  for (Value* argument : block.getArguments())
    tree.valuesByName()[{argument->getName().data(), this}] = argument;
  return &block;
}

}  // namespace tavro
