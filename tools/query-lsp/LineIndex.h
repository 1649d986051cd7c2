#ifndef QUERY_LSP_LINEINDEX_H
#define QUERY_LSP_LINEINDEX_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pelko/StringRef.h"

namespace tavro::query::lsp {

/// A position as the editor counts it: the line from 0, and the character as UTF-16 code
/// units from the start of the line.
struct Position {
  uint32_t line = 0;
  uint32_t character = 0;
};

/// The number of UTF-16 code units that the UTF-8 bytes `text` stand for. A byte that does not
/// belong to a well-formed sequence counts as one unit, as the replacement character it shows
/// as.
uint32_t utf16Length(pelko::StringRef text);

/// Maps byte offsets of a text to editor positions and back. Lines end at "\n"; a "\r" before
/// it belongs to the line end. Holds a view of the text, which must outlive the index.
class LineIndex {
 public:
  explicit LineIndex(pelko::StringRef text);

  size_t lineCount() const { return starts_.size(); }
  /// The byte offset at which line `line` (from 0, below lineCount) starts.
  size_t lineStart(size_t line) const { return starts_[line]; }
  /// The text of line `line` (below lineCount), without its line end.
  pelko::StringRef lineText(size_t line) const;
  /// The line that holds byte `offset` (an offset past the end is on the last line).
  size_t lineOf(size_t offset) const;
  /// The position of byte `offset`; an offset inside a line end or past the end of the text
  /// maps to the end of its line.
  Position position(size_t offset) const;
  /// The byte offset of `position`. A character past the end of its line (or inside a
  /// surrogate pair) falls back to the end of the line (or the start of the pair's character),
  /// as the protocol asks; a line past the last one has no offset.
  std::optional<size_t> offset(Position position) const;

 private:
  pelko::StringRef text_;
  std::vector<size_t> starts_;
};

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_LINEINDEX_H
