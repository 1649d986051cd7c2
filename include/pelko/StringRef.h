#ifndef PELKO_STRINGREF_H
#define PELKO_STRINGREF_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace pelko {

/// A non-owning view of a run of bytes: a pointer and a length. The bytes need not be
/// NUL-terminated and may contain NULs. The viewed storage must outlive the view.
class StringRef {
 public:
  static constexpr size_t npos = std::string_view::npos;

  constexpr StringRef() = default;
  /// A view of a NUL-terminated string; a null pointer gives the empty view.
  StringRef(const char* text) : data_(text), length_(text ? std::strlen(text) : 0) {}
  constexpr StringRef(const char* data, size_t length) : data_(data), length_(length) {}
  StringRef(const std::string& text) : data_(text.data()), length_(text.size()) {}
  constexpr StringRef(std::string_view text) : data_(text.data()), length_(text.size()) {}

  constexpr const char* data() const { return data_; }
  constexpr size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr const char* begin() const { return data_; }
  constexpr const char* end() const { return data_ + length_; }
  constexpr char front() const { return data_[0]; }
  constexpr char back() const { return data_[length_ - 1]; }
  constexpr char operator[](size_t index) const { return data_[index]; }

  std::string str() const { return data_ ? std::string(data_, length_) : std::string(); }
  constexpr std::string_view view() const { return std::string_view(data_, length_); }
  operator std::string_view() const { return view(); }

  bool equals(StringRef other) const { return view() == other.view(); }
  bool startswith(StringRef prefix) const {
    return length_ >= prefix.length_ && StringRef(data_, prefix.length_).equals(prefix);
  }

  /// Index of the first occurrence of `c` or `text` at or after `from`, or npos.
  size_t find(char c, size_t from = 0) const { return view().find(c, from); }
  size_t find(StringRef text, size_t from = 0) const { return view().find(text.view(), from); }
  /// Index of the first byte at or after `from` that is not in `set`, or npos.
  size_t find_first_not_of(StringRef set, size_t from = 0) const {
    return view().find_first_not_of(set.view(), from);
  }

  /// The view without its first `count` bytes (all of them when `count` is too large).
  StringRef drop_front(size_t count = 1) const {
    count = count < length_ ? count : length_;
    return StringRef(data_ + count, length_ - count);
  }
  /// The first `count` bytes (all of them when `count` is too large).
  StringRef take_front(size_t count = 1) const {
    return StringRef(data_, count < length_ ? count : length_);
  }
  StringRef substr(size_t start, size_t count = npos) const {
    start = start < length_ ? start : length_;
    size_t rest = length_ - start;
    return StringRef(data_ + start, count < rest ? count : rest);
  }
  /// The view from the first byte for which `predicate` holds; empty, at the end, if none does.
  template <typename Predicate>
  StringRef drop_until(Predicate predicate) const {
    size_t index = 0;
    while (index < length_ && !predicate(data_[index])) ++index;
    return drop_front(index);
  }

 private:
  const char* data_ = nullptr;
  size_t length_ = 0;
};

inline bool operator==(StringRef a, StringRef b) { return a.equals(b); }
inline bool operator!=(StringRef a, StringRef b) { return !a.equals(b); }
inline bool operator<(StringRef a, StringRef b) { return a.view() < b.view(); }

}  // namespace pelko

#endif  // PELKO_STRINGREF_H
