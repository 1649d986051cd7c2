#ifndef PELKO_TWINE_H
#define PELKO_TWINE_H

#include <cstdint>
#include <string>

#include "pelko/Export.h"
#include "pelko/StringRef.h"

namespace pelko {

class raw_ostream;

/// A transient concatenation of two pieces, each empty, a C string, a `std::string`, a
/// `StringRef`, a number or another twine. A twine refers to its pieces without copying them,
/// so it lives only as long as the expression that made it: take it as `const Twine&` and
/// render it with `str()` or `print()` before returning.
class PELKO_API Twine {
 public:
  Twine() = default;
  Twine(const char* text) { setLeft(text ? Kind::CString : Kind::Empty, text); }
  Twine(const std::string& text) { left_.stdString = &text, leftKind_ = Kind::StdString; }
  Twine(StringRef text) { left_.ref = {text.data(), text.size()}, leftKind_ = Kind::Ref; }
  Twine(unsigned value) : Twine(static_cast<unsigned long long>(value)) {}
  Twine(unsigned long value) : Twine(static_cast<unsigned long long>(value)) {}
  Twine(unsigned long long value) { left_.unsignedValue = value, leftKind_ = Kind::Unsigned; }
  Twine(int value) : Twine(static_cast<long long>(value)) {}
  Twine(long value) : Twine(static_cast<long long>(value)) {}
  Twine(long long value) { left_.signedValue = value, leftKind_ = Kind::Signed; }
  Twine(const Twine& lhs, const Twine& rhs) {
    left_.twine = &lhs, leftKind_ = Kind::Nested;
    right_.twine = &rhs, rightKind_ = Kind::Nested;
  }
  Twine(const Twine&) = default;
  Twine& operator=(const Twine&) = delete;

  /// The whole concatenation as one string.
  std::string str() const;
  /// Writes the whole concatenation to `os`.
  void print(raw_ostream& os) const;

 private:
  enum class Kind : unsigned char { Empty, Nested, CString, StdString, Ref, Unsigned, Signed };
  union Piece {
    const Twine* twine;
    const char* cString;
    const std::string* stdString;
    struct {
      const char* data;
      size_t size;
    } ref;
    unsigned long long unsignedValue;
    long long signedValue;
  };

  void setLeft(Kind kind, const char* text) { left_.cString = text, leftKind_ = kind; }
  static void printPiece(raw_ostream& os, const Piece& piece, Kind kind);

  Piece left_{};
  Piece right_{};
  Kind leftKind_ = Kind::Empty;
  Kind rightKind_ = Kind::Empty;
};

inline Twine operator+(const Twine& lhs, const Twine& rhs) { return Twine(lhs, rhs); }

}  // namespace pelko

#endif  // PELKO_TWINE_H
