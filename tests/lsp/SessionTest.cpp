// A session's course in one process, with every message of a scenario fed at once: what a
// waiting change does to a running request, and documents as they change, close or grow too
// large.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "MessagePump.h"
#include "Server.h"
#include "ServerProcess.h"

namespace tavro::query::lsp {
namespace {

using json = nlohmann::json;

// Joins a server and a message pump without pipes or a child process. What the server sends is
// gathered in sent_, and each call of run or handle takes away what has gathered, so a test sees
// only the messages its own call caused.
class Session {
 public:
  // While it works on a request, the server asks the pump through this callback whether a message
  // still waiting makes the work pointless. The callback holds this, so a Session must stay where
  // it was built.
  Session() {
    server_.setInterruption(
        [this](const std::string& uri, const json& id) { return pump_.interruption(uri, id); });
  }

  // Feeds all `messages` before the server handles any, then lets it handle them all, and
  // returns what it sent.
  std::vector<std::string> run(const std::vector<json>& messages) {
    // The whole scenario is joined into one block of bytes and fed in a single call. Later
    // messages are therefore already waiting when the first is handled, which makes interruptions
    // and skipped versions come out the same on every run, without timing.
    std::string bytes;
    for (json message : messages) {
      message["jsonrpc"] = "2.0";
      bytes += frameMessage(message.dump());
    }
    pump_.feed(bytes);
    // handleNext returns false once nothing is left to handle; the work is done in the condition,
    // so the body is empty.
    while (pump_.handleNext()) {
    }
    // Moving the vector out leaves it empty for the next call.
    return std::move(sent_);
  }

  // Hands `message` to the server as it stands, as the pump would after parsing it: spares a
  // large message the framing and parsing that other tests cover.
  std::vector<std::string> handle(json message) {
    message["jsonrpc"] = "2.0";
    server_.handle(message);
    return std::move(sent_);
  }

