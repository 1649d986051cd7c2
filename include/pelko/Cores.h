#ifndef PELKO_CORES_H
#define PELKO_CORES_H

#include "pelko/Export.h"

namespace pelko {

/// The number of cores the calling process may run on: those of its CPU affinity (what
/// `taskset` or a container's CPU set leaves it), else the machine's; at least 1. More threads
/// than this take turns on the same cores.
PELKO_API unsigned coresToRunOn();

}  // namespace pelko

#endif  // PELKO_CORES_H
