#ifndef PELKO_DENSESET_H
#define PELKO_DENSESET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace pelko {

/// An open-addressing hash set of pointers with linear probing. It allocates its buckets on the
/// first insertion and doubles them when three quarters are in use. Any pointer may be stored
/// except one reserved value that no object can have (the top page of the address space).
template <typename Pointer>
class DenseSet;

template <typename T>
class DenseSet<T*> {
 public:
  /// The bucket count that a shrinking `clear()` never goes below.
  static constexpr size_t kMinClearedBuckets = 64;

  DenseSet() = default;
  DenseSet(const DenseSet& other) { *this = other; }
  DenseSet& operator=(const DenseSet& other) {
    if (this == &other) return *this;
    allocate(other.numBuckets_);
    for (size_t i = 0; i < other.numBuckets_; ++i)
      if (other.buckets_[i] != emptyKey()) insertNew(other.buckets_[i]);
    return *this;
  }
  // A moved-from set is empty and usable, with no buckets.
  DenseSet(DenseSet&& other) noexcept { *this = std::move(other); }
  DenseSet& operator=(DenseSet&& other) noexcept {
    if (this == &other) return *this;
    buckets_ = std::move(other.buckets_);
    numBuckets_ = std::exchange(other.numBuckets_, 0);
    numEntries_ = std::exchange(other.numEntries_, 0);
    return *this;
  }

  size_t size() const { return numEntries_; }
  bool empty() const { return numEntries_ == 0; }
  size_t getNumBuckets() const { return numBuckets_; }

  bool contains(T* value) const { return numBuckets_ != 0 && buckets_[probe(value)] == value; }

  /// Inserts `value`; false when it was already there.
  bool insert(T* value) {
    if (numBuckets_ != 0 && buckets_[probe(value)] == value) return false;
    if ((numEntries_ + 1) * 4 > numBuckets_ * 3) grow();
    insertNew(value);
    return true;
  }

  /// Empties the set. The buckets are kept and emptied in place, unless fewer than a quarter of
  /// more than 64 buckets are in use: then the set is rebuilt with twice the smallest power of
  /// two not below the number of entries it held, and at least 64, buckets. A set that grew
  /// once for a large match thus does not make every later clear pay for its size.
  void clear() {
    // Emptied after every operation of a walk, mostly already empty: that test stays in place.
    if (numEntries_ == 0 && numBuckets_ <= kMinClearedBuckets) return;
    clearBuckets();
  }

 private:
  void clearBuckets() {
    if (numBuckets_ > kMinClearedBuckets && numEntries_ * 4 < numBuckets_) {
      size_t target = 2 * powerOfTwoAtLeast(numEntries_);
      if (target < kMinClearedBuckets) target = kMinClearedBuckets;
      if (target != numBuckets_) {
        allocate(target);
        return;
      }
    }
    fillEmpty();
  }

  static T* emptyKey() { return reinterpret_cast<T*>(~uintptr_t(0) << 12); }

  static size_t powerOfTwoAtLeast(size_t n) {
    size_t power = 1;
    while (power < n) power <<= 1;
    return power;
  }

  // Every bit of the address reaches the low bits that pick the bucket. Objects carved from
  // one arena lie at a fixed stride, and a hash that only shifts keeps that stride's pattern:
  // with linear probing the entries then pile into long runs and insertion turns quadratic.
  static size_t hash(T* value) {
    uint64_t bits = reinterpret_cast<uintptr_t>(value);
    bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ULL;
    bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>(bits ^ (bits >> 31));
  }

  // The bucket that holds `value`, or the empty bucket where it would go.
  size_t probe(T* value) const {
    size_t mask = numBuckets_ - 1;
    size_t index = hash(value) & mask;
    while (buckets_[index] != value && buckets_[index] != emptyKey()) index = (index + 1) & mask;
    return index;
  }

  void insertNew(T* value) {
    buckets_[probe(value)] = value;
    ++numEntries_;
  }

  void allocate(size_t numBuckets) {
    buckets_.reset(numBuckets ? new T*[numBuckets] : nullptr);
    numBuckets_ = numBuckets;
    fillEmpty();
  }

  void fillEmpty() {
    for (size_t i = 0; i < numBuckets_; ++i) buckets_[i] = emptyKey();
    numEntries_ = 0;
  }

  void grow() {
    std::unique_ptr<T*[]> old = std::move(buckets_);
    size_t oldCount = numBuckets_;
    allocate(oldCount ? oldCount * 2 : kMinClearedBuckets);
    for (size_t i = 0; i < oldCount; ++i)
      if (old[i] != emptyKey()) insertNew(old[i]);
  }

  std::unique_ptr<T*[]> buckets_;
  size_t numBuckets_ = 0;
  size_t numEntries_ = 0;
};

}  // namespace pelko

#endif  // PELKO_DENSESET_H
