#ifndef PELKO_SETVECTOR_H
#define PELKO_SETVECTOR_H

#include <cstddef>

#include "pelko/ArrayRef.h"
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
    hashAppended();
    if (!set_.insert(value)) return false;
    vector_.push_back(value);
    ++hashed_;
    return true;
  }
  /// Inserts `values` at the end: they must differ from each other and from every element
  /// there. They are hashed only once a later `insert` or `contains` needs it, so that a long
  /// list handed on whole costs its copy alone.
  void insertDistinct(ArrayRef<T> values) {
    vector_.insert(vector_.end(), values.begin(), values.end());
  }
  bool contains(const T& value) const {
    hashAppended();
    return set_.contains(value);
  }

  size_t size() const { return vector_.size(); }
  bool empty() const { return vector_.empty(); }
  const_iterator begin() const { return vector_.begin(); }
  const_iterator end() const { return vector_.end(); }
  const T& operator[](size_t index) const { return vector_[index]; }
  const T& front() const { return vector_.front(); }
  const T& back() const { return vector_.back(); }

  /// Empties the set; the list keeps its storage, the hash part follows `Set::clear` (an empty
  /// list holds nothing to clear, so the hash part's own tidying waits for the next clear that
  /// has something to remove).
  void clear() {
    // The match finder clears its set after every operation, mostly empty.
    if (vector_.empty()) return;
    vector_.clear();
    set_.clear();
    hashed_ = 0;
  }

 private:
  void hashAppended() const {
    for (; hashed_ < vector_.size(); ++hashed_) set_.insert(vector_[hashed_]);
  }

  Vector vector_;
  // The first `hashed_` elements of the list are in the set; the rest came by insertDistinct.
  mutable Set set_;
  mutable size_t hashed_ = 0;
};

}  // namespace pelko

#endif  // PELKO_SETVECTOR_H