 private:
  // The order of these members matters: the server's callback appends to sent_, and the pump keeps
  // to the server it is given, so each is built after what it uses and destroyed before it.
  std::vector<std::string> sent_;
  Server server_{[this](const std::string& body) { sent_.push_back(body); },
                 [](const std::string&) {}};
  MessagePump pump_{server_};
};

// Without options the server gets an empty object, so no IR file is set for the session and only a
// document's own first line can name one.
json initialize(const json& options = json::object()) {
  return {{"id", 1}, {"method", "initialize"}, {"params", {{"initializationOptions", options}}}};
}

json open(const std::string& uri, const std::string& text) {
  return {{"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}}}};
}

// The single change has no range, so its text replaces the whole document. The extra pair of
// braces around it matters: it makes contentChanges an array holding one object, where one pair
// fewer would make it the object itself.
json change(const std::string& uri, int version, const std::string& text) {
  return {{"method", "textDocument/didChange"},
          {"params",
           {{"textDocument", {{"uri", uri}, {"version", version}}},
            {"contentChanges", {{{"text", text}}}}}}};
}

json codeLens(int id, const std::string& uri) {
  return {{"id", id},
          {"method", "textDocument/codeLens"},
          {"params", {{"textDocument", {{"uri", uri}}}}}};
}

const std::string kUri = "file:///q.tq";
const std::string kLoops = SOURCE_DIR "/examples/loops.ir";

TEST(SessionTest, AWaitingChangeOrCancellationStopsTheCountingOfMatches) {
  Session session;
  std::vector<std::string> sent =
      session.run({initialize({{"irFile", kLoops}}),
                   open(kUri, "m isLeaf()"),
                   codeLens(2, kUri),
                   change(kUri, 2, "m hasName(\"func.ret\")"),
                   codeLens(3, kUri),
                   codeLens(4, kUri),
                   {{"method", "$/cancelRequest"}, {"params", {{"id", 4}}}},
                   codeLens(5, kUri)});
  // Eight messages give seven: the answer to initialize, diagnostics for version 1, the error for
  // request 2, diagnostics for version 2, and one answer each for requests 3, 4 and 5. The
  // cancellation itself is not answered.
  ASSERT_EQ(sent.size(), 7u);
  // The change to version 2 was already waiting when request 2 was handled, so its count would
  // have been for outdated text. The error tells the client that the content was modified.
  EXPECT_EQ(sent[2],
            R"({"error":{"code":-32801,"message":"the document changed while its matches were )"
            R"(counted"},"id":2,"jsonrpc":"2.0"})");
  // Request 3 comes behind the change and counts the new query. The lens covers just the command
  // word, characters 0 to 1, and carries the document's URI and line as arguments for the command
  // that lists the matches.
  EXPECT_EQ(sent[4],
            R"({"id":3,"jsonrpc":"2.0","result":[{"command":{"arguments":["file:///q.tq",0],)"
            R"("command":"query-lsp.matches","title":)"
            R"("4 matches"},"range":{"end":{"character":1,"line":0},"start":)"
            R"({"character":0,"line":0}}}]})");
  EXPECT_EQ(sent[5], R"({"error":{"code":-32800,"message":"cancelled"},"id":4,"jsonrpc":"2.0"})");
  // The cancellation waited while request 3 ran as well, yet only the id it names is stopped;
  // request 5 is counted in full.
  EXPECT_EQ(sent[6],
            R"({"id":5,"jsonrpc":"2.0","result":[{"command":{"arguments":["file:///q.tq",0],)"
            R"("command":"query-lsp.matches","title":)"
            R"("4 matches"},"range":{"end":{"character":1,"line":0},"start":)"
            R"({"character":0,"line":0}}}]})");
}

TEST(SessionTest, DiagnosticsFollowTheLastVersionOfEachPauseAndClosingClearsThem) {
  Session session;
  std::vector<std::string> sent = session.run({initialize(), open(kUri, "m nosuch()")});
  ASSERT_EQ(sent.size(), 2u);
  // Ranges count from 0 and exclude their end: the six letters of nosuch begin behind "m " and
  // take characters 2 to 8.
  EXPECT_EQ(sent[1], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                     R"({"diagnostics":[{"code":"MatcherNotFound","message":"Matcher not found: )"
                     R"(nosuch","range":{"end":{"character":8,"line":0},"start":{"character":2,)"
                     R"("line":0}},"severity":1,"source":"query-lsp"}],"uri":"file:///q.tq",)"
                     R"("version":1}})");
  // Changes that arrive together are typed faster than they are analysed: the one a request
  // asks about is analysed for it, and then only the last.
  sent =
      session.run({change(kUri, 2, "m isLeaf()"), change(kUri, 3, "m nosuch2()"), codeLens(2, kUri),
                   change(kUri, 4, "m nosuch4()"), change(kUri, 5, "m nosuch5()")});
  // Four changes yield two reports. Version 2 is overtaken by 3, which the request needs analysed,
  // and version 4 is overtaken by 5.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                     R"({"diagnostics":[{"code":"MatcherNotFound","message":"Matcher not found: )"
                     R"(nosuch2","range":{"end":{"character":9,"line":0},"start":{"character":2,)"
                     R"("line":0}},"severity":1,"source":"query-lsp"}],"uri":"file:///q.tq",)"
                     R"("version":3}})");
  // A query that does not parse has no lens, and the request succeeds with an empty list.
  EXPECT_EQ(sent[1], R"({"id":2,"jsonrpc":"2.0","result":[]})");
  EXPECT_EQ(sent[2], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                     R"({"diagnostics":[{"code":"MatcherNotFound","message":"Matcher not found: )"
                     R"(nosuch5","range":{"end":{"character":9,"line":0},"start":{"character":2,)"
                     R"("line":0}},"severity":1,"source":"query-lsp"}],"uri":"file:///q.tq",)"
                     R"("version":5}})");
  sent = session.run(
      {change(kUri, 6, "m isLeaf()"),
       {{"method", "textDocument/didClose"}, {"params", {{"textDocument", {{"uri", kUri}}}}}}});
  // The close overtakes version 6, which is never reported. The one message sent has an empty list
  // and no version, since the document is no longer open.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                     R"({"diagnostics":[],"uri":"file:///q.tq"}})");
}

TEST(SessionTest, AnIRFileThatCannotBeReadIsAnErrorOnTheFirstLine) {
  Session session;
  std::vector<std::string> sent =
      session.run({initialize(), open("file:///no/such/dir/q.tq", "# ir: loops.ir\nm isLeaf()"),
                   codeLens(2, "file:///no/such/dir/q.tq")});
  ASSERT_EQ(sent.size(), 3u);
  // The relative path is resolved against the folder of the query file, not the directory the test
  // runs in. The range covers the whole directive, the 14 characters of "# ir: loops.ir".
  EXPECT_EQ(sent[1], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                     R"({"diagnostics":[{"code":"IRFile","message":"cannot read IR file )"
                     R"('/no/such/dir/loops.ir': no such file","range":{"end":{"character":14,)"
                     R"("line":0},"start":{"character":0,"line":0}},"severity":1,"source":)"
                     R"("query-lsp"}],"uri":"file:///no/such/dir/q.tq","version":1}})");
  // The unreadable file has been reported as a diagnostic already, so the lens request gets an
  // empty list and not a second error.
  EXPECT_EQ(sent[2], R"({"id":2,"jsonrpc":"2.0","result":[]})");
  // The root folder exists but is no regular file, which gives a different message from a missing
  // one.
  sent = session.run({open("file:///q.tq", "# ir: /\nm isLeaf()")});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                     R"({"diagnostics":[{"code":"IRFile","message":"cannot read IR file '/': not )"
                     R"(a regular file","range":{"end":{"character":7,"line":0},"start":)"
                     R"({"character":0,"line":0}},"severity":1,"source":"query-lsp"}],"uri":)"
                     R"("file:///q.tq","version":1}})");
}

TEST(SessionTest, AnIRFileRewrittenToTheSameSizeAndTimeIsCountedAfresh) {
  // mkdtemp writes the folder's final name over the six X characters, so this must be a writable
  // array and not a pointer to a literal.
  char folder[] = "/tmp/lsp-rewrite-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  const std::string path = std::string(folder) + "/f.ir";
  // The first entry is the access time and the second the modification time; both are set to the
  // same fixed second after each write.
  const timespec kept[2] = {{1000000000, 0}, {1000000000, 0}};
  // The temporary stream is closed at the end of its statement, so the text is on file before the
  // times are set; a later flush would change them again. A failed ASSERT here leaves only the
  // lambda, not the test.
  auto write = [&](const char* text) {
    std::ofstream(path) << text;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), kept, 0), 0);
  };
  write("module {\n  x.a\n  x.a\n}\n");
  Session session;
  auto lens = [](const char* title) {
    return R"({"id":2,"jsonrpc":"2.0","result":[{"command":{"arguments":["file:///q.tq",1],)"
           R"("command":"query-lsp.matches","title":")" +
           std::string(title) +
           R"("},"range":{"end":{"character":1,"line":1},"start":{"character":0,"line":1}}}]})";
  };
  std::vector<std::string> sent = session.run(
      {initialize(), open(kUri, "# ir: " + path + "\nm hasName(\"x.a\")"), codeLens(2, kUri)});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], lens("2 matches"));
  // Only one letter differs, so the length and the times equal those of the first text, while the
  // count of x.a drops from two to one. A cache that compared just size and time would still
  // answer "2 matches".
  write("module {\n  x.b\n  x.a\n}\n");
  // No change to the document is sent, so it is the request alone that must notice the new
  // content.
  sent = session.run({codeLens(2, kUri)});
  ::unlink(path.c_str());
  ::rmdir(folder);
  // The folder is removed before this check, since a failing ASSERT returns at once and would
  // leave it behind.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], lens("1 match"));
}

