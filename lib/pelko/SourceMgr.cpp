/*
 * Keeps source texts under ids counted from 1, maps between pointers into those texts and line and
 * column numbers, and renders diagnostics with the source line and a caret. Both ways of adding a
 * text end in addBuffer, which attaches an empty line table; the first line lookup fills that
 * table once, so const lookups on several threads can share it. Id 0 and an invalid SMLoc stand
 * for "not found" and come out as empty results, not errors. A diagnostic copies its name and
 * excerpt when it is built, so it can be printed without the buffer.
 */
#include "pelko/SourceMgr.h"

#include <algorithm>
#include <cstring>

#include "pelko/SafeEcho.h"
#include "pelko/raw_ostream.h"

namespace pelko {

unsigned SourceMgr::AddNewSourceBuffer(std::string text, std::string name) {
  Buffer buffer;
  buffer.name = std::move(name);
  // The string sits behind a pointer so that its bytes stay put when the Buffer moves or buffers_
  // grows. A short std::string held directly would carry its characters along with the object and
  // leave `text` dangling.
  buffer.copy = std::make_unique<const std::string>(std::move(text));
  buffer.text = *buffer.copy;
  return addBuffer(std::move(buffer));
}

unsigned SourceMgr::AddNewSourceBuffer(MappedFile text, std::string name) {
  Buffer buffer;
  buffer.name = std::move(name);
  // The view is taken before the mapping moves into the buffer, so it depends on a moved
  // MappedFile keeping its bytes at the same address.
  buffer.text = text.text();
  buffer.mapping = std::move(text);
  return addBuffer(std::move(buffer));
}

unsigned SourceMgr::addBuffer(Buffer buffer) {
  // The table holds a once flag and an atomic, which cannot be moved; behind a pointer they let
  // the Buffer itself move into the vector.
  buffer.lines = std::make_unique<LineTable>();
  buffers_.push_back(std::move(buffer));
  // The size after the push is the new id: the first buffer gets 1, which leaves 0 free to mean no
  // buffer.
  return static_cast<unsigned>(buffers_.size());
}

// Gives the offset at which each line starts. The text "a\nbc\n" yields 0, 2 and 5: a final
// newline opens one more, empty line, and an empty text still has one line. The table therefore
// has at least one entry, which getLineAndColumn relies on.
const std::vector<size_t>& SourceMgr::lineStartsOf(const Buffer& buffer) {
  LineTable& lines = *buffer.lines;
  // Once the table is made, a flag says so without the cost of call_once on every lookup.
  if (lines.made.load(std::memory_order_acquire)) return lines.starts;
  std::call_once(lines.found, [&] {
    StringRef text = buffer.text;
    size_t count = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    lines.starts.reserve(count);
    lines.starts.push_back(0);
    for (size_t at = text.find('\n'); at != StringRef::npos; at = text.find('\n', at + 1))
      lines.starts.push_back(at + 1);
    // Must stay after the last push_back: the release pairs with the acquire load above, so a
    // thread that sees the flag also sees the filled vector.
    lines.made.store(true, std::memory_order_release);
  });
  return lines.starts;
}

// The result points into buffers_, so adding another buffer may invalidate it.
const SourceMgr::Buffer* SourceMgr::getBuffer(unsigned bufferId) const {
  if (bufferId == 0 || bufferId > buffers_.size()) return nullptr;
  return &buffers_[bufferId - 1];
}

StringRef SourceMgr::getBufferText(unsigned bufferId) const {
  const Buffer* buffer = getBuffer(bufferId);
  return buffer ? buffer->text : StringRef();
}

StringRef SourceMgr::getBufferName(unsigned bufferId) const {
  const Buffer* buffer = getBuffer(bufferId);
  return buffer ? StringRef(buffer->name) : StringRef();
}

// The bytes of a line without its line end ("\n" or "\r\n").
StringRef SourceMgr::lineOf(const Buffer& buffer, const std::vector<size_t>& starts,
                            size_t lineIndex) {
  StringRef text = buffer.text;
  size_t start = starts[lineIndex];
  // A line ends at its '\n', one before the next start; the last line ends with the text. In
  // "ab\r\nc" the starts are 0 and 4, so the first line ends at 3, then at 2 once the '\r' is
  // dropped.
  size_t end = lineIndex + 1 < starts.size() ? starts[lineIndex + 1] - 1 : text.size();
  if (end > start && text[end - 1] == '\r') --end;
  return StringRef(text.data() + start, end - start);
}

// An empty optional means there is no such line, while an existing blank line gives an empty
// StringRef.
std::optional<StringRef> SourceMgr::getLineText(unsigned bufferId, unsigned line) const {
  const Buffer* buffer = getBuffer(bufferId);
  if (!buffer || line == 0) return std::nullopt;
  const std::vector<size_t>& starts = lineStartsOf(*buffer);
  if (line > starts.size()) return std::nullopt;
  return lineOf(*buffer, starts, line - 1);
}

// Changes no result, but the first call on a buffer still scans the whole text to build its line
// table.
void SourceMgr::prefetchLine(unsigned bufferId, unsigned line) const {
  const Buffer* buffer = getBuffer(bufferId);
  if (!buffer || line == 0) return;
  const std::vector<size_t>& starts = lineStartsOf(*buffer);
  if (line > starts.size()) return;
  const char* text = buffer->text.data();
  __builtin_prefetch(text + starts[line - 1]);
  // The line's end, which may lie in the next cache line.
  __builtin_prefetch(text + (line < starts.size() ? starts[line] - 1 : buffer->text.size()));
}

SMLoc SourceMgr::FindLocForLineAndColumn(unsigned bufferId, unsigned line, unsigned column) const {
  std::optional<StringRef> text = getLineText(bufferId, line);
  // The column may be one past the last byte: on the line "abc", columns 1 to 4 are accepted, and
  // 4 points at the line's end.
  if (!text || column == 0 || column - 1 > text->size()) return SMLoc();
  return SMLoc::getFromPointer(text->data() + (column - 1));
}

unsigned SourceMgr::FindBufferContainingLoc(SMLoc loc) const {
  if (!loc.isValid()) return 0;
  // Compare as integers: relational comparison of pointers into different arrays is undefined.
  auto at = reinterpret_cast<uintptr_t>(loc.getPointer());
  for (size_t i = 0; i < buffers_.size(); ++i) {
    auto start = reinterpret_cast<uintptr_t>(buffers_[i].text.data());
    // The end counts as inside, so that a location at the very end of the text, which
    // FindLocForLineAndColumn can return, still finds its buffer.
    if (at >= start && at <= start + buffers_[i].text.size()) return static_cast<unsigned>(i + 1);
  }
  return 0;
}

std::pair<unsigned, unsigned> SourceMgr::getLineAndColumn(SMLoc loc) const {
  const Buffer* buffer = getBuffer(FindBufferContainingLoc(loc));
  if (!buffer) return {0, 0};
  auto offset = static_cast<size_t>(loc.getPointer() - buffer->text.data());
  const std::vector<size_t>& starts = lineStartsOf(*buffer);
  auto next = std::upper_bound(starts.begin(), starts.end(), offset);
  size_t lineIndex = static_cast<size_t>(next - starts.begin()) - 1;
  return {static_cast<unsigned>(lineIndex + 1),
          static_cast<unsigned>(offset - starts[lineIndex] + 1)};
}

SMDiagnostic::SMDiagnostic(std::string bufferName, int line, int column, Kind kind,
                           std::string message, StringRef sourceLine)
    : bufferName_(std::move(bufferName)),
      line_(line),
      column_(column),
      kind_(kind),
      message_(std::move(message)) {
  // A column of zero or less is passed as 0 instead of wrapping to a huge unsigned number. The
  // caret column belongs to the excerpt and is kept apart from column_, which the printed location
  // uses.
  LineExcerpt excerpt = excerptForCaret(sourceLine, column > 0 ? static_cast<unsigned>(column) : 0);
  sourceExcerpt_ = excerpt.text.str();
  caretColumn_ = excerpt.column;
}

SMDiagnostic SourceMgr::GetMessage(SMLoc loc, DiagKind kind, const Twine& message,
                                   ArrayRef<SMRange>, ArrayRef<SMFixIt>) const {
  // The cast relies on both enumerations giving the same number to the same kind.
  auto diagKind = static_cast<SMDiagnostic::Kind>(kind);
  const Buffer* buffer = getBuffer(FindBufferContainingLoc(loc));
  if (!buffer) return SMDiagnostic(std::string(), 0, 0, diagKind, message.str(), StringRef());
  auto [line, column] = getLineAndColumn(loc);
  return SMDiagnostic(buffer->name, static_cast<int>(line), static_cast<int>(column), diagKind,
                      message.str(), lineOf(*buffer, lineStartsOf(*buffer), line - 1));
}

void SourceMgr::PrintMessage(raw_ostream& os, SMLoc loc, DiagKind kind, const Twine& message,
                             ArrayRef<SMRange> ranges, ArrayRef<SMFixIt> fixIts,
                             bool showColors) const {
  GetMessage(loc, kind, message, ranges, fixIts).print("", os, showColors);
}

namespace {

const char* kindLabel(SMDiagnostic::Kind kind) {
  switch (kind) {
    case SMDiagnostic::Kind::Error:
      return "error: ";
    case SMDiagnostic::Kind::Warning:
      return "warning: ";
    case SMDiagnostic::Kind::Remark:
      return "remark: ";
    case SMDiagnostic::Kind::Note:
      return "note: ";
  }
  // Reached by a value that none of the cases names, which then prints without a label.
  return "";
}

raw_ostream::Colors kindColor(SMDiagnostic::Kind kind) {
  switch (kind) {
    case SMDiagnostic::Kind::Error:
      return raw_ostream::Colors::Red;
    case SMDiagnostic::Kind::Warning:
      return raw_ostream::Colors::Magenta;
    case SMDiagnostic::Kind::Remark:
      return raw_ostream::Colors::Blue;
    case SMDiagnostic::Kind::Note:
      return raw_ostream::Colors::Cyan;
  }
  return raw_ostream::Colors::SavedColor;
}

}  // namespace

void SMDiagnostic::print(const char* programName, raw_ostream& os, bool showColors,
                         bool showKindLabel, bool showLocation) const {
  // Rendered whole first: an unbuffered stream (standard error) then makes one write, not one
  // per piece.
  std::string text;
  raw_string_ostream out(text);
  // Set before anything is written, because the escape codes become part of `text`. The caller
  // must ask for colors and the target stream must have them enabled.
  out.enableColors(showColors && os.colorsEnabled());
  bool located = showLocation && line_ > 0;
  out.changeColor(raw_ostream::Colors::SavedColor, true);
  if (programName && *programName) out << programName << ": ";
  if (located) {
    writeEscaped(out, bufferName_);
    out << ':' << line_ << ':' << column_ << ": ";
  }
  if (showKindLabel) {
    out.changeColor(kindColor(kind_), true);
    out << kindLabel(kind_);
  }
  out.changeColor(raw_ostream::Colors::SavedColor, true);
  writeEscaped(out, message_);
  out << '\n';
  // Resetting here leaves the source line and its caret plain.
  out.resetColor();
  if (located) printLineWithCaret(out, sourceExcerpt_, caretColumn_);
  os.write(text.data(), text.size());
}

}  // namespace pelko
