#ifndef PELKO_INTEGERPARSING_H
#define PELKO_INTEGERPARSING_H

#include "pelko/Export.h"
#include "pelko/StringRef.h"

namespace pelko {

/// Reads an unsigned integer from the front of `text`.
///
/// With `radix` 0 the radix comes from a prefix: "0x" or "0X" is hexadecimal, "0b" or "0B" is
/// binary, a "0" followed by a digit is octal, and anything else is decimal; the prefix belongs
/// to what is read. Otherwise `radix` (2 to 36) is used and no prefix is taken. Reading stops
/// at the first byte that is not a digit of the radix.
///
/// Returns false on success, with the value in `value` and `text` advanced past the prefix and
/// the digits. Returns true on failure -- no digit after the prefix, or a value that does not fit
/// in 64 bits -- and then leaves both `text` and `value` unchanged.
PELKO_API bool consumeUnsignedInteger(StringRef& text, unsigned radix, unsigned long long& value);

}  // namespace pelko

#endif  // PELKO_INTEGERPARSING_H