TEST(SessionTest, ADocumentOverTheSizeLimitIsReportedAndOffersNothingElse) {
  Session session;
  session.run({initialize()});
  // The document is a single byte over the limit: 4194304 is 4 MiB, and the text has 4194305
  // characters. handle gives it to the server directly and returns the diagnostics that opening it
  // causes.
  std::vector<std::string> sent =
      session.handle(open(kUri, std::string(kMaxDocumentBytes + 1, '(')));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                     R"({"diagnostics":[{"code":"DocumentTooLarge","message":"the file is )"
                     R"(4194305 bytes, larger than the limit of 4194304; it is not analysed",)"
                     R"("range":{"end":{"character":0,"line":0},"start":{"character":0,"line":0}},)"
                     R"("severity":1,"source":"query-lsp"}],"uri":"file:///q.tq","version":1}})");
  // The request goes through the pump as usual. The document is still known, so its completion is
  // an empty list and not an error.
  sent = session.run(
      {{{"id", 2},
        {"method", "textDocument/completion"},
        {"params",
         {{"textDocument", {{"uri", kUri}}}, {"position", {{"line", 0}, {"character", 5}}}}}}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"id":2,"jsonrpc":"2.0","result":[]})");
}

TEST(SessionTest, ADocumentOpenedBeyondTheLimitIsRefusedUntilAnotherCloses) {
  Session session;
  std::vector<json> opens = {initialize()};
  // The bound is included, so this opens one document more than allowed: with a limit of 256, the
  // names run from 0 to 256, and the last is the one refused.
  for (size_t i = 0; i <= kMaxOpenDocuments; ++i)
    opens.push_back(open("file:///" + std::to_string(i) + ".tq", "m isLeaf()"));
  std::vector<std::string> sent = session.run(opens);
  // One answer to initialize and one report for each of the limit plus one documents, the refused
  // one included.
  ASSERT_EQ(sent.size(), kMaxOpenDocuments + 2);
  EXPECT_EQ(sent.back(), R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                         R"({"diagnostics":[{"code":"TooManyDocuments","message":"more than 256 )"
                         R"(query files are open; close one and open this again","range":{"end":)"
                         R"({"character":0,"line":0},"start":{"character":0,"line":0}},)"
                         R"("severity":1,"source":"query-lsp"}],"uri":"file:///256.tq"}})");
  // Closing document 0 frees one place, so the same URI that was refused can be opened now. The
  // first message clears the closed document's diagnostics.
  sent = session.run({{{"method", "textDocument/didClose"},
                       {"params", {{"textDocument", {{"uri", "file:///0.tq"}}}}}},
                      open("file:///256.tq", "m isLeaf()")});
  ASSERT_EQ(sent.size(), 2u);
  // The empty list replaces the refusal, and the version, which the refusal lacked, shows that the
  // document is now held.
  EXPECT_EQ(sent[1], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                     R"({"diagnostics":[],"uri":"file:///256.tq","version":1}})");
}

TEST(SessionTest, TheLetsOfASourcedFileDefineNamesBelowTheSourceCommand) {
  char folder[] = "/tmp/lsp-source-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  const std::string dir = folder;
  // The second let of this library is broken. The diagnostics expected below do not mention it: an
  // error inside a sourced file is not reported in the document that sources it.
  std::ofstream(dir + "/lib.tq") << "let leaf isLeaf()\nlet broken nosuch()\n";
  // The file sources itself, so reading it goes on until the nesting bound stops it.
  std::ofstream(dir + "/self.tq") << "source self.tq\n";
  const std::string uri = "file://" + dir + "/q.tq";
  Session session;
  std::vector<std::string> sent = session.run(
      {initialize(),
       open(uri, "m leaf\nsource lib.tq\nm hasChild(leaf)\nsource missing.tq\nsource " + dir +
                     "/self.tq\n"),
       {{"id", 2},
        {"method", "textDocument/hover"},
        {"params",
         {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 2}, {"character", 12}}}}}}});
  for (const char* file : {"/lib.tq", "/self.tq"}) ::unlink((dir + file).c_str());
  ::rmdir(folder);
  ASSERT_EQ(sent.size(), 3u);
  // The end at character 37 does not depend on the random part of the folder's name: 7 characters
  // for "source ", 22 for the folder and 8 for "/self.tq". The error stands on the document's own
  // source command, however deep the bound was met.
  EXPECT_EQ(sent[1],
            R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
            R"({"diagnostics":[{"code":"ValueNotFound","message":"Value not found: leaf","range":)"
            R"({"end":{"character":6,"line":0},"start":{"character":2,"line":0}},"severity":1,)"
            R"("source":"query-lsp"},{"code":"SourceFile","message":"cannot read 'missing.tq': )"
            R"(no such file","range":{"end":{"character":17,"line":3},"start":{"character":7,)"
            R"("line":3}},"severity":1,"source":"query-lsp"},{"code":"SourceFile","message":)"
            R"("'source' nests more than 16 files deep","range":{"end":{"character":37,"line":4},)"
            R"("start":{"character":7,"line":4}},"severity":1,"source":"query-lsp"}],"uri":")" +
                uri + R"(","version":1}})");
  EXPECT_EQ(sent[2], R"({"id":2,"jsonrpc":"2.0","result":{"contents":{"kind":"markdown",)"
                     R"("value":"**leaf**: Matcher, from the file sourced on line 2\n```\n)"
                     R"(source lib.tq\n```"},"range":{"end":{"character":15,"line":2},)"
                     R"("start":{"character":11,"line":2}}}})");
}

