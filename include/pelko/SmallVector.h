#ifndef PELKO_SMALLVECTOR_H
#define PELKO_SMALLVECTOR_H

#include <vector>

namespace pelko {

/// A growable array. The layers above only ever ask for no inline elements, so the standard
/// vector serves as it is; `InlineCount` is kept so that the type reads the same everywhere.
template <typename T, unsigned InlineCount = 0>
using SmallVector = std::vector<T>;

}  // namespace pelko

#endif  // PELKO_SMALLVECTOR_H
