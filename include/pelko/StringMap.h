#ifndef PELKO_STRINGMAP_H
#define PELKO_STRINGMAP_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "pelko/StringRef.h"

namespace pelko {

/// One entry of a `StringMap`: an owned copy of the key and the value.
template <typename Value>
class StringMapEntry {
 public:
  StringMapEntry(StringRef key, Value value) : key_(key.str()), value_(std::move(value)) {}
  StringRef getKey() const { return key_; }
  Value& getValue() { return value_; }
  const Value& getValue() const { return value_; }

 private:
  std::string key_;
  Value value_;
};

/// A hash map from byte-string keys, compared exactly, to values. Keys are copied in. Entries
/// are kept in insertion order, in storage that never moves them, so references to entries and
/// values stay valid while the map grows; iteration visits every entry once in that order.
/// There is no removal.
template <typename Value>
class StringMap {
  using Entry = StringMapEntry<Value>;
  using Entries = std::deque<Entry>;

 public:
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  iterator find(StringRef key) {
    size_t index = indexOf(key);
    return index == kAbsent ? end() : begin() + static_cast<std::ptrdiff_t>(index);
  }
  const_iterator find(StringRef key) const {
    size_t index = indexOf(key);
    return index == kAbsent ? end() : begin() + static_cast<std::ptrdiff_t>(index);
  }
  bool contains(StringRef key) const { return indexOf(key) != kAbsent; }

  /// The value under `key`, inserted with a default value first when the key is absent.
  Value& operator[](StringRef key) { return tryEmplace(key).first->getValue(); }

  /// Inserts `key` with `value` unless the key is there; the entry and whether it was inserted.
  std::pair<iterator, bool> tryEmplace(StringRef key, Value value = Value()) {
    if ((entries_.size() + 1) * 4 > buckets_.size() * 3) grow();
    size_t bucket = probe(key);
    if (buckets_[bucket] != kEmptyBucket)
      return {begin() + static_cast<std::ptrdiff_t>(buckets_[bucket]), false};
    buckets_[bucket] = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back(key, std::move(value));
    return {end() - 1, true};
  }
  /// Sets the value under `key`, inserting the key when it is absent.
  void insertOrAssign(StringRef key, Value value) {
    tryEmplace(key).first->getValue() = std::move(value);
  }

 private:
  static constexpr uint32_t kEmptyBucket = ~uint32_t(0);
  static constexpr size_t kAbsent = ~size_t(0);

  // FNV-1a: cheap, and good enough for the short names that the layers above store.
  static size_t hash(StringRef key) {
    uint64_t h = 1469598103934665603ULL;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return static_cast<size_t>(h);
  }

  // The bucket that holds `key`, or the empty bucket where it would go.
  size_t probe(StringRef key) const {
    size_t mask = buckets_.size() - 1;
    size_t bucket = hash(key) & mask;
    while (buckets_[bucket] != kEmptyBucket && entries_[buckets_[bucket]].getKey() != key)
      bucket = (bucket + 1) & mask;
    return bucket;
  }

  size_t indexOf(StringRef key) const {
    if (buckets_.empty()) return kAbsent;
    uint32_t index = buckets_[probe(key)];
    return index == kEmptyBucket ? kAbsent : index;
  }

  void grow() {
    buckets_.assign(buckets_.empty() ? 16 : buckets_.size() * 2, kEmptyBucket);
    for (size_t i = 0; i < entries_.size(); ++i)
      buckets_[probe(entries_[i].getKey())] = static_cast<uint32_t>(i);
  }

  Entries entries_;
  std::vector<uint32_t> buckets_;  // index into entries_, or kEmptyBucket
};

}  // namespace pelko

#endif  // PELKO_STRINGMAP_H