TEST(SessionTest, LongRepliesAreCutCompletionKeepingTheValuesNearestTheCursor) {
  if (test::underValgrind()) GTEST_SKIP() << "two thousand commands take seconds under valgrind";
  std::string text;
  for (int i = 0; i < 1010; ++i)
    text += "let v" + std::to_string(i) + " isLeaf()\nm v" + std::to_string(i) + "\n";
  text += "m hasChild(";
  Session session;
  session.run({initialize({{"irFile", kLoops}}), open(kUri, text)});
  std::vector<std::string> sent = session.run(
      {{{"id", 2},
        {"method", "textDocument/completion"},
        {"params",
         {{"textDocument", {{"uri", kUri}}}, {"position", {{"line", 2020}, {"character", 11}}}}}},
       {{"id", 3},
        {"method", "textDocument/documentSymbol"},
        {"params", {{"textDocument", {{"uri", kUri}}}}}},
       codeLens(4, kUri)});
  ASSERT_EQ(sent.size(), 3u);
  json completion = json::parse(sent[0])["result"];
  EXPECT_EQ(completion["isIncomplete"], true);
  ASSERT_EQ(completion["items"].size(), kMaxCompletionItems);
  std::set<std::string> values, expected;
  size_t matchers = 0;
  for (const json& item : completion["items"]) {
    // Kind 6 is a variable in the protocol and marks a name bound by let; the other items are
    // counted as matchers.
    if (item["kind"] == 6)
      values.insert(item["label"].get<std::string>());
    else
      ++matchers;
  }
  // The values get the places the matchers leave, and the lets nearest the cursor are kept. With
  // 60 places left, these would be v950 to v1009.
  for (size_t i = 1010 - (kMaxCompletionItems - matchers); i < 1010; ++i)
    expected.insert("v" + std::to_string(i));
  // Keeps the check above from passing with a list of values alone: matchers must have kept their
  // places.
  EXPECT_GT(matchers, 10u);
  EXPECT_EQ(values, expected);
  json symbols = json::parse(sent[1])["result"];
  ASSERT_EQ(symbols.size(), kMaxDocumentSymbols);
  EXPECT_EQ(symbols.front()["name"], "v0");
  // Symbols are cut at the far end instead: they run from the top of the file, and v1000 to v1009
  // are missing.
  EXPECT_EQ(symbols.back()["name"], "v999");
  json lenses = json::parse(sent[2])["result"];
  ASSERT_EQ(lenses.size(), kMaxCodeLenses);
  EXPECT_EQ(lenses.back()["command"]["arguments"], json::array({kUri, 1999}));
}

