#ifndef PELKO_STRINGMAP_H
#define PELKO_STRINGMAP_H

#include <cstddef>
#include <memory>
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

/// A hash map from byte-string keys, compared exactly, to values. Keys are copied in. Each
/// entry lives in an allocation of its own, so references to entries and values stay valid
/// while the map grows. Iteration visits every entry once, in the map's own (hash) order, which
/// is stable while the map is unchanged.
template <typename Value>
class StringMap {
  using Entry = StringMapEntry<Value>;
  using Buckets = std::vector<std::unique_ptr<Entry>>;

 public:
  template <bool Const>
  class Iterator {
    using BucketIt = std::conditional_t<Const, typename Buckets::const_iterator,
                                        typename Buckets::iterator>;

   public:
    using reference = std::conditional_t<Const, const Entry&, Entry&>;
    Iterator(BucketIt at, BucketIt end) : at_(at), end_(end) { skipEmpty(); }
    reference operator*() const { return **at_; }
    auto* operator->() const { return &**at_; }
    Iterator& operator++() {
      ++at_;
      skipEmpty();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    void skipEmpty() {
      while (at_ != end_ && !*at_) ++at_;
    }
    BucketIt at_, end_;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  size_t size() const { return numEntries_; }
  bool empty() const { return numEntries_ == 0; }

  iterator begin() { return iterator(buckets_.begin(), buckets_.end()); }
  iterator end() { return iterator(buckets_.end(), buckets_.end()); }
  const_iterator begin() const { return const_iterator(buckets_.begin(), buckets_.end()); }
  const_iterator end() const { return const_iterator(buckets_.end(), buckets_.end()); }

  iterator find(StringRef key) {
    if (buckets_.empty()) return end();
    size_t index = probe(key);
    if (!buckets_[index]) return end();
    return iterator(buckets_.begin() + static_cast<std::ptrdiff_t>(index), buckets_.end());
  }
  const_iterator find(StringRef key) const {
    if (buckets_.empty()) return end();
    size_t index = probe(key);
    if (!buckets_[index]) return end();
    return const_iterator(buckets_.begin() + static_cast<std::ptrdiff_t>(index), buckets_.end());
  }
  bool contains(StringRef key) const { return find(key) != end(); }
  size_t count(StringRef key) const { return contains(key) ? 1 : 0; }

  /// The value under `key`, inserted with a default value first when the key is absent.
  Value& operator[](StringRef key) { return tryEmplace(key).first->getValue(); }

  /// Inserts `key` with `value` unless the key is there; the entry and whether it was inserted.
  std::pair<iterator, bool> tryEmplace(StringRef key, Value value = Value()) {
    if ((numEntries_ + 1) * 4 > buckets_.size() * 3) grow();
    size_t index = probe(key);
    bool inserted = !buckets_[index];
    if (inserted) {
      buckets_[index] = std::make_unique<Entry>(key, std::move(value));
      ++numEntries_;
    }
    return {iterator(buckets_.begin() + static_cast<std::ptrdiff_t>(index), buckets_.end()),
            inserted};
  }
  /// Sets the value under `key`, inserting the key when it is absent.
  void insertOrAssign(StringRef key, Value value) {
    auto [it, inserted] = tryEmplace(key);
    it->getValue() = std::move(value);
  }

 private:
  // FNV-1a: cheap, and good enough for the short names that the layers above store.
  static size_t hash(StringRef key) {
    uint64_t h = 1469598103934665603ULL;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return static_cast<size_t>(h);
  }

  size_t probe(StringRef key) const {
    size_t mask = buckets_.size() - 1;
    size_t index = hash(key) & mask;
    while (buckets_[index] && buckets_[index]->getKey() != key) index = (index + 1) & mask;
    return index;
  }

  void grow() {
    Buckets old = std::move(buckets_);
    buckets_ = Buckets(old.empty() ? 16 : old.size() * 2);
    for (auto& entry : old)
      if (entry) buckets_[probe(entry->getKey())] = std::move(entry);
  }

  Buckets buckets_;
  size_t numEntries_ = 0;
};

}  // namespace pelko

#endif  // PELKO_STRINGMAP_H
