#ifndef PELKO_STLEXTRAS_H
#define PELKO_STLEXTRAS_H

namespace pelko {

/// Calls `each` for every element of `range` in order and `between` between two neighbours.
template <typename Range, typename Each, typename Between>
void interleave(const Range& range, Each each, Between between) {
  bool first = true;
  for (const auto& element : range) {
    if (!first) between();
    first = false;
    each(element);
  }
}

}  // namespace pelko

#endif  // PELKO_STLEXTRAS_H
