#ifndef PELKO_SAFEECHO_H
#define PELKO_SAFEECHO_H

#include <string>

#include "pelko/Export.h"
#include "pelko/StringRef.h"

namespace pelko {

class raw_ostream;

/// How many columns of a source line are shown at most, elision marks included.
constexpr unsigned kShownLineWidth = 160;

/// The length of the well-formed UTF-8 sequence that starts at byte `at` of `text` (1 for an
/// ASCII byte), or 0 when none starts there: a byte that is no lead byte, a sequence cut short or
/// with a wrong continuation, an overlong form, a UTF-16 surrogate or a value past U+10FFFF.
PELKO_API size_t utf8SequenceLength(StringRef text, size_t at);

/// Writes text that came from a file or a user so that it cannot drive a terminal: control
/// bytes (below 0x20 except the tab, and 0x7f), the C1 controls U+0080 to U+009F, and every
/// byte that is not part of a well-formed UTF-8 sequence are written as `\xNN` (two lower-case
/// hex digits); valid UTF-8, the tab and every other byte are kept as they are.
PELKO_API void writeEscaped(raw_ostream& os, StringRef text);
/// Appends `text` to `out` as `writeEscaped` writes it.
PELKO_API void appendEscaped(std::string& out, StringRef text);

/// Writes `line` escaped as `writeEscaped` does, a newline, a caret line pointing at byte column
/// `column` (from 1; a column past the line's end points just behind its last byte) and a
/// newline, in one write to `os`. A line wider than `width` columns is shown as a window of
/// about `width` columns around the column, with "..." where text is left out; the cost is
/// bounded by `width` whatever the line's length. The caret line is green when `os` has colours.
PELKO_API void printLineWithCaret(raw_ostream& os, StringRef line, unsigned column,
                                  unsigned width = kShownLineWidth);
/// Appends to `out` what `printLineWithCaret` writes to a stream that has colours when `colors`
/// is true, so that a caller can gather several pieces into one write.
PELKO_API void appendLineWithCaret(std::string& out, StringRef line, unsigned column, bool colors,
                                   unsigned width = kShownLineWidth);

/// Appends `text` to `out` escaped, as much of it as `printLineWithCaret` shows of a line whose
/// caret is at its start: a text wider than `width` columns is cut and ends in "...". For a
/// name quoted in a message, which may be as long as the file it came from.
PELKO_API void appendShownStart(std::string& out, StringRef text, unsigned width = kShownLineWidth);

/// A piece of a line and a column in it (from 1) that `printLineWithCaret` shows exactly as it
/// shows the whole line at the original column: what a diagnostic keeps of a long line.
struct LineExcerpt {
  StringRef text;
  unsigned column;
};
PELKO_API LineExcerpt excerptForCaret(StringRef line, unsigned column,
                                      unsigned width = kShownLineWidth);

}  // namespace pelko

#endif  // PELKO_SAFEECHO_H
