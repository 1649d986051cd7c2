#include "pelko/SafeEcho.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "pelko/raw_ostream.h"

namespace pelko {

namespace {

// One shown piece of text: a whole UTF-8 sequence kept as it is, a tab, or one byte escaped.
struct Unit {
  enum class Kind { Kept, Tab, Escaped };
  size_t begin;
  size_t length;
  Kind kind;

  size_t end() const { return begin + length; }
  unsigned columns() const { return kind == Kind::Escaped ? 4 : 1; }
};

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

size_t utf8SequenceLength(StringRef text, size_t at) {
  auto byteAt = [&](size_t offset) -> unsigned char {
    return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
  };
  unsigned char lead = byteAt(0);
  if (at >= text.size()) return 0;
  if (lead < 0x80) return 1;
  // The allowed range of the second byte depends on the lead byte; later bytes are 80..BF.
  unsigned char low = 0x80, high = 0xbf;
  size_t length;
  if (inRange(lead, 0xc2, 0xdf)) {
    length = 2;
  } else if (inRange(lead, 0xe0, 0xef)) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no UTF-16 surrogates
  } else if (inRange(lead, 0xf0, 0xf4)) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (!inRange(byteAt(1), low, high)) return 0;
  for (size_t i = 2; i < length; ++i)
    if (!inRange(byteAt(i), 0x80, 0xbf)) return 0;
  return length;
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when the byte there
// must be escaped: control bytes, and the C1 controls (U+0080 to U+009F), which some terminals
// obey.
size_t keptSequenceLength(StringRef text, size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7f ? 1 : 0;
  if (lead == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xa0)
    return 0;
  return utf8SequenceLength(text, at);
}

// Whether `byte` is shown as itself in one column: printable ASCII or the tab. Most text is
// made of such bytes alone, and they need none of the sequence checks.
bool isPlain(char byte) {
  auto value = static_cast<unsigned char>(byte);
  return (value >= 0x20 && value < 0x7f) || byte == '\t';
}

// Whether none of the eight bytes at `bytes` is a control byte, a tab or outside ASCII, tested
// at once: a byte below 0x20 borrows into its top bit when 0x20 is taken away, and one of 0x7f
// or more has it set, or gets it when 1 is added.
bool arePrintableAscii(const char* bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  uint64_t below = (word - 0x20 * kOnes) & ~word;
  uint64_t above = (word + kOnes) | word;
  return ((below | above) & kTops) == 0;
}

// Where the run of plain bytes that starts at `at` ends.
size_t skipPlain(StringRef text, size_t at) {
  while (at + 8 <= text.size() && arePrintableAscii(text.data() + at)) at += 8;
  while (at < text.size() && isPlain(text[at])) ++at;
  return at;
}

bool isPlain(StringRef text) { return skipPlain(text, 0) == text.size(); }

Unit unitAt(StringRef text, size_t at) {
  if (text[at] == '\t') return {at, 1, Unit::Kind::Tab};
  size_t kept = keptSequenceLength(text, at);
  if (kept == 0) return {at, 1, Unit::Kind::Escaped};
  return {at, kept, Unit::Kind::Kept};
}

// A shown column never takes more than four bytes, so a window of `width` columns around a
// byte lies within this many bytes of it on either side.
size_t reachInBytes(unsigned width) { return 4 * static_cast<size_t>(width) + 4; }

// The byte offset the caret points at: `column` counts from 1, and the end of the line (one
// past its last byte) is as far as it goes.
size_t caretOffset(StringRef line, unsigned column) {
  return std::min(column > 0 ? static_cast<size_t>(column - 1) : 0, line.size());
}

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

// Where the unit that holds byte `at` begins, found without reading the line from its start:
// every byte that is no continuation byte begins a unit, and so does a continuation byte
// behind three others, since no sequence has more than three.
size_t unitStartAt(StringRef line, size_t at) {
  for (size_t back = 0; back <= 3 && back <= at; ++back) {
    if (isContinuationByte(line[at - back])) continue;
    for (size_t start = at - back;;) {
      Unit unit = unitAt(line, start);
      if (unit.end() > at) return start;
      start = unit.end();
    }
  }
  return at;
}

const char kElisionMark[] = "...";
constexpr unsigned kElisionMarkColumns = sizeof(kElisionMark) - 1;

// The shown bytes [begin, end), each a whole unit, and the columns they take.
struct Window {
  size_t begin, end;
  unsigned columns;
};

// Grows `window` a unit at a time on alternate sides, so that the caret stays near the
// middle, while the units fit in `budget` columns: the cost is that of the window alone.
Window grow(StringRef line, Window window, unsigned budget) {
  for (bool grew = true; grew;) {
    grew = false;
    if (window.begin > 0) {
      Unit before = unitAt(line, unitStartAt(line, window.begin - 1));
      if (window.columns + before.columns() <= budget) {
        window.begin = before.begin;
        window.columns += before.columns();
        grew = true;
      }
    }
    if (window.end < line.size()) {
      Unit after = unitAt(line, window.end);
      if (window.columns + after.columns() <= budget) {
        window.end = after.end();
        window.columns += after.columns();
        grew = true;
      }
    }
  }
  return window;
}

// The part of `line` shown around the byte at `caret`, and where the caret's unit begins.
struct ShownPart {
  Window window;
  size_t caretBegin;
};

ShownPart shownPart(StringRef line, size_t caret, unsigned width) {
  // A plain line narrower than the width is shown whole, a byte a column, with the caret's
  // column behind it to spare: there is no window to find.
  if (line.size() < width && isPlain(line)) return {{0, line.size(), 0}, caret};
  // The caret's unit, or at the end of the line a column of its own.
  Window caretUnit{caret, caret, 1};
  if (caret < line.size()) {
    Unit unit = unitAt(line, unitStartAt(line, caret));
    caretUnit = {unit.begin, unit.end(), unit.columns()};
  }
  // A line of more than four bytes a column cannot fit, and is not tried whole.
  bool mayFit = line.size() <= 4 * static_cast<size_t>(width);
  Window window = mayFit ? grow(line, caretUnit, width) : Window{};
  if (!mayFit || window.begin > 0 || window.end < line.size()) {
    unsigned budget = width > 2 * kElisionMarkColumns ? width - 2 * kElisionMarkColumns : 1;
    window = grow(line, caretUnit, budget);
  }
  return {window, caretUnit.begin};
}

// Appends the bytes of `window` escaped, with elision marks where it leaves text out.
void appendWindow(std::string& out, StringRef line, Window window) {
  if (window.begin > 0) out += kElisionMark;
  appendEscaped(out, line.substr(window.begin, window.end - window.begin));
  if (window.end < line.size()) out += kElisionMark;
}

// Appends the caret line under `window` up to the unit that starts at `caret`, and a newline.
void appendCaretLine(std::string& out, StringRef line, Window window, size_t caret, bool colors) {
  raw_string_ostream caretLine(out);
  caretLine.enableColors(colors);
  caretLine.changeColor(raw_ostream::Colors::Green, true);
  // Blanks under the shown text up to the caret, keeping its tabs so that the caret stands
  // under its byte whatever the terminal's tab width.
  if (window.begin > 0) out.append(kElisionMarkColumns, ' ');
  size_t blanks = 0;
  for (size_t at = window.begin; at < caret;) {
    if (line[at] == '\t') {
      out.append(blanks, ' ');
      out += '\t';
      blanks = 0;
      ++at;
      continue;
    }
    Unit unit = isPlain(line[at]) ? Unit{at, 1, Unit::Kind::Kept} : unitAt(line, at);
    blanks += unit.columns();
    at = unit.end();
  }
  out.append(blanks, ' ');
  out += '^';
  caretLine.resetColor();
  out += '\n';
}

}  // namespace

void appendEscaped(std::string& out, StringRef text) {
  static const char kHexDigits[] = "0123456789abcdef";
  size_t kept = 0;  // where the run of kept bytes not yet appended begins
  for (size_t at = skipPlain(text, 0); at < text.size(); at = skipPlain(text, at)) {
    Unit unit = unitAt(text, at);
    at = unit.end();
    if (unit.kind != Unit::Kind::Escaped) continue;
    out.append(text.data() + kept, unit.begin - kept);
    auto byte = static_cast<unsigned char>(text[unit.begin]);
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xf];
    kept = at;
  }
  out.append(text.data() + kept, text.size() - kept);
}

