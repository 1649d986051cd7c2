#ifndef QUERY_LSP_MESSAGEPUMP_H
#define QUERY_LSP_MESSAGEPUMP_H

#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Framing.h"
#include "MessageParser.h"
#include "Server.h"
#include "pelko/StringRef.h"

namespace tavro::query::lsp {

/// The most messages, and the most bytes of their bodies, held unhandled. While a request runs,
/// the pump reads ahead only while both are below these, so that a client that floods it
/// cannot grow memory without end.
constexpr size_t kMaxWaitingMessages = 1024;
constexpr size_t kMaxWaitingBytes = 16u << 20;

/// Carries bytes from the client to a server: splits them into messages and keeps their bodies
/// in order, as bytes, until the server takes them, so that a long request can see what waits
/// behind it (a change that makes its answer stale, a cancellation). Each body is parsed only
/// when the server takes it; a body that waits while a request runs is read for its summary
/// once, when the request first asks what waits.
class MessagePump {
 public:
  explicit MessagePump(Server& server) : server_(server) {}

  /// Splits and parses `bytes` and queues what they complete.
  void feed(pelko::StringRef bytes);
  /// Hands the oldest waiting message to the server; false when none waits.
  bool handleNext();
  /// Whether the pump has room to read ahead.
  bool hasRoom() const {
    return waiting_.size() < kMaxWaitingMessages && waitingBytes_ < kMaxWaitingBytes;
  }
  /// What waits for the request `id` on `uri`, as `Server::Interruption` answers.
  int interruption(const std::string& uri, const nlohmann::json& id);

 private:
  // A message body, with its summary once it was asked for, or a framing error.
  struct Waiting {
    Frame frame;
    std::optional<MessageSummary> summary;
  };

  Server& server_;
  FrameReader reader_;
  std::deque<Waiting> waiting_;
  size_t waitingBytes_ = 0;
};

/// Serves the protocol on the two file descriptors until `exit` or the end of the input, and
/// returns the process's exit status: 0 after shutdown and exit, else 1.
int runServer(int input, int output);

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_MESSAGEPUMP_H
