/*
 * Checks how FrameReader cuts a stream of bytes into messages by the Content-Length header ahead
 * of each body. A helper feeds one reader the input in pieces of a fixed size, so its state has to
 * carry over from piece to piece, and flattens the frames into strings. Comparing the full list
 * catches a missing, repeated or misplaced frame. The error tests put a good message behind the
 * bad input, to show that the reader finds its place again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framing.h"

namespace tavro::query::lsp {
namespace {

std::string framed(const std::string& body) { return frameMessage(body); }

// Feeds `input` in pieces of `piece` bytes and describes every frame: "M:" and the body, or
// "E:" and the error.
std::vector<std::string> frames(const std::string& input, size_t piece) {
  FrameReader reader;
  std::vector<std::string> seen;
  // `piece` must be at least 1, or the loop would not advance.
  for (size_t at = 0; at < input.size(); at += piece)
    for (const Frame& frame : reader.feed(pelko::StringRef(input).substr(at, piece)))
      seen.push_back((frame.kind == Frame::Kind::Message ? "M:" : "E:") + frame.text);
  return seen;
}

TEST(FramingTest, MessagesArriveWholeWhateverThePiecesTheBytesComeIn) {
  // The empty body still counts as a message and has to come out as a bare "M:".
  std::string input = framed("{\"a\":1}") + framed("{}") + framed("");
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{17}, input.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(frames(input, piece), (std::vector<std::string>{"M:{\"a\":1}", "M:{}", "M:"}));
  }
}

TEST(FramingTest, OtherHeadersAndAnyCaseOfTheLengthAreAccepted) {
  std::string input =
      "content-length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}";
  EXPECT_EQ(frames(input, input.size()), (std::vector<std::string>{"M:{}"}));
}

TEST(FramingTest, AMalformedHeaderIsReportedAndTheNextMessageStillRead) {
  struct Case {
    std::string headers;
    std::string error;
  };
  // In turn: no length at all, a digit string with a letter behind it, a missing colon, and a
  // number too large for 64 bits.
  const Case cases[] = {
      {"Content-Type: x\r\n\r\n", "a header block without a valid Content-Length"},
      {"Content-Length: 12x\r\n\r\n", "a header block without a valid Content-Length"},
      {"Content-Length 2\r\n\r\n", "a header block without a valid Content-Length"},
      {"Content-Length: 99999999999999999999\r\n\r\n",
       "a header block without a valid Content-Length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(frames(c.headers + framed("{}"), 3),
              (std::vector<std::string>{"E:" + c.error, "M:{}"}));
  }
}

TEST(FramingTest, ABodyOverTheLimitIsSkippedUnheldAndReadingResumesBehindIt) {
  // One byte over the limit, the smallest length that is refused.
  size_t length = kMaxMessageBytes + 1;
  std::string input = "Content-Length: " + std::to_string(length) + "\r\n\r\n" +
                      std::string(length, 'x') + framed("{}");
  EXPECT_EQ(frames(input, 65536),
            (std::vector<std::string>{"E:a message of 16777217 bytes, larger than the limit of "
                                      "16777216; skipped",
                                      "M:{}"}));
}

TEST(FramingTest, HeadersThatNeverEndAreDroppedUpToTheNextBlankLine) {
  // Three times the limit in pieces of 1000 bytes, so the overrun lasts for several pieces and
  // must still be reported just once.
  std::string input = std::string(kMaxHeaderBytes * 3, 'h') + "\r\n\r\n" + framed("{}");
  EXPECT_EQ(
      frames(input, 1000),
      (std::vector<std::string>{
          "E:a header block longer than 4096 bytes; skipped to the next blank line", "M:{}"}));
}

}  // namespace
}  // namespace tavro::query::lsp
