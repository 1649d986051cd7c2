/*
 * Turns a byte stream into message bodies and error sentences, and puts the header on bodies to be
 * sent. `feed` runs a state machine whose state outlives the call, taking bytes from the front of
 * the piece until none are left, so one call may finish several frames or none. `readHeaders`
 * gathers a header block and `startBody` picks the next state from it. Headers and bodies share
 * `buffer_`, which has to be empty at each change between them.
 */
#include "Framing.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>

namespace tavro::query::lsp {
namespace {

constexpr pelko::StringRef kHeaderEnd("\r\n\r\n", 4);

bool equalsIgnoringCase(pelko::StringRef a, pelko::StringRef b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

pelko::StringRef trimBlanks(pelko::StringRef text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// The decimal value of `text`, or nothing when it is not a plain decimal number of at most
// 18 digits (which always fits in a size_t).
std::optional<size_t> readLength(pelko::StringRef text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

}  // namespace

std::vector<Frame> FrameReader::feed(pelko::StringRef bytes) {
  std::vector<Frame> frames;
  while (!bytes.empty()) {
    switch (state_) {
      case State::SkipBody: {
        size_t skipped = std::min(bodyLength_, bytes.size());
        bodyLength_ -= skipped;
        bytes = bytes.drop_front(skipped);
        if (bodyLength_ == 0) state_ = State::Headers;
        break;
      }
      case State::Body: {
        // Takes no more than the body still lacks: with a length of 10, 7 bytes held and 8
        // arriving, 3 are taken and 5 stay for the next header block.
        size_t taken = std::min(bodyLength_ - buffer_.size(), bytes.size());
        buffer_.append(bytes.data(), taken);
        bytes = bytes.drop_front(taken);
        if (buffer_.size() == bodyLength_) {
          frames.push_back({Frame::Kind::Message, std::move(buffer_)});
          // A moved-from string has an unspecified value, and the next header block must start
          // from an empty one.
          buffer_.clear();
          state_ = State::Headers;
        }
        break;
      }
      case State::Headers:
      case State::DiscardHeaders:
        bytes = bytes.drop_front(readHeaders(bytes, frames));
        break;
    }
  }
  return frames;
}

size_t FrameReader::readHeaders(pelko::StringRef bytes, std::vector<Frame>& frames) {
  // Bytes held from earlier calls, taken off the result because `end` counts from the front of
  // `buffer_`: with 20 held and the blank line found at 18, this piece gave 18 + 4 - 20 = 2.
  size_t old = buffer_.size();
  size_t taken = std::min(kMaxHeaderBytes - old, bytes.size());
  buffer_.append(bytes.data(), taken);
  // The blank line may have begun in an earlier piece.
  size_t end = pelko::StringRef(buffer_).find(kHeaderEnd, old < 3 ? 0 : old - 3);
  if (end == std::string::npos) {
    // The search came first, so a block of exactly 4096 bytes with its blank line still passes.
    // Cutting a full buffer down to 3 bytes leaves room for more, so each call uses at least one
    // byte and the loop in `feed` ends.
    if (buffer_.size() == kMaxHeaderBytes) {
      if (state_ == State::Headers)
        frames.push_back({Frame::Kind::Error, "a header block longer than " +
                                                  std::to_string(kMaxHeaderBytes) +
                                                  " bytes; skipped to the next blank line"});
      // Keep the last bytes: they may be the start of the blank line.
      buffer_.erase(0, buffer_.size() - (kHeaderEnd.size() - 1));
      state_ = State::DiscardHeaders;
    }
    return taken;
  }
  // A copy, because `buffer_` is emptied before `startBody` reads the lines.
  std::string headers = buffer_.substr(0, end);
  buffer_.clear();
  // The error for this block was pushed when it filled the buffer, so its end only resumes normal
  // reading.
  if (state_ == State::DiscardHeaders)
    state_ = State::Headers;
  else
    startBody(headers, frames);
  // Only the bytes up to the blank line are used; the rest is the body or the next message.
  return end + kHeaderEnd.size() - old;
}

void FrameReader::startBody(pelko::StringRef headers, std::vector<Frame>& frames) {
  // With several Content-Length lines the last one decides, even when its value is unreadable and
  // clears an earlier good one.
  std::optional<size_t> length;
  bool malformed = false;
  while (!headers.empty()) {
    size_t lineEnd = headers.find(pelko::StringRef("\r\n", 2));
    pelko::StringRef line = headers.substr(0, lineEnd);
    headers = lineEnd == std::string::npos ? pelko::StringRef() : headers.drop_front(lineEnd + 2);
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      malformed = true;
      continue;
    }
    if (equalsIgnoringCase(trimBlanks(line.substr(0, colon)), "Content-Length"))
      length = readLength(trimBlanks(line.drop_front(colon + 1)));
  }
  if (malformed || !length) {
    frames.push_back({Frame::Kind::Error, "a header block without a valid Content-Length"});
    return;
  }
  bodyLength_ = *length;
  if (bodyLength_ > kMaxMessageBytes) {
    frames.push_back({Frame::Kind::Error, "a message of " + std::to_string(bodyLength_) +
                                              " bytes, larger than the limit of " +
                                              std::to_string(kMaxMessageBytes) + "; skipped"});
    state_ = State::SkipBody;
    return;
  }
  // In `State::Body` an empty body would wait for the next piece, since `feed` loops only while
  // bytes are left.
  if (bodyLength_ == 0) {
    frames.push_back({Frame::Kind::Message, std::string()});
    return;
  }
  // The whole body at once, so that a message the server has no memory for is skipped here,
  // before any of it is held.
  try {
    buffer_.reserve(bodyLength_);
  } catch (const std::bad_alloc&) {
    frames.push_back({Frame::Kind::Error, "no memory for a message of " +
                                              std::to_string(bodyLength_) + " bytes; skipped"});
    state_ = State::SkipBody;
    return;
  }
  state_ = State::Body;
}

std::string frameMessage(pelko::StringRef body) {
  // The length counts bytes, as `startBody` reads it.
  std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  framed.append(body.data(), body.size());
  return framed;
}

}  // namespace tavro::query::lsp