json hover(int id, const std::string& uri, unsigned line, unsigned character) {
  return {{"id", id},
          {"method", "textDocument/hover"},
          {"params",
           {{"textDocument", {{"uri", uri}}},
            {"position", {{"line", line}, {"character", character}}}}}};
}

TEST(SessionTest, HoverIsInTheFormatTheClientPrefersAndNamesWhatALetBinds) {
  const std::string text =
      "let both allOf(hasAncestor(hasName(\"func.def\").extract(\"fn\")), "
      "hasAncestor(hasName(\"ctl.loop\").extract(\"loop\")))\n"
      "let none isLeaf()\nm both\nm hasName(\"x\")";
  for (const char* format : {"plaintext", "markdown"}) {
    SCOPED_TRACE(format);
    // The client lists its formats in order of preference, so the first entry decides. Two plain
    // strings in braces stay an array, while a brace list made up of pairs that begin with a
    // string becomes an object.
    json params = {{"capabilities",
                    {{"textDocument", {{"hover", {{"contentFormat", {format, "plaintext"}}}}}}}}};
    Session session;
    session.run({{{"id", 1}, {"method", "initialize"}, {"params", params}}, open(kUri, text)});
    // The three hovers fall on the use of both, on the name none in its own let, and on the
    // matcher hasName.
    std::vector<std::string> sent =
        session.run({hover(2, kUri, 2, 3), hover(3, kUri, 1, 5), hover(4, kUri, 3, 4)});
    ASSERT_EQ(sent.size(), 3u);
    bool plain = std::string(format) == "plaintext";
    // The quotes belong to the value, as it is spliced into the expected JSON unchanged.
    const char* kind = plain ? R"("plaintext")" : R"("markdown")";
    // The backslashes are part of this raw string: the let is written as it appears inside a JSON
    // string, where its quotes are escaped.
    const std::string let = R"(let both allOf(hasAncestor(hasName(\"func.def\").extract(\"fn\")), )"
                            R"(hasAncestor(hasName(\"ctl.loop\").extract(\"loop\"))))";
    // The names come from the extract calls in the let, in the order they stand there. The next
    // hover has no such line, because none binds nothing.
    EXPECT_EQ(sent[0],
              R"({"id":2,"jsonrpc":"2.0","result":{"contents":{"kind":)" + std::string(kind) +
                  R"(,"value":")" +
                  (plain ? "both: Matcher, defined on line 1\\n\\n" + let + "\\n\\nBinds: fn, loop"
                         : "**both**: Matcher, defined on line 1\\n```\\n" + let +
                               "\\n```\\nBinds: `fn`, `loop`") +
                  R"("},"range":{"end":{"character":6,"line":2},"start":)"
                  R"({"character":2,"line":2}}}})");
    EXPECT_EQ(sent[1], R"j({"id":3,"jsonrpc":"2.0","result":{"contents":{"kind":)j" +
                           std::string(kind) + R"j(,"value":")j" +
                           (plain ? R"j(none: Matcher, defined on line 2\n\nlet none isLeaf())j"
                                  : R"j(**none**: Matcher, defined on line 2\n```\nlet none )j"
                                    R"j(isLeaf()\n```)j") +
                           R"j("},"range":{"end":{"character":8,"line":1},"start":)j"
                           R"j({"character":4,"line":1}}}})j");
    // The text holds a closing parenthesis followed by a quote, which would end a plain raw
    // string, hence the delimiter j.
    EXPECT_EQ(sent[2],
              R"j({"id":4,"jsonrpc":"2.0","result":{"contents":{"kind":)j" + std::string(kind) +
                  R"j(,"value":")j" +
                  (plain ? R"j(hasName(String)\n\n)j" : R"j(```\nhasName(String)\n```\n)j") +
                  R"j(The operation's name is exactly the string.\n\nExample: )j"
                  R"j(hasName(\"arith.add\")"},"range":{"end":{"character":9,"line":3},)j"
                  R"j("start":{"character":2,"line":3}}}})j");
  }
}

