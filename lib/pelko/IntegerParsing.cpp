/*
 * Parses an unsigned integer off the front of a text, where true means failure. Work goes on in a
 * copy, so the caller's text and value change only on success.
 */
#include "pelko/IntegerParsing.h"

namespace pelko {
namespace {

unsigned radixFromPrefix(StringRef& text) {
  if (text.size() >= 2 && text[0] == '0') {
    char marker = text[1];
    if (marker == 'x' || marker == 'X') {
      text = text.drop_front(2);
      return 16;
    }
    if (marker == 'b' || marker == 'B') {
      text = text.drop_front(2);
      return 2;
    }
    // Just the 0 is dropped, so "08" becomes "8" in radix 8 and then fails for lack of digits.
    if (marker >= '0' && marker <= '9') {
      text = text.drop_front(1);
      return 8;
    }
  }
  return 10;
}

// The digit's value, or 36 for a byte that is no digit in any radix.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
  return 36;
}

}  // namespace

bool consumeUnsignedInteger(StringRef& text, unsigned radix, unsigned long long& value) {
  StringRef rest = text;
  if (radix == 0) radix = radixFromPrefix(rest);
  if (radix < 2 || radix > 36) return true;

  unsigned long long result = 0;
  size_t digits = 0;
  for (; digits < rest.size(); ++digits) {
    unsigned digit = digitValue(rest[digits]);
    // "12z" in radix 10 gives 12 and leaves "z".
    if (digit >= radix) break;
    if (__builtin_mul_overflow(result, radix, &result) ||
        __builtin_add_overflow(result, digit, &result))
      return true;
  }
  // A bare "0x" fails here rather than reading as 0.
  if (digits == 0) return true;
  value = result;
  text = rest.drop_front(digits);
  return false;
}

}  // namespace pelko
