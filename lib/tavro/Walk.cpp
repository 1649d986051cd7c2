#include "tavro/Walk.h"

namespace tavro {
namespace {

thread_local uint64_t lastWalkId = 0;
thread_local uint64_t runningWalkId = 0;

}  // namespace

uint64_t currentWalkId() { return runningWalkId; }

namespace detail {

RunningWalk::RunningWalk() : interrupted_(runningWalkId) { runningWalkId = ++lastWalkId; }

RunningWalk::~RunningWalk() { runningWalkId = interrupted_; }

template <>
void walk<ForwardIterator>(Operation* op, pelko::function_ref<void(Operation*)> callback,
                           WalkOrder order) {
  walkInlined(op, callback, order);
}

}  // namespace detail
}  // namespace tavro
