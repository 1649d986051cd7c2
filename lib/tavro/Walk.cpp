#include "tavro/Walk.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "tavro/Operation.h"

namespace tavro {
namespace detail {
namespace {

// One operation on the walk's stack and how far its nested operations have been visited. The
// frame keeps the current block's remaining operations as a range, so that stepping to the next
// sibling touches nothing but the frame.
struct Frame {
  using OpIt = std::vector<std::unique_ptr<Operation>>::const_iterator;

  explicit Frame(Operation* frameOp) : op(frameOp) {}
  Operation* op;
  // 32-bit indices keep a frame at 32 bytes: a tree nested a million deep holds a million.
  uint32_t region = 0;
  uint32_t block = 0;  // the block after the one whose range is held
  OpIt next{}, end{};
};

// The next nested operation of `frame` not visited yet, or null when all have been.
Operation* nextChild(Frame& frame) {
  while (frame.next == frame.end) {
    const auto& regions = frame.op->getRegions();
    if (frame.region == regions.size()) return nullptr;
    const auto& blocks = regions[frame.region]->getBlocks();
    if (frame.block == blocks.size()) {
      ++frame.region;
      frame.block = 0;
      continue;
    }
    const auto& ops = blocks[frame.block++]->getOperations();
    frame.next = ops.begin();
    frame.end = ops.end();
  }
  return (frame.next++)->get();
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
