#ifndef PELKO_SETVECTOR_H
#define PELKO_SETVECTOR_H

#include <cstddef>

#include "pelko/DenseSet.h"
#include "pelko/SmallVector.h"

namespace pelko {

/// An ordered set: iteration follows the order of first insertion, and inserting an element
/// that is already there changes nothing.
template <typename T, typename Vector = SmallVector<T, 0>, typename Set = DenseSet<T>>
class SetVector {
 public:
  using value_type = T;
  using const_iterator = typename Vector::const_iterator;
  using iterator = const_iterator;

  /// Inserts `value` at the end unless it is already there; true when it was inserted.
  bool insert(const T& value) {
    if (!set_.insert(value)) return false;
    vector_.push_back(value);
    return true;
  }
  bool contains(const T& value) const { return set_.contains(value); }

  size_t size() const { return vector_.size(); }
  bool empty() const { return vector_.empty(); }
  const_iterator begin() const { return vector_.begin(); }
  const_iterator end() const { return vector_.end(); }
  const T& operator[](size_t index) const { return vector_[index]; }
  const T& front() const { return vector_.front(); }
  const T& back() const { return vector_.back(); }

  /// Empties the set; the list keeps its storage, the hash part follows `Set::clear`.
  void clear() {
    vector_.clear();
    set_.clear();
  }

 private:
  Vector vector_;
  Set set_;
};

}  // namespace pelko

#endif  // PELKO_SETVECTOR_H
