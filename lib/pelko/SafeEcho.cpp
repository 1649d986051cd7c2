#include "pelko/SafeEcho.h"

#include <algorithm>
#include <string>
#include <vector>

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

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when the byte there
// must be escaped. The C1 controls (U+0080 to U+009F) count as escaped: some terminals obey them.
size_t keptSequenceLength(StringRef text, size_t at) {
  auto byteAt = [&](size_t offset) -> unsigned char {
    return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
  };
  unsigned char lead = byteAt(0);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7f ? 1 : 0;
  // The allowed range of the second byte depends on the lead byte; later bytes are 80..BF.
  unsigned char low = 0x80, high = 0xbf;
  size_t length;
  if (inRange(lead, 0xc2, 0xdf)) {
    length = 2;
    if (lead == 0xc2) low = 0xa0;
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

Unit unitAt(StringRef text, size_t at) {
  if (text[at] == '\t') return {at, 1, Unit::Kind::Tab};
  size_t kept = keptSequenceLength(text, at);
  if (kept == 0) return {at, 1, Unit::Kind::Escaped};
  return {at, kept, Unit::Kind::Kept};
}

void appendUnit(std::string& out, StringRef text, const Unit& unit) {
  if (unit.kind != Unit::Kind::Escaped) {
    out.append(text.data() + unit.begin, unit.length);
    return;
  }
  static const char kHexDigits[] = "0123456789abcdef";
  auto byte = static_cast<unsigned char>(text[unit.begin]);
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xf];
}

// A shown column never takes more than four bytes, so a window of `width` columns around a
// byte lies within this many bytes of it on either side.
size_t reachInBytes(unsigned width) { return 4 * static_cast<size_t>(width) + 4; }

// The byte offset the caret points at: `column` counts from 1, and the end of the line (one
// past its last byte) is as far as it goes.
size_t caretOffset(StringRef line, unsigned column) {
  return std::min(column > 0 ? static_cast<size_t>(column - 1) : 0, line.size());
}

// The units of `line` between `begin` and `end`, where `begin` may fall inside a UTF-8
// sequence: up to three continuation bytes are skipped, since they belong to a sequence that
// started before, and the window never reaches them anyway.
std::vector<Unit> unitsBetween(StringRef line, size_t begin, size_t end) {
  for (int skipped = 0; skipped < 3 && begin > 0 && begin < end &&
                        (static_cast<unsigned char>(line[begin]) & 0xc0) == 0x80;
       ++skipped)
    ++begin;
  std::vector<Unit> units;
  for (size_t at = begin; at < end;) {
    units.push_back(unitAt(line, at));
    at = units.back().end();
  }
  return units;
}

const char kElisionMark[] = "...";
constexpr unsigned kElisionMarkColumns = sizeof(kElisionMark) - 1;

// Which units are shown: [first, last). `caretUnit` is the unit the caret points at, or
// `units.size()` for the end of the line, which takes one column of its own.
struct Window {
  size_t first, last;
};

Window windowAround(const std::vector<Unit>& units, size_t caretUnit, unsigned budget) {
  Window window{caretUnit, caretUnit < units.size() ? caretUnit + 1 : caretUnit};
  unsigned used = 1;
  if (caretUnit < units.size()) used = units[caretUnit].columns();
  // Grow a unit at a time on alternate sides, so that the caret stays near the middle.
  for (bool grew = true; grew;) {
    grew = false;
    if (window.first > 0 && used + units[window.first - 1].columns() <= budget) {
      used += units[--window.first].columns();
      grew = true;
    }
    if (window.last < units.size() && used + units[window.last].columns() <= budget) {
      used += units[window.last++].columns();
      grew = true;
    }
  }
  return window;
}

unsigned totalColumns(const std::vector<Unit>& units) {
  unsigned columns = 0;
  for (const Unit& unit : units) columns += unit.columns();
  return columns;
}

}  // namespace

void writeEscaped(raw_ostream& os, StringRef text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    Unit unit = unitAt(text, at);
    appendUnit(out, text, unit);
    at = unit.end();
  }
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
  LineExcerpt excerpt = excerptForCaret(line, column, width);
  size_t excerptBegin = static_cast<size_t>(excerpt.text.data() - line.data());
  size_t caret = excerptBegin + excerpt.column - 1;
  std::vector<Unit> units = unitsBetween(line, excerptBegin, excerptBegin + excerpt.text.size());
  size_t caretUnit = 0;
  while (caretUnit < units.size() && units[caretUnit].end() <= caret) ++caretUnit;

  bool wholeLine = excerpt.text.size() == line.size();
  unsigned caretAtEnd = caretUnit == units.size() ? 1 : 0;
  Window window{0, units.size()};
  if (!wholeLine || totalColumns(units) + caretAtEnd > width) {
    unsigned budget = width > 2 * kElisionMarkColumns ? width - 2 * kElisionMarkColumns : 1;
    window = windowAround(units, caretUnit, budget);
  }
  size_t shownBegin = window.first < units.size() ? units[window.first].begin : caret;
  size_t shownEnd = window.last > window.first ? units[window.last - 1].end() : caret;
  bool elidedBefore = shownBegin > 0;
  bool elidedAfter = shownEnd < line.size();

  std::string out;
  if (elidedBefore) out += kElisionMark;
  for (size_t i = window.first; i < window.last; ++i) appendUnit(out, line, units[i]);
  if (elidedAfter) out += kElisionMark;
  out += '\n';
  raw_string_ostream caretLine(out);
  caretLine.enableColors(os.colorsEnabled());
  caretLine.changeColor(raw_ostream::Colors::Green, true);
  // Blanks under the shown text up to the caret, keeping its tabs so that the caret stands
  // under its byte whatever the terminal's tab width.
  if (elidedBefore) out.append(kElisionMarkColumns, ' ');
  for (size_t i = window.first; i < caretUnit; ++i)
    out.append(units[i].kind == Unit::Kind::Tab ? 1 : units[i].columns(),
               units[i].kind == Unit::Kind::Tab ? '\t' : ' ');
  out += '^';
  caretLine.resetColor();
  out += '\n';
  os.write(out.data(), out.size());
}

}  // namespace pelko
