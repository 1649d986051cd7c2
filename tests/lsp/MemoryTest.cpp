// What the server's memory costs a hostile client, through the executable: a message nested
// deep, one never closed, a flood of large bodies while a request runs, and a message the
// server has no memory for. Peak memory is compared with an idle server's, and holds only in a
// build without a sanitizer, which adds memory of its own (the sessions still run there); an
// address-space limit cannot be set under one at all. Under valgrind, whose pace would make
// these sessions of many megabytes take minutes, they are skipped.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ServerProcess.h"

namespace tavro::query::lsp::test {
namespace {

using json = nlohmann::json;

const std::string kUri = "file:///memory.tq";
constexpr size_t kMiB = 1u << 20;

bool measuresMemory() { return !underSanitizer() && !underValgrind(); }

std::string request(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":)" + params + "}";
}

// The peak of a server that is started, initialized and shut down.
size_t idlePeak() {
  ServerProcess server;
  server.initialize();
  return server.peakBytes();
}

// Sends `body` alone to a fresh server, expects `answer`, and returns the server's peak.
size_t peakFor(const std::string& body, const std::string& answer) {
  ServerProcess server;
  server.initialize();
  server.write(frameMessage(body));
  EXPECT_EQ(server.receive(), answer);
  EXPECT_EQ(server.request(3, "shutdown", nullptr), R"({"id":3,"jsonrpc":"2.0","result":null})");
  size_t peak = server.peakBytes();
  server.notify("exit", nullptr);
  EXPECT_EQ(server.finish(), 0);
  return peak;
}

TEST(MemoryTest, DeepOrUnclosedMessagesCostNoMoreThanTheirBytes) {
  if (underValgrind()) GTEST_SKIP() << "megabytes of messages take minutes under valgrind";
  const size_t idle = idlePeak();
  const std::string deep =
      request(2, "textDocument/hover", std::string(4 * kMiB, '[') + std::string(4 * kMiB, ']'));
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {deep, R"({"error":{"code":-32600,"message":"the message nests arrays and objects more )"
             R"(than 64 deep"},"id":2,"jsonrpc":"2.0"})"},
      {std::string(16 * kMiB, '['),
       R"({"error":{"code":-32600,"message":"the message nests arrays and objects more than )"
       R"(64 deep"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.size());
    size_t peak = peakFor(c.body, c.answer);
    // The body is held once, as it arrives.
    if (measuresMemory()) {
      EXPECT_LE(peak, idle + c.body.size() + 4 * kMiB);
    }
  }
}

TEST(MemoryTest, BodiesReadAheadWhileARequestRunsAreHeldAsBytesWithinTheBound) {
  if (underValgrind()) GTEST_SKIP() << "megabytes of messages take minutes under valgrind";
  const size_t idle = idlePeak();
  ServerProcess server;
  server.initialize({{"irFile", SOURCE_DIR "/examples/loops.ir"}});
  // Enough matches to keep the counting busy, and reading ahead, while the bodies arrive.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "m isLeaf()\n";
  server.notify("textDocument/didOpen", didOpen(kUri, text));
  EXPECT_EQ(server.receive(), R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics",)"
                              R"("params":{"diagnostics":[],"uri":"file:///memory.tq",)"
                              R"("version":1}})");
  std::string flood = frameMessage(
      request(2, "textDocument/codeLens", R"({"textDocument":{"uri":")" + kUri + R"("}})"));
  const std::string brackets = std::string(4 * kMiB, '[') + std::string(4 * kMiB, ']');
  for (int id = 10; id < 10 + 20; ++id)
    flood += frameMessage(request(id, "textDocument/hover", brackets));
  // From a thread of its own: the server answers while it reads, and the pipes are small.
  std::thread writer([&] { server.write(flood); });
  EXPECT_EQ(server.receive().substr(0, 32), R"({"id":2,"jsonrpc":"2.0","result")");
  for (int id = 10; id < 10 + 20; ++id)
    EXPECT_EQ(server.receive(), R"({"error":{"code":-32600,"message":"the message nests arrays )"
                                R"(and objects more than 64 deep"},"id":)" +
                                    std::to_string(id) + R"(,"jsonrpc":"2.0"})");
  writer.join();
  size_t peak = server.peakBytes();
  if (measuresMemory()) {
    EXPECT_LE(peak, idle + 48 * kMiB);
  }
}

TEST(MemoryTest, AMessageWithoutMemoryForItIsAnsweredWithAnErrorAndTheServerGoesOn) {
  if (!measuresMemory()) GTEST_SKIP() << "an address-space limit needs a build without sanitizers";
  ServerProcess server(24 * kMiB);
  server.initialize();
  server.notify("textDocument/didOpen", didOpen(kUri, "let leaf isLeaf()\nm leaf"));
  server.receive();  // its diagnostics
  // Valid, and 8 MB: its parsed value, an array for each "[]", takes far more than 24 MiB.
  std::string flat = "[";
  while (flat.size() < 8 * kMiB) flat += "[],";
  flat.back() = ']';
  server.write(frameMessage(request(2, "textDocument/hover", flat)));
  EXPECT_EQ(server.receive(), R"({"error":{"code":-32603,"message":"out of memory; the request )"
                              R"(was dropped"},"id":2,"jsonrpc":"2.0"})");
  EXPECT_EQ(server.request(3, "textDocument/hover", at(kUri, 1, 3)),
            R"({"id":3,"jsonrpc":"2.0","result":{"contents":{"kind":"markdown","value":)"
            R"("**leaf**: Matcher, defined on line 1\n```\nlet leaf isLeaf()\n```"},"range":)"
            R"({"end":{"character":6,"line":1},"start":{"character":2,"line":1}}}})");
  EXPECT_EQ(server.request(4, "shutdown", nullptr), R"({"id":4,"jsonrpc":"2.0","result":null})");
  server.notify("exit", nullptr);
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace tavro::query::lsp::test
