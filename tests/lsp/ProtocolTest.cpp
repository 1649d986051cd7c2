// The server as a client meets it: the executable on the far side of two pipes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "ServerProcess.h"

// POSIX leaves it to the program to declare this variable; runWith hands it to posix_spawn so that
// the child gets the test's own environment.
extern char** environ;

namespace tavro::query::lsp::test {
namespace {

using json = nlohmann::json;

const std::string kUri = "file://" SOURCE_DIR "/examples/session.tq";

TEST(ProtocolTest, InitializeNamesWhatTheServerOffersAndShutdownThenExitEndsWithZero) {
  ServerProcess server;
  // Answers are compared as whole strings, so member order counts: a JSON object is written with
  // its keys sorted, "id" before "jsonrpc" before "result".
  EXPECT_EQ(server.initialize(),
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"codeLensProvider":)"
            R"({"resolveProvider":false},"completionProvider":{"triggerCharacters":["(",",","."]},)"
            R"("definitionProvider":true,"documentSymbolProvider":true,"executeCommandProvider":)"
            R"({"commands":["query-lsp.matches"]},"hoverProvider":true,)"
            R"("textDocumentSync":{"change":1,"openClose":true}},"serverInfo":{"name":"query-lsp",)"
            R"("version":"0.1.0"}}})");
  // A second initialize is refused without ending the session: the shutdown that follows still
  // gets its ordinary result.
  EXPECT_EQ(server.request(2, "initialize", json::object()),
            R"({"error":{"code":-32600,"message":"initialize was already received"},"id":2,)"
            R"("jsonrpc":"2.0"})");
  EXPECT_EQ(server.request(3, "shutdown", nullptr), R"({"id":3,"jsonrpc":"2.0","result":null})");
  EXPECT_EQ(server.request(4, "textDocument/hover", at(kUri, 0, 0)),
            R"({"error":{"code":-32600,"message":"the server is shut down"},"id":4,)"
            R"("jsonrpc":"2.0"})");
  server.notify("exit", nullptr);
  // finish returns 100 when output is left unread, so 0 also shows that exit was not answered.
  EXPECT_EQ(server.finish(), 0);
}

TEST(ProtocolTest, ExitWithoutShutdownOrTheEndOfTheInputEndsWithOne) {
  {
    ServerProcess server;
    server.initialize();
    server.notify("exit", nullptr);
    EXPECT_EQ(server.finish(), 1);
  }
  ServerProcess server;
  server.initialize();
  EXPECT_EQ(server.finish(), 1);
}

TEST(ProtocolTest, BeforeInitializeRequestsAreRefusedAndNotificationsDropped) {
  ServerProcess server;
  // Had the server taken this document, its diagnostics would be the next message out, and the
  // request below would return them in place of the error.
  server.notify("textDocument/didOpen", didOpen(kUri, "nosuch"));
  EXPECT_EQ(server.request(7, "textDocument/hover", at(kUri, 0, 0)),
            R"({"error":{"code":-32002,"message":"the server is not initialized"},"id":7,)"
            R"("jsonrpc":"2.0"})");
  server.initialize();
  // The document was never opened: no diagnostics came for it, and it offers nothing.
  EXPECT_EQ(server.request(8, "textDocument/hover", at(kUri, 0, 0)),
            R"({"id":8,"jsonrpc":"2.0","result":null})");
}

TEST(ProtocolTest, BadMessagesGetErrorAnswersAndTheServerKeepsServing) {
  ServerProcess server;
  server.initialize();
  struct Case {
    std::string body;
    std::string answer;
  };
  // An answer repeats the id where it is a number or a string, as with 5 and "a"; it is null where
  // the body does not parse, is no object, or has an array for its id.
  const Case cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":", R"({"error":{"code":-32700,"message":"the message is )"
                                       R"(not valid JSON"},"id":null,"jsonrpc":"2.0"})"},
      {"[1,2]", R"({"error":{"code":-32600,"message":"not a request or notification"},)"
                R"("id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5})", R"({"error":{"code":-32600,"message":"not a request or )"
                                      R"(notification"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"shutdown"})",
       R"({"error":{"code":-32600,"message":"not a request or notification"},"id":null,)"
       R"("jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":"a","method":"workspace/symbol"})",
       R"({"error":{"code":-32601,"message":"unknown method 'workspace/symbol'"},"id":"a",)"
       R"("jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"textDocument/hover","params":{"position":1}})",
       R"({"error":{"code":-32602,"message":"the request names no textDocument.uri"},"id":6,)"
       R"("jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The body is framed as raw text because send takes a JSON value, which could not carry the
    // truncated first case.
    server.write(frameMessage(c.body));
    EXPECT_EQ(server.receive(), c.answer);
  }
  server.notify("textDocument/didOpen", didOpen(kUri, "let"));
  // request returns whatever message comes next, so the diagnostics have to be read here or they
  // would pass for the hover's answer.
  server.receive();  // its diagnostics
  EXPECT_EQ(server.request(9, "textDocument/hover", {{"textDocument", {{"uri", kUri}}}}),
            R"({"error":{"code":-32602,"message":"the request has no valid position"},"id":9,)"
            R"("jsonrpc":"2.0"})");
  // Unknown notifications, replies and framing errors are answered with nothing at all.
  server.notify("$/setTrace", {{"value", "off"}});
  // A body with an id and a result but no method counts as a reply, unlike the bare id 5 above,
  // which gets an error.
  server.write(frameMessage(R"({"jsonrpc":"2.0","id":99,"result":null})"));
  // One header block lacks a length and the other has one that is no number. That the next answer
  // belongs to id 10 shows that reading resumes behind both.
  server.write("Content-Type: none\r\n\r\nContent-Length: x\r\n\r\n");
  EXPECT_EQ(server.request(10, "shutdown", nullptr), R"({"id":10,"jsonrpc":"2.0","result":null})");
}

