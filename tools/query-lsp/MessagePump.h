#ifndef QUERY_LSP_MESSAGEPUMP_H
#define QUERY_LSP_MESSAGEPUMP_H

#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Framing.h"
#include "Server.h"
#include "pelko/StringRef.h"

namespace tavro::query::lsp {

/// The most messages held unhandled. While a request runs, the pump reads ahead only up to
/// this, so that a client that floods it cannot grow memory without end.
constexpr size_t kMaxWaitingMessages = 1024;

/// Carries bytes from the client to a server: splits them into messages, parses each, and
/// keeps them in order until the server takes them, so that a long request can see what waits
/// behind it (a change that makes its answer stale, a cancellation).
class MessagePump {
 public:
  explicit MessagePump(Server& server) : server_(server) {}

  /// Splits and parses `bytes` and queues what they complete.
  void feed(pelko::StringRef bytes);
  /// Hands the oldest waiting message to the server; false when none waits.
  bool handleNext();
  /// Whether the pump has room to read ahead.
  bool hasRoom() const { return waiting_.size() < kMaxWaitingMessages; }
  /// What waits for the request `id` on `uri`, as `Server::Interruption` answers.
  int interruption(const std::string& uri, const nlohmann::json& id) const;

 private:
  // A parsed message, or nothing for a body that is not JSON, or a framing error.
  struct Waiting {
    std::optional<nlohmann::json> message;
    std::string framingError;
  };

  Server& server_;
  FrameReader reader_;
  std::deque<Waiting> waiting_;
};

/// Serves the protocol on the two file descriptors until `exit` or the end of the input, and
/// returns the process's exit status: 0 after shutdown and exit, else 1.
int runServer(int input, int output);

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_MESSAGEPUMP_H
