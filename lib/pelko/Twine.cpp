/*
 * Renders a Twine, a pair of pieces that may refer to further twines, into a stream or a string.
 * Pieces print left before right, and nested ones recurse through print. Strings and twines are
 * held by pointer, so they must still be alive when this runs.
 */
#include "pelko/Twine.h"

#include "pelko/raw_ostream.h"

namespace pelko {

std::string Twine::str() const {
  // A lone std::string is copied directly, without going through a stream.
  if (leftKind_ == Kind::StdString && rightKind_ == Kind::Empty) return *left_.stdString;
  std::string result;
  raw_string_ostream os(result);
  print(os);
  return result;
}

void Twine::print(raw_ostream& os) const {
  printPiece(os, left_, leftKind_);
  printPiece(os, right_, rightKind_);
}

void Twine::printPiece(raw_ostream& os, const Piece& piece, Kind kind) {
  switch (kind) {
    case Kind::Empty:
      return;
    case Kind::Nested:
      piece.twine->print(os);
      return;
    case Kind::CString:
      os << piece.cString;
      return;
    case Kind::StdString:
      os << *piece.stdString;
      return;
    case Kind::Ref:
      os << StringRef(piece.ref.data, piece.ref.size);
      return;
    case Kind::Unsigned:
      os << piece.unsignedValue;
      return;
    case Kind::Signed:
      os << piece.signedValue;
      return;
  }
}

}  // namespace pelko
