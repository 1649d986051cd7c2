/*
 * Holds the stop request in one atomic flag, which matchers poll between questions.
 */
#include "StopRequest.h"

#include <atomic>

namespace tavro::query::host {
namespace {

std::atomic<bool> stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");

}  // namespace

void requestStop() { stop.store(true, std::memory_order_relaxed); }

void clearStopRequest() { stop.store(false, std::memory_order_relaxed); }

// Relaxed order suffices, since the flag publishes no other data.
bool stopRequested() { return stop.load(std::memory_order_relaxed); }

}  // namespace tavro::query::host
