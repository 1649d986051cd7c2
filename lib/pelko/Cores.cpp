/*
 * Counts the processors the calling thread may be scheduled on.
 */
#include "pelko/Cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace pelko {

unsigned coresToRunOn() {
  cpu_set_t allowed;
  unsigned cores = ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                       ? static_cast<unsigned>(CPU_COUNT(&allowed))
                       : std::thread::hardware_concurrency();
  // The fallback gives 0 when the count is unknown.
  return std::max(cores, 1u);
}

}  // namespace pelko
