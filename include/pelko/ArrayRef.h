#ifndef PELKO_ARRAYREF_H
#define PELKO_ARRAYREF_H

#include <array>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace pelko {

/// A non-owning view of a contiguous array: a pointer and a count. The viewed storage must
/// outlive the view; a view of an initializer list lives only for the full expression.
template <typename T>
class ArrayRef {
 public:
  using value_type = T;
  using iterator = const T*;
  using const_iterator = const T*;

  constexpr ArrayRef() = default;
  constexpr ArrayRef(const T& single) : data_(&single), length_(1) {}
  constexpr ArrayRef(const T* data, size_t length) : data_(data), length_(length) {}
  template <typename Allocator>
  ArrayRef(const std::vector<T, Allocator>& items) : data_(items.data()), length_(items.size()) {}
  template <size_t N>
  constexpr ArrayRef(const std::array<T, N>& items) : data_(items.data()), length_(N) {}
  template <size_t N>
  constexpr ArrayRef(const T (&items)[N]) : data_(items), length_(N) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  // The list's array lives until the end of the full expression, as long as a view passed as
  // an argument needs it.
  constexpr ArrayRef(const std::initializer_list<T>& items)
      : data_(items.begin()), length_(items.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  constexpr const T* data() const { return data_; }
  constexpr size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr const T* begin() const { return data_; }
  constexpr const T* end() const { return data_ + length_; }
  constexpr const T& front() const { return data_[0]; }
  constexpr const T& back() const { return data_[length_ - 1]; }
  constexpr const T& operator[](size_t index) const { return data_[index]; }
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }

 private:
  const T* data_ = nullptr;
  size_t length_ = 0;
};

}  // namespace pelko

#endif  // PELKO_ARRAYREF_H
