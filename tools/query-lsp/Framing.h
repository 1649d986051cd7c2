#ifndef QUERY_LSP_FRAMING_H
#define QUERY_LSP_FRAMING_H

#include <cstddef>
#include <string>
#include <vector>

#include "pelko/StringRef.h"

namespace tavro::query::lsp {

/// The largest message body the server reads. A larger one is skipped (its bytes are counted
/// off as they arrive, never held) and reported as a framing error.
constexpr size_t kMaxMessageBytes = 16u << 20;

/// The longest header block (all header lines and the blank line after them) the server reads.
/// Without a bound a sender that never ends its headers would grow the buffer without end.
constexpr size_t kMaxHeaderBytes = 4096;

/// What the reader found in the bytes it was fed: a whole message body, or a framing error
/// with a sentence for the log.
struct Frame {
  enum class Kind { Message, Error };
  Kind kind = Kind::Message;
  std::string text;  // the body, or the error's sentence
};

/// Splits a byte stream into the bodies of base-protocol messages: header lines ended by
/// "\r\n", a blank line, then exactly Content-Length bytes. Bytes may arrive in any pieces.
/// A malformed header block is reported and dropped, and reading resumes after its blank line;
/// memory held never exceeds the two bounds above plus one read's worth.
class FrameReader {
 public:
  /// Appends `bytes` and returns every frame they complete, in order.
  std::vector<Frame> feed(pelko::StringRef bytes);

 private:
  enum class State { Headers, DiscardHeaders, Body, SkipBody };

  // Reads header bytes from the front of `bytes`; returns how many it used.
  size_t readHeaders(pelko::StringRef bytes, std::vector<Frame>& frames);
  void startBody(pelko::StringRef headers, std::vector<Frame>& frames);

  State state_ = State::Headers;
  std::string buffer_;
  size_t bodyLength_ = 0;  // of the body being read or skipped
};

/// `body` framed for sending: its Content-Length header, the blank line, the body.
std::string frameMessage(pelko::StringRef body);

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_FRAMING_H