TEST(SessionTest, TheMatchesOfAMatchAreListedAsLocationsInTheIRFile) {
  Session session;
  session.run({initialize({{"irFile", kLoops}}),
               open(kUri, "let load hasName(\"mem.load\")\nm load\nm nosuch()\nm isLeaf()")});
  auto matches = [](int id, json arguments, const char* command = "query-lsp.matches") {
    return json{{"id", id},
                {"method", "workspace/executeCommand"},
                {"params", {{"command", command}, {"arguments", std::move(arguments)}}}};
  };
  std::vector<std::string> sent = session.run(
      {matches(2, {kUri, 1}), matches(3, {kUri, 2}), matches(4, {kUri, 0}), matches(5, {kUri}),
       matches(6, {kUri, 1}, "other"), matches(7, {"file:///other.tq", 1})});
  ASSERT_EQ(sent.size(), 6u);
  const std::string loops = "file://" + kLoops;
  EXPECT_EQ(sent[0], R"({"id":2,"jsonrpc":"2.0","result":[{"range":{"end":{"character":16,)"
                     R"("line":7},"start":{"character":8,"line":7}},"uri":")" +
                         loops +
                         R"("},{"range":{"end":{"character":18,"line":23},"start":{"character":)"
                         R"(10,"line":23}},"uri":")" +
                         loops + R"("}]})");
  EXPECT_EQ(sent[1], R"({"error":{"code":-32602,"message":"line 3 holds no match that parses"},)"
                     R"("id":3,"jsonrpc":"2.0"})");
  // This line parses, but a let has no matches to list, so it gets the same error as a broken
  // match.
  EXPECT_EQ(sent[2], R"({"error":{"code":-32602,"message":"line 1 holds no match that parses"},)"
                     R"("id":4,"jsonrpc":"2.0"})");
  EXPECT_EQ(sent[3], R"({"error":{"code":-32602,"message":"query-lsp.matches takes the query )"
                     R"(file's URI and the line of a match, from 0"},"id":5,"jsonrpc":"2.0"})");
  EXPECT_EQ(sent[4], R"({"error":{"code":-32602,"message":"unknown command 'other'"},"id":6,)"
                     R"("jsonrpc":"2.0"})");
  EXPECT_EQ(sent[5], R"({"error":{"code":-32602,"message":"file:///other.tq is not open"},)"
                     R"("id":7,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace tavro::query::lsp
