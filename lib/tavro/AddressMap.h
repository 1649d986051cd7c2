#ifndef TAVRO_ADDRESSMAP_H
#define TAVRO_ADDRESSMAP_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavro::detail {

// Maps a slice's records, known by address, to the tree's: an open-addressed table, looked up
// once per operation as a slice is placed.
template <typename T>
class AddressMap {
 public:
  void reserve(size_t count) {
    size_t size = 64;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, Slot());
  }
  void add(const T* from, const T* to) {
    size_t slot = slotOf(from);
    while (slots_[slot].from) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = Slot{from, to};
  }
  // The tree's record for `from`, which the slice holds; null for null.
  const T* operator[](const T* from) const {
    if (!from) return nullptr;
    size_t slot = slotOf(from);
    while (slots_[slot].from != from) slot = (slot + 1) & (slots_.size() - 1);
    return slots_[slot].to;
  }

 private:
  struct Slot {
    const T* from = nullptr;
    const T* to = nullptr;
  };
  size_t slotOf(const T* from) const {
    uint64_t hash = (reinterpret_cast<uintptr_t>(from) >> 3) * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(hash ^ hash >> 32) & (slots_.size() - 1);
  }
  std::vector<Slot> slots_;
};

}  // namespace tavro::detail

#endif  // TAVRO_ADDRESSMAP_H
