#ifndef TAVRO_WALK_H
#define TAVRO_WALK_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "pelko/FunctionRef.h"
#include "tavro/Export.h"
#include "tavro/Operation.h"

namespace tavro {

/// Whether a walk visits an operation before (0) or after (1) the operations nested in it.
enum class WalkOrder : unsigned { PreOrder = 0, PostOrder = 1 };

/// Walks regions, blocks and operations front to back.
struct ForwardIterator {};

/// What the callbacks of one walk keep about its tree while it runs, such as the answers of
/// matchers that remember them. A walk's callback leaves the tree unchanged, so what is computed
/// about the tree during the walk stays true until it ends; the walk then destroys it.
class TAVRO_API WalkLocal {
 public:
  virtual ~WalkLocal();
  /// Readies what walks over some parts of one tree kept, this one's and `others` (which it may
  /// take), to serve a walk over the operations above those parts: the parallel match finder
  /// matches those last, on one thread. The default keeps nothing of the others'.
  virtual void joinParts(std::vector<std::unique_ptr<WalkLocal>> others);
};

/// The slot of the walk running on the calling thread (the innermost one when walks nest), or
/// null while none runs. Each walk has a slot of its own, empty when it begins: a walk begun
/// inside another's callback never sees what the other keeps, and each thread has its own walks.
inline std::unique_ptr<WalkLocal>* currentWalkLocal();

/// The operation the walk running on the calling thread began at, or null while none runs.
inline Operation* currentWalkRoot();

namespace detail {

/// Calls `callback` once for every operation of the tree under `op`, `op` included: regions in
/// order, blocks in order, the operations of a block in order, each with its whole subtree.
/// In post-order `op` comes last. The walk keeps its own stack, so it handles any depth; the
/// callback must not add or remove operations of the tree.
template <typename Iterator>
void walk(Operation* op, pelko::function_ref<void(Operation*)> callback, WalkOrder order);

template <>
TAVRO_API void walk<ForwardIterator>(Operation* op, pelko::function_ref<void(Operation*)> callback,
                                     WalkOrder order);

/// The same walk, compiled into the caller so that the callback is inlined instead of called
/// through a reference at every operation: for callers whose per-operation work is a few
/// instructions, such as the match finder.
template <typename Callback>
void walkInlined(Operation* op, Callback&& callback, WalkOrder order);

/// The same visits as part of the walk already running on this thread, which the callbacks
/// then see (`currentWalkLocal`): for a caller that walks several subtrees of one tree, which
/// does not change between them, as one walk.
template <typename Callback>
void walkInlinedWithin(Operation* op, Callback&& callback, WalkOrder order);

/// The visits of `walkInlinedWithin` for each operation of `ops` in turn, with one stack for
/// them all: for a run of siblings, such as a slice of a module's functions.
template <typename Callback>
void walkInlinedWithin(pelko::ArrayRef<Operation*> ops, Callback&& callback, WalkOrder order);

/// As above, with `enterNested(op)` called at each operation that holds regions as the walk
/// enters it, before any operation nested in it is visited: for a caller that keeps something
/// for each subtree still open, as an evaluation from the leaves up does.
template <typename Callback, typename EnterNested>
void walkInlinedWithin(pelko::ArrayRef<Operation*> ops, Callback&& callback, WalkOrder order,
                       EnterNested&& enterNested);

// --- Implementation ----------------------------------------------------------------------------

/// Makes a new walk from `root` the running one (`currentWalkLocal`, `currentWalkRoot`) while
/// it lives, and the walk it interrupted running again after. A host that asks matchers outside
/// a walk may open one to give them a slot.
class TAVRO_API RunningWalk {
 public:
  explicit RunningWalk(Operation* root);
  ~RunningWalk();
  RunningWalk(const RunningWalk&) = delete;
  RunningWalk& operator=(const RunningWalk&) = delete;
  /// This walk's slot, which `currentWalkLocal` gives while it is the innermost.
  std::unique_ptr<WalkLocal>& local() { return local_; }

