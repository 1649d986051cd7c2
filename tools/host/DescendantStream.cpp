#include "DescendantStream.h"

#include <algorithm>

#include "StopRequest.h"
#include "tavro/Walk.h"

namespace tavro::query::host {
namespace {

using tavro::Operation;

bool isNestedIn(Operation* op, Operation* outer) {
  for (Operation* up = op->getParentOp(); up; up = up->getParentOp())
    if (up == outer) return true;
  return false;
}

}  // namespace

bool DescendantStream::Inner::matchesOtherwise(Operation* op) const {
  if (names_.empty()) return matcher_->match(op);
  pelko::StringRef name = op->getName();
  for (pelko::StringRef matched : names_)
    if (name == matched) return true;
  return false;
}

pelko::ArrayRef<Operation*> DescendantStream::nestedDescendantsOf(Operation* op,
                                                                  const Inner& inner) {
  // Asked again at the operation it just answered, as anyOf(m, m) asks, it answers as it did.
  if (!open_.empty() && open_.back().op == op) {
    Done last = open_.back();
    uint32_t end = last.end > last.begin && matches_[last.end - 1] == op ? last.end - 1 : last.end;
    return {matches_.data() + last.begin, end - last.begin};
  }
  uint32_t begin = static_cast<uint32_t>(matches_.size());
  size_t top = open_.size();
  if (childrenOnTop(op, top, begin))
    open_.resize(top);
  else
    begin = gatherUnder(op, inner);
  uint32_t end = static_cast<uint32_t>(matches_.size());
  note(op, inner);
  push(op, begin);
  return {matches_.data() + begin, end - begin};
}

bool DescendantStream::leaveNested(Operation* op, matcher::SetVector& matchedOps) {
  pelko::ArrayRef<Operation*> found;
  if (entered_.empty() || entered_.back().op != op) {
    found = nestedDescendantsOf(op, *streamed_);
  } else {
    uint32_t begin = entered_.back().begin;
    entered_.pop_back();
    uint32_t end = static_cast<uint32_t>(matches_.size());
    note(op, *streamed_);
    if (entered_.empty()) push(op, begin);
    found = {matches_.data() + begin, end - begin};
  }
  if (found.empty()) return false;
  insertDescendants(found, matchedOps);
  return true;
}

void DescendantStream::leaveLeaf(Operation* op) {
  uint32_t begin = static_cast<uint32_t>(matches_.size());
  note(op, *streamed_);
  // The subtree of an operation entered gets no run of its own: what it matched lies in the
  // run that the operation makes as it is left.
  if (entered_.empty()) push(op, begin);
}

void insertDescendants(pelko::ArrayRef<Operation*> found, matcher::SetVector& matchedOps) {
  // Distinct, and, as the finder asks, the first to go into the set.
  if (matchedOps.empty())
    matchedOps.insertDistinct(found);
  else
    for (Operation* descendant : found) matchedOps.insert(descendant);
}

// In the finder's order the children's subtrees were answered last, one after another; `top`
// and `begin` then become the entry and the first match of the first child.
bool DescendantStream::childrenOnTop(Operation* op, size_t& top, uint32_t& begin) const {
  pelko::ArrayRef<tavro::Region*> regions = op->getRegions();
  for (size_t r = regions.size(); r-- > 0;) {
    pelko::ArrayRef<tavro::Block*> blocks = regions[r]->getBlocks();
    for (size_t b = blocks.size(); b-- > 0;) {
      pelko::ArrayRef<Operation*> ops = blocks[b]->getOperations();
      for (size_t i = ops.size(); i-- > 0;) {
        if (top == 0) return false;
        const Done& done = open_[top - 1];
        if (done.op != ops[i] || done.end != begin) return false;
        begin = done.begin;
        --top;
      }
    }
  }
  return true;
}

// Some operation under `op` was not asked in turn. The subtrees on top that lie under it are
// kept by their top operation, and a walk under `op` takes each answered subtree it reaches
// as it is and asks the inner matcher at the rest. A stop ends it early, as it ends the
// walk's other questions.
uint32_t DescendantStream::gatherUnder(Operation* op, const Inner& inner) {
  for (; !open_.empty() && isNestedIn(open_.back().op, op); open_.pop_back())
    addAnswered(open_.back());
  uint32_t begin = static_cast<uint32_t>(matches_.size());
  std::vector<tavro::detail::WalkFrame> stack{tavro::detail::WalkFrame(op)};
  while (!stack.empty() && !stopRequested()) {
    Operation* child = tavro::detail::nextChild(stack.back());
    if (!child) {
      Operation* finished = stack.back().op;
      stack.pop_back();
      if (!stack.empty()) note(finished, inner);  // the caller notes `op` itself
      continue;
    }
    if (const Done* known = answeredAt(child))
      appendRun(*known);
    else if (child->getNumRegions() == 0)
      note(child, inner);
    else
      stack.emplace_back(child);
  }
  return begin;
}

void DescendantStream::appendRun(Done done) {
  if (done.source != 0) {
    // The operations above a parallel match's parts take nearly all that the parts gathered,
    // most of it at the outermost: room for all of it is made at once, since growing to it
    // took that walk most of its time in copies and fresh pages.
    if (!roomForBorrowed_) {
      size_t borrowed = 0;
      for (const Borrowed& from : borrowed_) borrowed += from.matches.size();
      matches_.reserve(matches_.size() + borrowed);
      roomForBorrowed_ = true;
    }
    const std::vector<Operation*>& from = borrowed_[done.source - 1].matches;
    matches_.insert(matches_.end(), from.begin() + done.begin, from.begin() + done.end);
    return;
  }
  // From `matches_` itself: room is made first, and geometrically, since the runs of many
  // subtrees are appended one by one.
  size_t needed = matches_.size() + (done.end - done.begin);
  if (needed > matches_.capacity()) matches_.reserve(std::max(needed, 2 * matches_.capacity()));
  for (uint32_t i = done.begin; i < done.end; ++i) matches_.push_back(matches_[i]);
}

const DescendantStream::Done* DescendantStream::answeredAt(Operation* op) {
  if (!borrowedInTable_) {
    for (Borrowed& borrowed : borrowed_)
      if (borrowed.next < borrowed.open.size() && borrowed.open[borrowed.next].op == op)
        return &borrowed.open[borrowed.next++];
    if (!borrowed_.empty()) {
      for (Borrowed& borrowed : borrowed_)
        for (size_t i = borrowed.next; i < borrowed.open.size(); ++i) addAnswered(borrowed.open[i]);
      borrowedInTable_ = true;
    }
  }
  if (answered_.empty()) return nullptr;
  size_t mask = answered_.size() - 1;
  for (size_t slot = slotOfOperation(op, mask); answered_[slot].op; slot = (slot + 1) & mask)
    if (answered_[slot].op == op) return &answered_[slot];
  return nullptr;
}

void DescendantStream::addAnswered(Done done) {
  if (2 * (answeredCount_ + 1) > answered_.size()) {
    std::vector<Done> old(std::max<size_t>(64, 2 * answered_.size()), Done{});
    old.swap(answered_);
    answeredCount_ = 0;
    for (const Done& kept : old)
      if (kept.op) addAnswered(kept);
  }
  size_t mask = answered_.size() - 1;
  size_t slot = slotOfOperation(done.op, mask);
  for (; answered_[slot].op; slot = (slot + 1) & mask)
    if (answered_[slot].op == done.op) return;  // the first answer stands
  answered_[slot] = done;
  ++answeredCount_;
}

bool DescendantStream::settle() {
  // The runs of what was gathered out of turn move with the matches they are in.
  for (Done& done : answered_)
    if (done.op && done.source == 0) done.source = static_cast<uint32_t>(borrowed_.size()) + 1;
  borrow(std::move(matches_), std::move(open_));
  matches_.clear();
  open_.clear();
  return true;
}

void DescendantStream::takeIn(WalkMemo& memo) {
  // The memory hands in only the memo of the same matcher, of the same type.
  DescendantStream& other = static_cast<DescendantStream&>(memo);
  borrow(std::move(other.matches_), std::move(other.open_));
}

void DescendantStream::borrow(std::vector<Operation*> matches, std::vector<Done> open) {
  uint32_t source = static_cast<uint32_t>(borrowed_.size()) + 1;
  for (Done& done : open) done.source = source;
  borrowed_.push_back({std::move(matches), std::move(open), 0});
}

}  // namespace tavro::query::host
