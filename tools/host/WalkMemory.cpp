#include "WalkMemory.h"

#include <algorithm>

#include "StopRequest.h"

namespace tavro::query::host {

// --- WalkTree --------------------------------------------------------------------------------

WalkTree::WalkTree(tavro::Operation* root) : root_(root) {
  open_.push_back({tavro::detail::WalkFrame(root), 0});
}

uint32_t WalkTree::append(tavro::Operation* op, uint32_t subtreeBegin) {
  entries_.push_back({op, kNone, subtreeBegin});
  return size() - 1;
}

// The same walk as the finder's, so that its positions are the finder's order: an explicit
// stack, and no frame for an operation without regions.
bool WalkTree::indexNext() {
  while (!open_.empty()) {
    Open& top = open_.back();
    tavro::Operation* child = tavro::detail::nextChild(top.frame);
    if (!child) {
      uint32_t pos = append(top.frame.op, top.subtreeBegin);
      forEachChildBackwards(pos, [&](uint32_t nested) { entries_[nested].parent = pos; });
      open_.pop_back();
      if (open_.empty()) appendAncestors();
      return true;
    }
    if (child->getNumRegions() == 0) {
      append(child, size());
      return true;
    }
    open_.push_back({tavro::detail::WalkFrame(child), size()});
  }
  return false;
}

void WalkTree::appendAncestors() {
  for (tavro::Operation* up = root_->getParentOp(); up; up = up->getParentOp()) {
    uint32_t pos = append(up, kNone);
    entries_[pos - 1].parent = pos;
  }
}

uint32_t WalkTree::findFrom(uint32_t from, tavro::Operation* op) {
  for (uint32_t pos = from; pos < size() || indexNext(); ++pos)
    if (entries_[pos].op == op) return pos;
  return kNone;
}

// Whether `op` is, or will be once every position is given, in this tree.
bool WalkTree::holds(tavro::Operation* op) const {
  for (tavro::Operation* up = op; up; up = up->getParentOp())
    if (up == root_) return true;
  for (tavro::Operation* up = root_->getParentOp(); up; up = up->getParentOp())
    if (up == op) return true;
  return false;
}

void WalkTree::addToTable(uint32_t pos) {
  size_t mask = table_.size() - 1;
  size_t slot = slotOfOperation(entries_[pos].op, mask);
  while (table_[slot]) slot = (slot + 1) & mask;
  table_[slot] = pos + 1;
}

uint32_t WalkTree::find(tavro::Operation* op) {
  // The positions given since the table was made join it, and it doubles before it is half
  // full, so that a probe stays short.
  if (table_.size() < 2 * size_t(size()) + 2) {
    size_t slots = 64;
    while (slots < 4 * size_t(size())) slots *= 2;
    table_.assign(slots, 0);
    tabled_ = 0;
  }
  for (; tabled_ < size(); ++tabled_) addToTable(tabled_);
  size_t mask = table_.size() - 1;
  for (size_t slot = slotOfOperation(op, mask); table_[slot]; slot = (slot + 1) & mask)
    if (entries_[table_[slot] - 1].op == op) return table_[slot] - 1;
  // Not reached yet: the walk goes on to it.
  if (open_.empty() || !holds(op)) return kNone;
  return findFrom(size(), op);
}

// --- WalkMemory ------------------------------------------------------------------------------

WalkMemo::~WalkMemo() = default;
bool WalkMemo::settle() { return false; }
void WalkMemo::takeIn(WalkMemo&) {}

WalkMemory::Scope::Scope(tavro::Operation* asked) {
  std::unique_ptr<tavro::WalkLocal>* running = tavro::currentWalkLocal();
  if (!running) running = &ownWalk_.emplace(asked).local();
  std::unique_ptr<tavro::WalkLocal>& slot = *running;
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
    uint32_t pos = first.findFrom(nextInWalk_, op);
    if (pos != WalkTree::kNone) {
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

Place WalkMemory::wholeTreePlaceOf(tavro::Operation* op) {
  Place place = placeOf(op);
  tree(place.tree).indexAll();
  Place outermost = completePlace({place.tree, tree(place.tree).size() - 1});
  if (outermost.tree == place.tree) return place;
  return {outermost.tree, tree(outermost.tree).find(op)};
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

WalkMemory::KeptMemo* WalkMemory::keptMemo(const KeptMemo& like) {
  for (KeptMemo& kept : memos_)
    if (kept.owner == like.owner && kept.type == like.type) return &kept;
  return nullptr;
}

void WalkMemory::joinParts(std::vector<std::unique_ptr<tavro::WalkLocal>> others) {
  memos_.erase(std::remove_if(memos_.begin(), memos_.end(),
                              [](KeptMemo& kept) { return !kept.memo->settle(); }),
               memos_.end());
  for (std::unique_ptr<tavro::WalkLocal>& local : others) {
    if (!local) continue;
    // Only this memory is ever kept in a walk's slot.
    for (KeptMemo& theirs : static_cast<WalkMemory&>(*local).memos_) {
      if (KeptMemo* mine = keptMemo(theirs))
        mine->memo->takeIn(*theirs.memo);
      else if (theirs.memo->settle())
        memos_.push_back(std::move(theirs));
    }
  }
}

}  // namespace tavro::query::host