void writeEscaped(raw_ostream& os, StringRef text) {
  if (isPlain(text)) {
    os << text;
    return;
  }
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  os.write(out.data(), out.size());
}

LineExcerpt excerptForCaret(StringRef line, unsigned column, unsigned width) {
  size_t caret = caretOffset(line, column);
  size_t reach = reachInBytes(width);
  size_t begin = caret > reach ? caret - reach : 0;
  // A side is cut only where it holds a whole reach, which no window of `width` columns spans:
  // the window, and whether each side shows an elision mark, are the same as for the whole line.
  StringRef text = line.substr(begin, caret - begin + reach);
  return {text, static_cast<unsigned>(caret - begin + 1)};
}

void printLineWithCaret(raw_ostream& os, StringRef line, unsigned column, unsigned width) {
  std::string out;
  appendLineWithCaret(out, line, column, os.colorsEnabled(), width);
  os.write(out.data(), out.size());
}

void appendLineWithCaret(std::string& out, StringRef line, unsigned column, bool colors,
                         unsigned width) {
  ShownPart shown = shownPart(line, caretOffset(line, column), width);
  appendWindow(out, line, shown.window);
  out += '\n';
  appendCaretLine(out, line, shown.window, shown.caretBegin, colors);
}

void appendShownStart(std::string& out, StringRef text, unsigned width) {
  appendWindow(out, text, shownPart(text, 0, width).window);
}

}  // namespace pelko
