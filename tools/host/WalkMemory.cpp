#include "WalkMemory.h"

#include "StopRequest.h"

namespace tavro::query::host {

// --- WalkTree --------------------------------------------------------------------------------

uint32_t WalkTree::append(tavro::Operation* op, uint32_t subtreeBegin) {
  ops_.push_back(op);
  parents_.push_back(kNone);
  subtreeBegins_.push_back(subtreeBegin);
  return size() - 1;
}

// The same walk as the finder's, so that its positions are the finder's order: an explicit
// stack, and no frame for an operation without regions.
WalkTree::WalkTree(tavro::Operation* root) {
  struct Open {
    tavro::detail::WalkFrame frame;
    uint32_t subtreeBegin;
  };
  std::vector<Open> stack;
  stack.push_back({tavro::detail::WalkFrame(root), 0});
  while (!stack.empty()) {
    tavro::Operation* child = tavro::detail::nextChild(stack.back().frame);
    if (!child) {
      uint32_t pos = append(stack.back().frame.op, stack.back().subtreeBegin);
      forEachChildBackwards(pos, [&](uint32_t nested) { parents_[nested] = pos; });
      stack.pop_back();
      continue;
    }
    if (child->getNumRegions() == 0)
      append(child, size());
    else
      stack.push_back({tavro::detail::WalkFrame(child), size()});
  }
  for (tavro::Operation* up = root->getParentOp(); up; up = up->getParentOp()) {
    uint32_t pos = append(up, kNone);
    parents_[pos - 1] = pos;
  }
}

namespace {
size_t slotOf(tavro::Operation* op, size_t mask) {
  return ((reinterpret_cast<uintptr_t>(op) >> 3) * 0x9e3779b97f4a7c15ULL >> 20) & mask;
}
}  // namespace

uint32_t WalkTree::find(tavro::Operation* op) {
  if (table_.empty()) {
    size_t slots = 64;
    while (slots < 2 * ops_.size()) slots *= 2;
    table_.assign(slots, 0);
    for (uint32_t pos = 0; pos < size(); ++pos) {
      size_t slot = slotOf(ops_[pos], slots - 1);
      while (table_[slot]) slot = (slot + 1) & (slots - 1);
      table_[slot] = pos + 1;
    }
  }
  size_t mask = table_.size() - 1;
  for (size_t slot = slotOf(op, mask); table_[slot]; slot = (slot + 1) & mask)
    if (ops_[table_[slot] - 1] == op) return table_[slot] - 1;
  return kNone;
}

// --- WalkMemory ------------------------------------------------------------------------------

WalkMemo::~WalkMemo() = default;

WalkMemory::Scope::Scope(tavro::Operation* asked) {
  if (!tavro::currentWalkLocal()) ownWalk_.emplace(asked);
  std::unique_ptr<tavro::WalkLocal>& slot = *tavro::currentWalkLocal();
  // Only this memory is ever kept in a walk's slot.
  if (!slot) slot = std::make_unique<WalkMemory>(tavro::currentWalkRoot());
  memory_ = static_cast<WalkMemory*>(slot.get());
}

WalkTree& WalkMemory::walkTree() {
  if (trees_.empty()) trees_.push_back(std::make_unique<WalkTree>(walkRoot_));
  return *trees_[0];
}

Place WalkMemory::addWholeTreeOf(tavro::Operation* op) {
  tavro::Operation* outermost = op;
  while (tavro::Operation* up = outermost->getParentOp()) outermost = up;
  trees_.push_back(std::make_unique<WalkTree>(outermost));
  return Place{treeCount() - 1, trees_.back()->find(op)};
}

Place WalkMemory::placeOf(tavro::Operation* op) {
  if (op == asked_.op) return asked_.place;
  WalkTree& first = walkTree();
  if (!walkOrderBroken_) {
    for (uint32_t pos = nextInWalk_; pos < first.size(); ++pos)
      if (first.op(pos) == op) {
        nextInWalk_ = pos;
        return Place{0, pos};
      }
    walkOrderBroken_ = true;
  }
  for (uint32_t index = 0; index < treeCount(); ++index) {
    uint32_t pos = trees_[index]->find(op);
    if (pos != WalkTree::kNone) return Place{index, pos};
  }
  return addWholeTreeOf(op);
}

Place WalkMemory::completePlace(Place place) {
  if (tree(place.tree).isComplete(place.pos)) return place;
  tavro::Operation* ancestor = op(place);
  for (uint32_t index = 1; index < treeCount(); ++index) {
    uint32_t pos = trees_[index]->find(ancestor);
    if (pos != WalkTree::kNone && trees_[index]->isComplete(pos)) return Place{index, pos};
  }
  return addWholeTreeOf(ancestor);
}

bool WalkMemory::ask(const matcher::DynMatcher& matcher, Place where, matcher::SetVector* bound,
                     matcher::Bindings* names) {
  // One answer may ask about the whole tree: a stop must reach in here, not only between the
  // operations the finder visits.
  if (stopRequested()) return false;
  Cursor outer = asked_;
  asked_ = Cursor{op(where), where};
  bool matched = names   ? matcher.matchAndBind(asked_.op, *bound, *names)
                 : bound ? matcher.match(asked_.op, *bound)
                         : matcher.match(asked_.op);
  asked_ = outer;
  return matched;
}

}  // namespace tavro::query::host