 private:
  friend std::unique_ptr<WalkLocal>* tavro::currentWalkLocal();
  friend Operation* tavro::currentWalkRoot();
  RunningWalk* interrupted_;
  Operation* root_;
  std::unique_ptr<WalkLocal> local_;
};

/// The innermost walk running on each thread, or null. Read in place by the accessors above
/// rather than through a call into the library: a matcher that keeps answers for the walk looks
/// up its slot at every operation, and a call and the library's own lookup of the variable cost
/// a twentieth of such a walk. Defined with a constant initial value, so that no thread needs
/// it made first.
extern TAVRO_API thread_local RunningWalk* runningWalk;

// One operation on the walk's stack and how far its nested operations have been visited. The
// frame keeps the current block's remaining operations as a range, so that stepping to the next
// sibling touches nothing but the frame.
struct WalkFrame {
  using OpIt = Operation* const*;

  explicit WalkFrame(Operation* frameOp) : op(frameOp) {}
  Operation* op;
  // 32-bit indices keep a frame at 32 bytes: a tree nested a million deep holds a million.
  uint32_t region = 0;
  uint32_t block = 0;  // the block after the one whose range is held
  OpIt next{}, end{};
};

/// The calling thread's walk stack, kept from one walk to the next so that a walk does not grow
/// one from empty (a chain a thousand deep spent a third of its walk copying frames). A walk
/// started inside another's callback finds it taken and grows one of its own; the larger one is
/// kept. What is kept is 32 bytes per level of the deepest tree walked on the thread.
TAVRO_API std::vector<WalkFrame> takeWalkStack();
TAVRO_API void keepWalkStack(std::vector<WalkFrame> stack);

// The next nested operation of `frame` not visited yet, or null when all have been.
inline Operation* nextChild(WalkFrame& frame) {
  while (frame.next == frame.end) {
    const auto& regions = frame.op->getRegions();
    if (frame.region == regions.size()) return nullptr;
    const auto& blocks = regions[frame.region]->getBlocks();
    if (frame.block == blocks.size()) {
      ++frame.region;
      frame.block = 0;
      continue;
    }
    pelko::ArrayRef<Operation*> ops = blocks[frame.block++]->getOperations();
    frame.next = ops.begin();
    frame.end = ops.end();
  }
  return *frame.next++;
}

template <typename Callback>
void walkInlined(Operation* op, Callback&& callback, WalkOrder order) {
  RunningWalk running(op);
  walkInlinedWithin(op, callback, order);
}

template <typename Callback>
void walkInlinedWithin(Operation* op, Callback&& callback, WalkOrder order) {
  walkInlinedWithin(pelko::ArrayRef<Operation*>(op), callback, order);
}

template <typename Callback>
void walkInlinedWithin(pelko::ArrayRef<Operation*> ops, Callback&& callback, WalkOrder order) {
  walkInlinedWithin(ops, callback, order, [](Operation*) {});
}

template <typename Callback, typename EnterNested>
void walkInlinedWithin(pelko::ArrayRef<Operation*> ops, Callback&& callback, WalkOrder order,
                       EnterNested&& enterNested) {
  const bool preOrder = order == WalkOrder::PreOrder;
  std::vector<WalkFrame> stack = takeWalkStack();
  auto enter = [&](Operation* op) {
    if (preOrder) callback(op);
    // Most operations hold no regions: visit them without a frame of their own.
    if (op->getNumRegions() == 0) {
      if (!preOrder) callback(op);
      return;
    }
    enterNested(op);
    stack.emplace_back(op);
  };
  for (Operation* op : ops) {
    enter(op);
    while (!stack.empty()) {
      if (Operation* child = nextChild(stack.back())) {
        enter(child);
        continue;
      }
      Operation* done = stack.back().op;
      stack.pop_back();
      if (!preOrder) callback(done);
    }
  }
  keepWalkStack(std::move(stack));
}

}  // namespace detail

inline std::unique_ptr<WalkLocal>* currentWalkLocal() {
  detail::RunningWalk* running = detail::runningWalk;
  return running ? &running->local_ : nullptr;
}

inline Operation* currentWalkRoot() {
  detail::RunningWalk* running = detail::runningWalk;
  return running ? running->root_ : nullptr;
}

}  // namespace tavro

#endif  // TAVRO_WALK_H
