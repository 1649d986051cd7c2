#include "tavro/Walk.h"

namespace tavro {
namespace {

thread_local std::vector<detail::WalkFrame> keptWalkStack;

}  // namespace

WalkLocal::~WalkLocal() = default;
void WalkLocal::joinParts(std::vector<std::unique_ptr<WalkLocal>>) {}

namespace detail {

thread_local RunningWalk* runningWalk = nullptr;

std::vector<WalkFrame> takeWalkStack() {
  std::vector<WalkFrame> stack = std::move(keptWalkStack);
  keptWalkStack = {};  // a moved-from vector is left valid but need not be empty
  stack.clear();
  return stack;
}

void keepWalkStack(std::vector<WalkFrame> stack) {
  if (stack.capacity() > keptWalkStack.capacity()) keptWalkStack = std::move(stack);
}

RunningWalk::RunningWalk(Operation* root) : interrupted_(runningWalk), root_(root) {
  runningWalk = this;
}

// What the walk kept goes before the interrupted walk runs again, so that nothing it holds
// outlives the walk even while the interrupted one goes on for long.
RunningWalk::~RunningWalk() {
  local_.reset();
  runningWalk = interrupted_;
}

template <>
void walk<ForwardIterator>(Operation* op, pelko::function_ref<void(Operation*)> callback,
                           WalkOrder order) {
  walkInlined(op, callback, order);
}

}  // namespace detail
}  // namespace tavro
