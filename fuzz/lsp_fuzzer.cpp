// The editor server's message handling on arbitrary input: it must never crash, and everything
// it writes must be whole protocol messages, each a JSON-RPC 2.0 object.
//
// Input that starts with '{' is a session, one message body per line, each framed here, so
// that mutations reach the requests and documents behind the framing; any other input goes to
// the server as raw bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "Framing.h"
#include "MessagePump.h"
#include "Server.h"

namespace {

using tavro::query::lsp::Frame;
using tavro::query::lsp::FrameReader;
using tavro::query::lsp::MessagePump;
using tavro::query::lsp::Server;

std::string framedSession(const std::string& lines) {
  std::string framed;
  size_t start = 0;
  while (start <= lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    framed += tavro::query::lsp::frameMessage(pelko::StringRef(lines).substr(start, end - start));
    start = end + 1;
  }
  return framed;
}

void checkIsProtocol(const std::string& written) {
  FrameReader reader;
  for (const Frame& frame : reader.feed(written)) {
    if (frame.kind != Frame::Kind::Message) std::abort();
    nlohmann::json message = nlohmann::json::parse(frame.text, nullptr, false);
    if (!message.is_object()) std::abort();
    auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string written;
  Server server([&](const std::string& body) { written += tavro::query::lsp::frameMessage(body); },
                [](const std::string&) {});
  MessagePump pump(server);
  server.setInterruption(
      [&](const std::string& uri, const nlohmann::json& id) { return pump.interruption(uri, id); });
  pump.feed(!input.empty() && input[0] == '{' ? framedSession(input) : input);
  while (pump.handleNext()) {
  }
  checkIsProtocol(written);
  return 0;
}
