#ifndef PELKO_RAW_OSTREAM_H
#define PELKO_RAW_OSTREAM_H

#include <cstddef>
#include <string>

#include "pelko/Export.h"
#include "pelko/StringRef.h"

namespace pelko {

/// A byte output stream. Subclasses say where the bytes go; colours are written only when the
/// stream has them enabled, so a caller may always ask for colour and get plain text where
/// colour makes no sense (a string, a pipe). Not synchronised: one thread writes to a stream at
/// a time.
class PELKO_API raw_ostream {
 public:
  enum class Colors { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White, SavedColor };

  raw_ostream() = default;
  raw_ostream(const raw_ostream&) = delete;
  raw_ostream& operator=(const raw_ostream&) = delete;
  virtual ~raw_ostream();

  raw_ostream& write(const char* bytes, size_t count) {
    writeImpl(bytes, count);
    return *this;
  }
  raw_ostream& operator<<(StringRef text) { return write(text.data(), text.size()); }
  raw_ostream& operator<<(const char* text) { return *this << StringRef(text); }
  raw_ostream& operator<<(const std::string& text) { return *this << StringRef(text); }
  raw_ostream& operator<<(char c) { return write(&c, 1); }
  raw_ostream& operator<<(unsigned long long value);
  raw_ostream& operator<<(long long value);
  raw_ostream& operator<<(unsigned long value) {
    return *this << static_cast<unsigned long long>(value);
  }
  raw_ostream& operator<<(unsigned value) {
    return *this << static_cast<unsigned long long>(value);
  }
  raw_ostream& operator<<(long value) { return *this << static_cast<long long>(value); }
  raw_ostream& operator<<(int value) { return *this << static_cast<long long>(value); }

  /// Whether colour escapes are written; off unless the owner turns them on.
  bool colorsEnabled() const { return colorsEnabled_; }
  void enableColors(bool enable) { colorsEnabled_ = enable; }
  /// Switches to `color` (or only to bold with `SavedColor`) when colours are enabled.
  raw_ostream& changeColor(Colors color, bool bold = false);
  /// Back to the terminal's default when colours are enabled.
  raw_ostream& resetColor();

  /// Hands buffered bytes on; the base keeps none.
  virtual void flush() {}

 protected:
  virtual void writeImpl(const char* bytes, size_t count) = 0;

 private:
  bool colorsEnabled_ = false;
};

/// Appends to a caller-owned string. Nothing is buffered, so the string is complete after every
/// write, and certainly when the stream is destroyed.
class raw_string_ostream : public raw_ostream {
 public:
  explicit raw_string_ostream(std::string& target) : target_(target) {}
  std::string& str() { return target_; }

 private:
  void writeImpl(const char* bytes, size_t count) override { target_.append(bytes, count); }
  std::string& target_;
};

/// Writes to a file descriptor the caller keeps open (standard output or error for a host).
/// A buffered stream hands its bytes on at `flush()` and on destruction; an unbuffered one at
/// every write, as standard error should. A failed write (a full disk, a closed descriptor,
/// a reader that went away) drops what was buffered and is remembered, so that the owner can
/// report it: output lost without a word would look like output that was never there.
class PELKO_API raw_fd_ostream : public raw_ostream {
 public:
  explicit raw_fd_ostream(int fd, bool unbuffered = false) : fd_(fd), unbuffered_(unbuffered) {}
  ~raw_fd_ostream() override;
  void flush() override;
  /// Whether the descriptor is a terminal, the usual test for turning colours on.
  bool isDisplayed() const;
  /// The `errno` of the first write that failed, or 0 while every write has succeeded.
  int writeError() const { return writeError_; }

 private:
  void writeImpl(const char* bytes, size_t count) override;
  int fd_;
  bool unbuffered_;
  int writeError_ = 0;
  std::string buffer_;
};

/// Streams over standard output and standard error, made on first use.
PELKO_API raw_fd_ostream& outs();
PELKO_API raw_fd_ostream& errs();

}  // namespace pelko

#endif  // PELKO_RAW_OSTREAM_H
