#include "ValueSlice.h"

#include <algorithm>

#include "StopRequest.h"

namespace tavro::query::host {
namespace {

using tavro::Operation;
using tavro::Value;

constexpr uint32_t kNone = WalkTree::kNone;

// Calls `visit` on each value that `op` uses, its operands and then each successor's arguments,
// until it returns a position; returns that, or kNone.
template <typename Visit>
uint32_t firstUsed(const Operation* op, Visit visit) {
  for (Value* value : op->getOperands())
    if (uint32_t found = visit(value); found != kNone) return found;
  for (const tavro::Successor& successor : op->getSuccessors())
    for (Value* value : successor.getArguments())
      if (uint32_t found = visit(value); found != kNone) return found;
  return kNone;
}

// The block argument that a successor argument is passed to.
Value* argumentPassedBy(const tavro::Use& use) {
  const tavro::Successor& successor = use.getUser()->getSuccessors()[use.getSuccessorIndex()];
  return successor.getBlock()->getArguments()[use.getPosition()];
}

}  // namespace

ValueSlice::ValueSlice(WalkMemory& memory, uint32_t tree, const matcher::DynMatcher& inner,
                       SliceDirection direction, unsigned depth, matcher::Bindings* bindings)
    : tree_(memory.tree(tree)), direction_(direction), depth_(depth), keptNames_(bindings) {
  askInner(memory, tree, inner, bindings);
  if (direction_ == SliceDirection::Backward)
    searchBackward();
  else
    searchForward();
}

// In post-order, which puts the branches of each region in text order. A stop request ends it
// early, as it ends the walk's other asks.
void ValueSlice::askInner(WalkMemory& memory, uint32_t tree, const matcher::DynMatcher& inner,
                          matcher::Bindings* bindings) {
  uint32_t size = tree_.size();
  reach_.resize(size);
  matcher::SetVector innerOps;
  for (uint32_t pos = 0; pos < size && !stopRequested(); ++pos) {
    Operation* op = tree_.op(pos);
    for (const tavro::Successor& successor : op->getSuccessors())
      incoming_[successor.getBlock()].push_back(&successor);
    innerOps.clear();
    matcher::Bindings::Mark mark = bindings ? bindings->mark() : 0;
    // A matcher that binds nothing needs no place and no set.
    bool matched = !bindings && inner.bindsNothing()
                       ? inner.match(op)
                       : memory.ask(inner, {tree, pos}, &innerOps, bindings);
    if (!matched) continue;
    reach_[pos].matched = true;
    Matched& kept = matched_.emplace_back();
    kept.pos = pos;
    kept.boundBegin = static_cast<uint32_t>(bound_.size());
    bound_.push_back(op);
    bound_.insert(bound_.end(), innerOps.begin(), innerOps.end());
    kept.boundLength = static_cast<uint32_t>(bound_.size()) - kept.boundBegin;
    if (!bindings) continue;
    // Kept for the operations that reach this one, and taken back from this one's match.
    kept.names = names_.keep(*bindings, mark);
    bindings->rollback(mark);
  }
}

// From the results of the operations matched outwards along their uses: a user is as far as
// the value it uses, its results and a block argument passed the value one step further.
void ValueSlice::searchBackward() {
  std::vector<Value*> level, next;
  for (uint32_t pos = 0; pos < tree_.size(); ++pos)
    if (reach_[pos].matched)
      for (Value* result : tree_.op(pos)->getResults()) level.push_back(result);
  for (unsigned distance = 1; !level.empty(); ++distance) {
    bool further = distance < depth_;
    for (Value* value : level)
      for (const tavro::Use& use : value->getUses()) {
        Operation* user = use.getUser();
        Reach& reached = reach(user);
        if (reached.distance == 0) {
          reached.distance = static_cast<uint8_t>(distance);
          // A matched operation's results began the search.
          if (further && !reached.matched)
            for (Value* result : user->getResults()) next.push_back(result);
        }
        if (!further || !use.isSuccessorArgument()) continue;
        ArgumentReach& passed = reach(argumentPassedBy(use));
        if (passed.distance != 0) continue;
        passed.distance = static_cast<uint8_t>(distance + 1);
        next.push_back(argumentPassedBy(use));
      }
    level.swap(next);
    next.clear();
  }
}

// From the values that the operations matched use, back to what defines them: a defining
// operation is as far as its result, the values it uses and those passed to a block argument
// one step further.
void ValueSlice::searchForward() {
  std::vector<Value*> level, next;
  auto push = [&next](Value* value) {
    next.push_back(value);
    return kNone;
  };
  for (uint32_t pos = 0; pos < tree_.size(); ++pos)
    if (reach_[pos].matched) firstUsed(tree_.op(pos), push);
  level.swap(next);
  for (unsigned distance = 1; !level.empty(); ++distance) {
    bool further = distance < depth_;
    for (Value* value : level) {
      if (Operation* definer = value->getDefiningOp()) {
        Reach& reached = reach(definer);
        if (reached.distance != 0) continue;
        reached.distance = static_cast<uint8_t>(distance);
        if (further && !reached.matched) firstUsed(definer, push);
        continue;
      }
      ArgumentReach& argument = reach(value);
      if (argument.distance != 0) continue;
      argument.distance = static_cast<uint8_t>(distance);
      if (further)
        for (const tavro::Successor* successor : incoming(value))
          next.push_back(successor->getArguments()[value->getIndex()]);
    }
    level.swap(next);
    next.clear();
  }
}

pelko::ArrayRef<const tavro::Successor*> ValueSlice::incoming(Value* argument) const {
  auto found = incoming_.find(argument->getOwnerBlock());
  if (found == incoming_.end()) return {};
  return found->second;
}

// --- The nearest operation: the first step on a shortest path, then the nearest from there. ----

unsigned ValueSlice::distanceThrough(uint32_t pos) const {
  if (reach_[pos].matched) return 1;
  return reach_[pos].distance == 0 ? 0 : reach_[pos].distance + 1u;
}

unsigned ValueSlice::distanceInto(Value* argument) const {
  auto found = arguments_.find(argument);
  if (found == arguments_.end() || found->second.distance == 0) return 0;
  // Backwards the argument's own distance is that of the step to it from the value using it.
  return found->second.distance + (direction_ == SliceDirection::Forward ? 1u : 0u);
}

uint32_t ValueSlice::nearestThrough(uint32_t pos) {
  return reach_[pos].matched ? pos : nearestFrom(pos);
}

uint32_t ValueSlice::nearestFrom(uint32_t pos) {
  // Made on the first question that reaches anything.
  if (nearest_.empty()) nearest_.assign(reach_.size(), 0);
  if (nearest_[pos] != 0) return nearest_[pos] - 1;
  unsigned distance = reach_[pos].distance;
  Operation* op = tree_.op(pos);
  uint32_t nearest = kNone;
  if (direction_ == SliceDirection::Backward) {
    nearest = firstUsed(op, [&](Value* value) { return nearestBackward(value, distance); });
  } else {
    for (Value* result : op->getResults())
      if ((nearest = nearestForward(result, distance)) != kNone) break;
  }
  nearest_[pos] = nearest + 1;
  return nearest;
}

// The nearest operation reached through `value` when that is `distance` steps away, or kNone.
uint32_t ValueSlice::nearestBackward(Value* value, unsigned distance) {
  if (Operation* definer = value->getDefiningOp()) {
    uint32_t pos = posOf(definer);
    return distanceThrough(pos) == distance ? nearestThrough(pos) : kNone;
  }
  return distanceInto(value) == distance ? nearestFromArgument(value) : kNone;
}

// The nearest operation reached through the uses of `value`, `distance` steps away, or kNone.
uint32_t ValueSlice::nearestForward(Value* value, unsigned distance) {
  for (const tavro::Use& use : value->getUses()) {
    uint32_t user = posOf(use.getUser());
    if (distanceThrough(user) == distance) return nearestThrough(user);
    if (!use.isSuccessorArgument()) continue;
    Value* argument = argumentPassedBy(use);
    if (distanceInto(argument) == distance) return nearestFromArgument(argument);
  }
  return kNone;
}

uint32_t ValueSlice::nearestFromArgument(Value* argument) {
  ArgumentReach& reached = reach(argument);
  if (reached.nearest != 0) return reached.nearest - 1;
  uint32_t nearest = kNone;
  if (direction_ == SliceDirection::Forward) {
    nearest = nearestForward(argument, reached.distance);
  } else {
    for (const tavro::Successor* successor : incoming(argument)) {
      Value* passed = successor->getArguments()[argument->getIndex()];
      if ((nearest = nearestBackward(passed, reached.distance - 1u)) != kNone) break;
    }
  }
  reached.nearest = nearest + 1;
  return nearest;
}

pelko::ArrayRef<Operation*> ValueSlice::boundAt(uint32_t pos, matcher::Bindings* bindings) {
  if (reach_[pos].distance == 0) return {};
  uint32_t nearest = nearestFrom(pos);
  const Matched& reached =
      *std::lower_bound(matched_.begin(), matched_.end(), nearest,
                        [](const Matched& kept, uint32_t at) { return kept.pos < at; });
  if (bindings) replay(runOf(names_, reached.names), *bindings);
  return pelko::ArrayRef<Operation*>(bound_.data() + reached.boundBegin, reached.boundLength);
}

}  // namespace tavro::query::host
