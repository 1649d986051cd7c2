#include "MessagePump.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>

namespace tavro::query::lsp {
namespace {

constexpr size_t kReadBytes = 64 * 1024;

// Reads what `input` has; waits for it when `wait`. False at the end of the input or a read
// error.
bool readInto(int input, MessagePump& pump, bool wait) {
  if (!wait) {
    pollfd ready{input, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return true;
  }
  char buffer[kReadBytes];
  for (;;) {
    ssize_t got = ::read(input, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pump.feed(pelko::StringRef(buffer, static_cast<size_t>(got)));
    return true;
  }
}

bool writeAll(int output, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t put = ::write(output, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

void MessagePump::feed(pelko::StringRef bytes) {
  for (Frame& frame : reader_.feed(bytes)) {
    waitingBytes_ += frame.text.size();
    waiting_.push_back({std::move(frame), std::nullopt});
  }
}

bool MessagePump::handleNext() {
  if (waiting_.empty()) return false;
  Waiting next = std::move(waiting_.front());
  waiting_.pop_front();
  waitingBytes_ -= next.frame.text.size();
  if (next.frame.kind == Frame::Kind::Error)
    server_.framingError(next.frame.text);
  else
    server_.handle(pelko::StringRef(next.frame.text));
  return true;
}

int MessagePump::interruption(const std::string& uri, const nlohmann::json& id) {
  for (Waiting& waiting : waiting_) {
    if (waiting.frame.kind != Frame::Kind::Message) continue;
    if (!waiting.summary) {
      waiting.summary.emplace();
      try {
        parseMessage(waiting.frame.text, *waiting.summary, nullptr);
      } catch (const std::bad_alloc&) {
        // The summary stays as far as it got; the server meets the same when it takes the
        // message, and answers it then.
      }
    }
    if (int code = Server::interrupts(*waiting.summary, uri, id)) return code;
  }
  return 0;
}

int runServer(int input, int output) {
  bool outputFailed = false;
  Server server(
      [&](const std::string& body) {
        if (!outputFailed && !writeAll(output, frameMessage(body))) outputFailed = true;
      },
      [](const std::string& line) { std::cerr << "query-lsp: " << line << std::endl; });
  MessagePump pump(server);
  bool inputOpen = true;
  server.setInterruption([&](const std::string& uri, const nlohmann::json& id) {
    if (inputOpen && pump.hasRoom()) inputOpen = readInto(input, pump, /*wait=*/false);
    return pump.interruption(uri, id);
  });
  while (!server.exitRequested() && !outputFailed) {
    // The server answers a message it has no memory for itself; this is the last line, for an
    // allocation that fails while that answer is made or while bytes are read, and it
    // allocates nothing.
    try {
      if (pump.handleNext()) continue;
      if (!inputOpen || !readInto(input, pump, /*wait=*/true)) {
        std::cerr << "query-lsp: the input ended without an exit notification" << std::endl;
        return 1;
      }
    } catch (const std::bad_alloc&) {
      static const char kDropped[] = "query-lsp: out of memory; a message was dropped\n";
      if (::write(STDERR_FILENO, kDropped, sizeof kDropped - 1) < 0) {
        // Nowhere left to say it.
      }
    }
  }
  if (outputFailed) {
    std::cerr << "query-lsp: cannot write to the client; stopping" << std::endl;
    return 1;
  }
  return server.exitStatus();
}

}  // namespace tavro::query::lsp