TEST(ProtocolTest, AMessageSplitAcrossReadsAndTwoInOneReadAreBothServed) {
  ServerProcess server;
  server.initialize();
  std::string first = frameMessage(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})");
  std::string second = frameMessage(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})");
  // Ten bytes end inside the header, so the server must keep the piece until the rest arrives.
  server.write(first.substr(0, 10));
  ::usleep(20000);  // lets the server read the first piece alone
  server.write(first.substr(10) + second);
  EXPECT_EQ(server.receive(), R"({"id":2,"jsonrpc":"2.0","result":null})");
  // The refusal shows that the second message was kept while the first was handled, and handled
  // after it.
  EXPECT_EQ(server.receive(), R"({"error":{"code":-32600,"message":"the server is shut down"},)"
                              R"("id":3,"jsonrpc":"2.0"})");
}

// Runs the server with one argument and no input, without a shell between; returns its
// standard output and exit status.
std::pair<std::string, int> runWith(const char* argument) {
  int output[2];
  if (::pipe(output) != 0) return {"", -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child carries out these actions in the order they were added, so the pipe must be copied
  // to standard output before both of its original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addclose(&actions, output[1]);
  char* argv[] = {const_cast<char*>(QUERY_LSP_PATH), const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno; anything but 0 skips both the
  // reading and the waiting below.
  int spawned = posix_spawn(&pid, QUERY_LSP_PATH, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::string text;
  char buffer[256];
  // The read returns 0 only once every write end is closed, which is why the parent gives up its
  // own before this loop.
  for (ssize_t got; spawned == 0 && (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  ::close(output[0]);
  int status = 0;
  // Waiting comes after the output is drained, since a child blocked on a full pipe would never
  // exit. The status -1 covers a failed spawn, a failed wait and death by a signal.
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return {text, -1};
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ProtocolTest, TheCommandLineTakesOnlyTheStdioFlagBesidesHelpAndVersion) {
  EXPECT_EQ(runWith("--version"), std::make_pair(std::string("query-lsp 0.1.0\n"), 0));
  EXPECT_EQ(runWith("--stdio"), std::make_pair(std::string(), 1));  // input ended, no exit
  EXPECT_EQ(runWith("--bogus"), std::make_pair(std::string(), 2));
}

}  // namespace
}  // namespace tavro::query::lsp::test
