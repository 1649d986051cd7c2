#include "MessagePump.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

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
    if (frame.kind == Frame::Kind::Error) {
      waiting_.push_back({std::nullopt, std::move(frame.text)});
      continue;
    }
    nlohmann::json message = nlohmann::json::parse(frame.text, nullptr, false);
    if (message.is_discarded())
      waiting_.push_back({std::nullopt, std::string()});
    else
      waiting_.push_back({std::move(message), std::string()});
  }
}

bool MessagePump::handleNext() {
  if (waiting_.empty()) return false;
  Waiting next = std::move(waiting_.front());
  waiting_.pop_front();
  if (next.message)
    server_.handle(*next.message);
  else if (!next.framingError.empty())
    server_.framingError(next.framingError);
  else
    server_.malformed();
  return true;
}

int MessagePump::interruption(const std::string& uri, const nlohmann::json& id) const {
  for (const Waiting& waiting : waiting_)
    if (waiting.message)
      if (int code = Server::interrupts(*waiting.message, uri, id)) return code;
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
    if (pump.handleNext()) continue;
    if (!inputOpen || !readInto(input, pump, /*wait=*/true)) {
      std::cerr << "query-lsp: the input ended without an exit notification" << std::endl;
      return 1;
    }
  }
  if (outputFailed) {
    std::cerr << "query-lsp: cannot write to the client; stopping" << std::endl;
    return 1;
  }
  return server.exitStatus();
}

}  // namespace tavro::query::lsp
