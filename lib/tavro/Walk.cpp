#include "tavro/Walk.h"

#include <vector>

#include "tavro/Operation.h"

namespace tavro {
namespace detail {
namespace {

// One operation on the walk's stack and how far its nested operations have been visited.
struct Frame {
  explicit Frame(Operation* frameOp) : op(frameOp) {}
  Operation* op;
  size_t region = 0;
  size_t block = 0;
  size_t next = 0;  // index of the next nested operation in the current block
};

// The next nested operation of `frame` not visited yet, or null when all have been.
Operation* nextChild(Frame& frame) {
  const auto& regions = frame.op->getRegions();
  while (frame.region < regions.size()) {
    const auto& blocks = regions[frame.region]->getBlocks();
    while (frame.block < blocks.size()) {
      const auto& ops = blocks[frame.block]->getOperations();
      if (frame.next < ops.size()) return ops[frame.next++].get();
      ++frame.block;
      frame.next = 0;
    }
    ++frame.region;
    frame.block = 0;
  }
  return nullptr;
}

}  // namespace

template <>
void walk<ForwardIterator>(Operation* op, pelko::function_ref<void(Operation*)> callback,
                           WalkOrder order) {
  bool preOrder = order == WalkOrder::PreOrder;
  std::vector<Frame> stack;
  stack.emplace_back(op);
  if (preOrder) callback(op);
  while (!stack.empty()) {
    Operation* child = nextChild(stack.back());
    if (!child) {
      Operation* done = stack.back().op;
      stack.pop_back();
      if (!preOrder) callback(done);
      continue;
    }
    if (preOrder) callback(child);
    // Most operations hold no regions: visit them without a frame of their own.
    if (child->getNumRegions() == 0) {
      if (!preOrder) callback(child);
      continue;
    }
    stack.emplace_back(child);
  }
}

}  // namespace detail
}  // namespace tavro
