/*
 * Formats integers and color codes on top of a plain byte write, and implements the stream over a
 * file descriptor together with the shared standard output and error streams. The descriptor
 * stream gathers bytes in buffer_, and flush hands them to the system. A failed write is
 * remembered in writeError_ and not reported to the writer.
 */
#include "pelko/raw_ostream.h"

#include <unistd.h>

#include <cerrno>

namespace pelko {

raw_ostream::~raw_ostream() = default;

raw_ostream& raw_ostream::operator<<(unsigned long long value) {
  // Twenty digits fit the largest 64-bit value. They are filled from the end: 42 puts '2' at index
  // 19 and '4' at 18, and writing starts there. The do loop makes 0 print one digit.
  char digits[20];
  size_t count = 0;
  do {
    digits[sizeof(digits) - ++count] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return write(digits + sizeof(digits) - count, count);
}

raw_ostream& raw_ostream::operator<<(long long value) {
  if (value >= 0) return *this << static_cast<unsigned long long>(value);
  // Negate in unsigned arithmetic so that the most negative value is printed correctly.
  *this << '-';
  return *this << (0ULL - static_cast<unsigned long long>(value));
}

raw_ostream& raw_ostream::changeColor(Colors color, bool bold) {
  if (!colorsEnabled_) return *this;
  if (color == Colors::SavedColor) return *this << (bold ? "\033[1m" : "\033[0m");
  *this << "\033[" << (bold ? "1;" : "0;") << (30 + static_cast<int>(color)) << 'm';
  return *this;
}

raw_ostream& raw_ostream::resetColor() {
  if (colorsEnabled_) *this << "\033[0m";
  return *this;
}

// Flushes here because buffer_ is already destroyed when the base destructor runs.
raw_fd_ostream::~raw_fd_ostream() { flush(); }

void raw_fd_ostream::writeImpl(const char* bytes, size_t count) {
  buffer_.append(bytes, count);
  if (unbuffered_ || buffer_.size() >= 8192) flush();
}

void raw_fd_ostream::flush() {
  const char* next = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    ssize_t written = ::write(fd_, next, left);
    // A signal interrupted the call before it wrote anything, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A closed pipe or a full disk: drop the rest, never spin, and remember why.
      if (writeError_ == 0) writeError_ = written < 0 ? errno : ENOSPC;
      break;
    }
    // The system may accept only part of the bytes; the loop goes on with the remainder.
    next += written;
    left -= static_cast<size_t>(written);
  }
  buffer_.clear();
}

bool raw_fd_ostream::isDisplayed() const { return ::isatty(fd_) == 1; }

raw_fd_ostream& outs() {
  static raw_fd_ostream stream(STDOUT_FILENO);
  return stream;
}

raw_fd_ostream& errs() {
  static raw_fd_ostream stream(STDERR_FILENO, /*unbuffered=*/true);
  return stream;
}

}  // namespace pelko
