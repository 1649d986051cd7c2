#ifndef BENCH_TIGHTWALK_H
#define BENCH_TIGHTWALK_H

// The walk that the finder's limits take: the least work a post-order visit of a tree can do.

#include <cstdint>
#include <vector>

#include "pelko/ArrayRef.h"
#include "tavro/Operation.h"

namespace bench {

// Post-order with an explicit stack, `enter` before an operation's nested ones and `leave`
// after; operations without regions get no frame. A frame holds the current block's operations
// as a range, so that a step to the next sibling touches the frame alone, and its place among
// the regions and blocks as two 32-bit numbers: 32 bytes, since a chain a million deep keeps a
// million frames, and a larger frame cost a limit memory traffic that the finder did not pay.
template <typename Enter, typename Leave>
void tightWalk(tavro::Operation* root, Enter enter, Leave leave) {
  struct Frame {
    tavro::Operation* op;
    tavro::Operation* const* next;
    tavro::Operation* const* end;
    uint32_t region;
    uint32_t block;  // the block after the one whose operations are held
  };
  // The next operation nested in `frame` not visited yet, or null when all have been.
  auto nextChild = [](Frame& frame) -> tavro::Operation* {
    while (frame.next == frame.end) {
      pelko::ArrayRef<tavro::Region*> regions = frame.op->getRegions();
      if (frame.region == regions.size()) return nullptr;
      pelko::ArrayRef<tavro::Block*> blocks = regions[frame.region]->getBlocks();
      if (frame.block == blocks.size()) {
        ++frame.region, frame.block = 0;
        continue;
      }
      pelko::ArrayRef<tavro::Operation*> ops = blocks[frame.block++]->getOperations();
      frame.next = ops.begin(), frame.end = ops.end();
    }
    return *frame.next++;
  };
  // The stack keeps its storage from one walk to the next, and only ever grows: grown from
  // empty in every walk, it spent half of a chain's walk copying frames, and the limit beat the
  // finder. It is indexed by depth so that a push is a store, not a call.
  thread_local std::vector<Frame> frames(64);
  Frame* stack = frames.data();
  size_t depth = 0;
  auto push = [&](tavro::Operation* op) {
    if (depth == frames.size()) {
      frames.resize(2 * depth);
      stack = frames.data();
    }
    stack[depth++] = {op, nullptr, nullptr, 0, 0};
  };
  push(root);
  enter(root);
  while (depth) {
    if (tavro::Operation* child = nextChild(stack[depth - 1])) {
      enter(child);
      if (child->getNumRegions() == 0)
        leave(child);
      else
        push(child);
      continue;
    }
    leave(stack[--depth].op);
  }
}

}  // namespace bench

#endif  // BENCH_TIGHTWALK_H
