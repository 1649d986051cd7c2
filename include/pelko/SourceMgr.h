#ifndef PELKO_SOURCEMGR_H
#define PELKO_SOURCEMGR_H

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/Export.h"
#include "pelko/MappedFile.h"
#include "pelko/StringRef.h"
#include "pelko/Twine.h"

namespace pelko {

class raw_ostream;

/// A position in a source buffer, as a pointer into its text; the default one is invalid.
class SMLoc {
 public:
  SMLoc() = default;
  static SMLoc getFromPointer(const char* pointer) {
    SMLoc loc;
    loc.pointer_ = pointer;
    return loc;
  }
  bool isValid() const { return pointer_ != nullptr; }
  const char* getPointer() const { return pointer_; }
  bool operator==(SMLoc other) const { return pointer_ == other.pointer_; }

 private:
  const char* pointer_ = nullptr;
};

/// A range of positions; carried for the interface, never drawn.
struct SMRange {
  SMLoc start;
  SMLoc end;
};

/// A suggested replacement of a range; carried for the interface, never drawn.
struct SMFixIt {
  SMRange range;
  std::string text;
};

/// A rendered-on-demand diagnostic: where, what kind, what message, and the source line.
class PELKO_API SMDiagnostic {
 public:
  enum class Kind { Error = 0, Warning = 1, Remark = 2, Note = 3 };

  SMDiagnostic() = default;
  /// Keeps only the part of `sourceLine` that can be shown around `column`, so that a
  /// diagnostic on a very long line stays small.
  SMDiagnostic(std::string bufferName, int line, int column, Kind kind, std::string message,
               StringRef sourceLine);

  /// Writes the diagnostic the way compiler users expect:
  ///
  ///     [program: ]name:line:col: note: message
  ///     the source line
  ///           ^
  ///
  /// The location is left out when `showLocation` is false or the diagnostic has none (it was
  /// made for an invalid position), and then the source line and caret are left out too. The
  /// kind label is left out when `showKindLabel` is false. Colour escapes are written only when
  /// `showColors` is true and `os` has colours enabled. The buffer name, the message and the
  /// source line are escaped, and the line is windowed around the column, as
  /// `printLineWithCaret` does (SafeEcho.h); the whole diagnostic is one write to `os`.
  void print(const char* programName, raw_ostream& os, bool showColors = true,
             bool showKindLabel = true, bool showLocation = true) const;

 private:
  std::string bufferName_;
  int line_ = 0;
  int column_ = 0;
  Kind kind_ = Kind::Error;
  std::string message_;
  std::string sourceExcerpt_;
  unsigned caretColumn_ = 0;  // the column in `sourceExcerpt_`
};

/// Named source buffers and the diagnostics that point into them. Buffer identifiers count from
/// 1 in the order the buffers were added; 0 is never a buffer. A buffer's text never moves, so
/// positions into it stay valid as long as the manager lives. Lookups and printing only read
/// the manager and may run on several threads at once, as long as no buffer is added meanwhile.
class PELKO_API SourceMgr {
 public:
  enum DiagKind { DK_Error = 0, DK_Warning = 1, DK_Remark = 2, DK_Note = 3 };

  /// Takes `text` under `name`, without copying it, and returns its identifier.
  unsigned AddNewSourceBuffer(std::string text, std::string name);
  /// Takes a mapped file's text under `name` and returns its identifier; the mapping stays until
  /// the manager goes. Should the file shrink meanwhile, the lost part reads as zero bytes
  /// (MappedFile.h), which are shown escaped.
  unsigned AddNewSourceBuffer(MappedFile text, std::string name);
  unsigned getNumBuffers() const { return static_cast<unsigned>(buffers_.size()); }
  /// The text and name of a buffer; empty for an identifier that is no buffer.
  StringRef getBufferText(unsigned bufferId) const;
  StringRef getBufferName(unsigned bufferId) const;

  /// The bytes of `line` (from 1) of a buffer without its line end ("\n" or "\r\n"), found
  /// without reading the line; nothing for an unknown buffer, line 0 or a line past the last.
  std::optional<StringRef> getLineText(unsigned bufferId, unsigned line) const;
  /// Asks the processor to bring the bytes of `line` (from 1) into its cache without waiting
  /// for them, for a caller about to show many lines of a large buffer; does nothing for a
  /// line that is not in the buffer.
  void prefetchLine(unsigned bufferId, unsigned line) const;
  /// The position of `line` and `column` (both from 1) in a buffer: the byte at that column,
  /// or the end of the line for the column just behind its last byte. Invalid for an unknown
  /// buffer, a line or column of 0, or a position outside the buffer.
  SMLoc FindLocForLineAndColumn(unsigned bufferId, unsigned line, unsigned column) const;
  /// The buffer that holds `loc`, or 0.
  unsigned FindBufferContainingLoc(SMLoc loc) const;
  /// Line and column (from 1) of `loc`, or (0, 0) when no buffer holds it.
  std::pair<unsigned, unsigned> getLineAndColumn(SMLoc loc) const;

  /// A diagnostic at `loc`; one without a position when `loc` is in no buffer. Ranges and
  /// fix-its are accepted and not drawn.
  SMDiagnostic GetMessage(SMLoc loc, DiagKind kind, const Twine& message,
                          ArrayRef<SMRange> ranges = {}, ArrayRef<SMFixIt> fixIts = {}) const;
  /// Prints `GetMessage(...)` with no program name, the kind label and the location.
  void PrintMessage(raw_ostream& os, SMLoc loc, DiagKind kind, const Twine& message,
                    ArrayRef<SMRange> ranges = {}, ArrayRef<SMFixIt> fixIts = {},
                    bool showColors = true) const;

 private:
  // Where each line of a buffer starts, found the first time a position is asked for, so that
  // a buffer nobody asks about costs nothing beyond its text.
  struct LineTable {
    std::once_flag found;
    std::atomic<bool> made{false};
    std::vector<size_t> starts;  // offset of the first byte of each line
  };
  struct Buffer {
    std::string name;
    StringRef text;                           // the copy's or the mapping's, which never move
    std::unique_ptr<const std::string> copy;  // on the heap of its own
    std::optional<MappedFile> mapping;
    std::unique_ptr<LineTable> lines;
  };
  unsigned addBuffer(Buffer buffer);
  const Buffer* getBuffer(unsigned bufferId) const;
  static const std::vector<size_t>& lineStartsOf(const Buffer& buffer);
  static StringRef lineOf(const Buffer& buffer, const std::vector<size_t>& starts,
                          size_t lineIndex);

  std::vector<Buffer> buffers_;
};

}  // namespace pelko

#endif  // PELKO_SOURCEMGR_H
