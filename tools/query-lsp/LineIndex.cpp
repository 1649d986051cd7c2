/*
 * Converts between byte offsets in UTF-8 text and editor positions in UTF-16 units. The
 * constructor records where each line starts; `lineOf` searches those starts, and `position` and
 * `offset` then measure within a single line. Measuring goes through `sequenceAt`, which uses up
 * at least one byte even on malformed input, so the loops end.
 */
#include "LineIndex.h"

#include <algorithm>

namespace tavro::query::lsp {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the front of `text`, and the UTF-16 units it
// stands for; a byte that starts no well-formed sequence is one byte of one unit.
struct Sequence {
  size_t bytes;
  uint32_t units;
};

Sequence sequenceAt(pelko::StringRef text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  // 0 marks a byte that cannot lead a sequence: a continuation byte, 0xC0 or 0xC1 (overlong forms
  // only), or 0xF5 and up (past U+10FFFF).
  size_t length = lead < 0x80   ? 1
                  : lead < 0xC2 ? 0
                  : lead < 0xE0 ? 2
                  : lead < 0xF0 ? 3
                  : lead < 0xF5 ? 4
                                : 0;
  if (length <= 1 || length > text.size()) return {1, 1};
  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (byte(1) < low || byte(1) > high) return {1, 1};
  for (size_t i = 2; i < length; ++i)
    if (!isContinuation(byte(i))) return {1, 1};
  // Four-byte sequences encode values above U+FFFF, which take a surrogate pair in UTF-16.
  return {length, length == 4 ? 2u : 1u};
}

}  // namespace

uint32_t utf16Length(pelko::StringRef text) {
  uint32_t units = 0;
  while (!text.empty()) {
    Sequence sequence = sequenceAt(text);
    units += sequence.units;
    text = text.drop_front(sequence.bytes);
  }
  return units;
}

LineIndex::LineIndex(pelko::StringRef text) : text_(text) {
  starts_.push_back(0);
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts_.push_back(i + 1);
}

pelko::StringRef LineIndex::lineText(size_t line) const {
  size_t begin = starts_[line];
  size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
  if (end > begin && text_[end - 1] == '\r') --end;
  return text_.substr(begin, end - begin);
}

size_t LineIndex::lineOf(size_t offset) const {
  auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<size_t>(after - starts_.begin()) - 1;
}

Position LineIndex::position(size_t offset) const {
  size_t line = lineOf(offset);
  pelko::StringRef text = lineText(line);
  size_t column = std::min(offset - starts_[line], text.size());
  return {static_cast<uint32_t>(line), utf16Length(text.substr(0, column))};
}

std::optional<size_t> LineIndex::offset(Position position) const {
  if (position.line >= starts_.size()) return std::nullopt;
  pelko::StringRef text = lineText(position.line);
  size_t column = 0;
  uint32_t units = 0;
  while (column < text.size()) {
    Sequence sequence = sequenceAt(text.drop_front(column));
    // With a two-unit character first on the line, asking for character 1 stops here at column 0.
    if (units + sequence.units > position.character) break;
    units += sequence.units;
    column += sequence.bytes;
  }
  return starts_[position.line] + column;
}

}  // namespace tavro::query::lsp
