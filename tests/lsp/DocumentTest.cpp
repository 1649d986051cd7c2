// The services over one query file, through the executable: diagnostics, completion, hover,
// definition, symbols and match counts, each with the exact message a client receives.

#include <gtest/gtest.h>

#include <string>

#include "ServerProcess.h"

namespace tavro::query::lsp::test {
namespace {

using json = nlohmann::json;

// Beside examples/loops.ir, which the first line names relative to the file's folder.
const std::string kUri = "file://" SOURCE_DIR "/examples/session.tq";

// Every kind of problem, one to a command. Line 6 has a two-byte character before the error
// and line 9 continues an open call onto the next, so their columns test the mapping.
const char kSession[] =
    "# ir: loops.ir\n"                        // 0
    "let leaf isLeaf()\n"                     // 1
    "let name hasName(\"mem.load\")\n"        // 2
    "match hasChild(leaf)\n"                  // 3
    "m hasNam(\"x\")\n"                       // 4
    "frobnicate now\n"                        // 5
    "m anyOf(hasName(\"\xC3\xA9\"), nope)\n"  // 6
    "m later\n"                               // 7
    "let later isLeaf()\n"                    // 8
    "m anyOf(name,\n"                         // 9
    "  regionCount(\"two\"))\n"               // 10
    "let 9 isLeaf()\n"                        // 11
    "m hasDescendant(name)\n";                // 12

// One server for the suite, the session open in it: the tests only read it (those that open a
// file of their own use another name), and each server started costs a second under valgrind.
class DocumentTest : public ::testing::Test {
 protected:
  // gtest calls this once, before it constructs the fixture of the first test. The order matters:
  // the server is initialized before any document is opened, and the diagnostics that follow the
  // didOpen are read before a test sends a request.
  static void SetUpTestSuite() {
    running = new ServerProcess;
    running->initialize();
    running->notify("textDocument/didOpen", didOpen(kUri, kSession));
    // The server sends these unasked, so they are taken off the stream here. Left unread, they
    // would come back as the answer to whichever test's request came first. They are kept for the
    // one test that compares them, which may then run at any position in the suite.
    sessionDiagnostics = new std::string(running->receive());
  }
  // Runs after the suite's last test. The pointers keep their old values, which is harmless
  // because SetUpTestSuite assigns both again before any further test uses them.
  static void TearDownTestSuite() {
    delete running;
    delete sessionDiagnostics;
  }

  // Static because gtest constructs a new fixture object for each test, while the process and its
  // open session have to outlive them all. The suite owns both objects through these plain
  // pointers.
  static ServerProcess* running;
  static std::string* sessionDiagnostics;
  // Bound while the fixture object is constructed, which is after SetUpTestSuite, so the pointer
  // is already set. Every test thus talks to the same process, and has to read all the answers it
  // causes, or the next test receives them.
  ServerProcess& server = *running;
  const std::string& diagnostics = *sessionDiagnostics;
};

ServerProcess* DocumentTest::running = nullptr;
std::string* DocumentTest::sessionDiagnostics = nullptr;

TEST_F(DocumentTest, EveryCommandIsCheckedAndEachErrorHasItsExactRange) {
  EXPECT_EQ(
      diagnostics,
      R"j({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":)j"
      R"j([{"code":"MatcherNotFound","message":"Matcher not found: hasNam\nnote: did you mean)j"
      R"j( 'hasName'?","range":{"end":{"ch)j"
      R"j(aracter":8,"line":4},"start":{"character":2,"line":4}},"severity":1,"source":"query-)j"
      R"j(lsp"},{"code":"UnknownCommand","message":"unknown command 'frobnicate'; the commands)j"
      R"j( are match (or m), let, set, source, load, unload, reload, files, help and quit (or )j"
      R"j(exit)","range":{"end":{"character":10,")j"
      R"j(line":5},"start":{"character":0,"line":5}},"severity":1,"source":"query-lsp"},{"code)j"
      R"j(":"ValueNotFound","message":"Value not found: nope","range":{"end":{"character":26,")j"
      R"j(line":6},"start":{"character":22,"line":6}},"severity":1,"source":"query-lsp"},{"cod)j"
      R"j(e":"UseBeforeLet","message":"'later' is used before the let that defines it, on line)j"
      R"j( 9","range":{"end":{"character":7,"line":7},"start":{"character":2,"line":7}},"sever)j"
      R"j(ity":1,"source":"query-lsp"},{"code":"WrongArgumentType","message":"Incorrect type f)j"
      R"j(or arg 1. (Expected = Signed) != (Actual = String)","range":{"end":{"character":19,")j"
      R"j(line":10},"start":{"character":14,"line":10}},"severity":1,"source":"query-lsp"},{"c)j"
      R"j(ode":"BadName","message":"'9' cannot be used in an expression: a name is letters and)j"
      R"j( digits, starting with a letter, and not true or false","range":{"end":{"character":)j"
      R"j(5,"line":11},"start":{"character":4,"line":11}},"severity":1,"source":"query-lsp"}],)j"
      R"j("uri":")j" +
          kUri + R"j(","version":1}})j");
}

TEST_F(DocumentTest, CompletionOffersWhatFitsTheCursorWithSignaturesAndDescriptions) {
  const std::string uri = "file:///tmp/completion.tq";
  server.notify("textDocument/didOpen", didOpen(uri,
                                                "let leaf isLeaf()\n"
                                                "let label \"x\"\n"
                                                "m hasChild(le\n"
                                                "m hasName(l\n"
                                                "m regionCount(\n"
                                                "m isLeaf().\n"
                                                "le\n"));
  // The diagnostics of this file are read and dropped, so that the first completion request gets
  // its own answer.
  server.receive();
  struct Case {
    // Both count from 0, and the column lies behind the last typed character: {2, 13} is the end
    // of `m hasChild(le`.
    unsigned line, character;
    // The complete response, id included, which ties each case to its place in the table.
    std::string items;
  };
  const Case cases[] = {
      {2, 13,
       R"j({"id":11,"jsonrpc":"2.0","result":[{"detail":"Matcher","documentation":"Defined on l)j"
       R"j(ine 1.","filterText":"leaf","kind":6,"label":"leaf","textEdit":{"newText":"leaf","ra)j"
       R"j(nge":{"end":{"character":13,"line":2},"start":{"character":11,"line":2}}}}]})j"},  // a
                                                                                              // matcher
                                                                                              // argument:
                                                                                              // named
                                                                                              // matchers,
                                                                                              // not
                                                                                              // the
                                                                                              // string
      {3, 11,
       R"j({"id":12,"jsonrpc":"2.0","result":[{"detail":"String","documentation":"Defined on li)j"
       R"j(ne 2.","filterText":"label","kind":6,"label":"label","textEdit":{"newText":"label",")j"
       R"j(range":{"end":{"character":11,"line":3},"start":{"character":10,"line":3}}}}]})j"},  // a string argument: the string, no matcher
      {4, 14, R"j({"id":13,"jsonrpc":"2.0","result":[]})j"},  // a number argument: neither
      {5, 11,
       R"j({"id":14,"jsonrpc":"2.0","result":[{"detail":"extract(String)","documentation":"Bind)j"
       R"j(s the name to the matcher, so that each match shows it.","filterText":"extract","kin)j"
       R"j(d":2,"label":"extract","textEdit":{"newText":"extract(\"","range":{"end":{"character)j"
       R"j(":11,"line":5},"start":{"character":11,"line":5}}}}]})j"},  // behind a call's period
      {6, 2,
       R"j({"id":15,"jsonrpc":"2.0","result":[{"kind":14,"label":"let","textEdit":{"newText":"l)j"
       R"j(et","range":{"end":{"character":2,"line":6},"start":{"character":0,"line":6}}}}]})j"},  // a command word
      {6, 99,
       R"j({"id":16,"jsonrpc":"2.0","result":[{"kind":14,"label":"let","textEdit":{"newText":"l)j"
       R"j(et","range":{"end":{"character":2,"line":6},"start":{"character":0,"line":6}}}}]})j"},  // past the end of the line: at its end
      {40, 0, R"j({"id":17,"jsonrpc":"2.0","result":[]})j"},  // past the end of the file
  };
  // Incremented before use, so the seven cases are sent as 11 to 17, the ids written in their
  // expected answers. A case inserted in the middle shifts the ids of all those behind it.
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(server.request(++id, "textDocument/completion", at(uri, c.line, c.character)),
              c.items);
  }
  // A matcher's name half typed, in the session.
  EXPECT_EQ(
      server.request(2, "textDocument/completion", at(kUri, 4, 8)),
      R"j({"id":2,"jsonrpc":"2.0","result":[{"detail":"hasName(String)","documentation":"The o)j"
      R"j(peration's name is exactly the string.\n\nExample: hasName(\"arith.add\")","filterTe)j"
      R"j(xt":"hasName","kind":3,"label":"hasName","textEdit":{"newText":"hasName(\"","range":)j"
      R"j({"end":{"character":8,"line":4},"start":{"character":2,"line":4}}}},{"detail":"hasNa)j"
      R"j(meMatching(String)","documentation":"The operation's name contains a match of the pat)j"
      R"j(tern (^...$ for the whole name).\n\nExample: hasNameMatching(\"^arith[.]\")","filt)j"
      R"j(erText":"hasNameMatching","kind":3,"label":"hasNameMatching","textEdit":{"newText":")j"
      R"j(hasNameMatching(\"","range":{"end":{"character":8,"line":4},"start":{"character":2,")j"
      R"j(line":4}}}}]})j");
}

// The range in each answer is the whole word under the cursor, wherever in it the cursor stands:
// column 8 lies inside `hasChild`, which is 6 to 14.
TEST_F(DocumentTest, HoverShowsAMatchersSignatureAndDescriptionAndANamedValuesLet) {
  EXPECT_EQ(
      server.request(2, "textDocument/hover", at(kUri, 3, 8)),
      R"j({"id":2,"jsonrpc":"2.0","result":{"contents":{"kind":"markdown","value":"```\nhasChild)j"
      R"j((Matcher)\n```\nAn operation directly in one of the operation's blocks matches; binds )j"
      R"j(every such.\n\nExample: hasChild(hasName(\"func.ret\"))"},"range":{"end":{"character":)j"
      R"j(14,"line":3},"start":{"character":6,"line":3}}}})j");
  EXPECT_EQ(
      server.request(3, "textDocument/hover", at(kUri, 3, 16)),
      R"j({"id":3,"jsonrpc":"2.0","result":{"contents":{"kind":"markdown","value":"**leaf**: M)j"
      R"j(atcher, defined on line 2\n```\nlet leaf isLeaf()\n```"},"range":{"end":{"character")j"
      R"j(:19,"line":3},"start":{"character":15,"line":3}}}})j");
  // The name inside its own let gets the same kind of hover as a use of it.
  EXPECT_EQ(
      server.request(4, "textDocument/hover", at(kUri, 2, 5)),
      R"j({"id":4,"jsonrpc":"2.0","result":{"contents":{"kind":"markdown","value":"**name**: M)j"
      R"j(atcher, defined on line 3\n```\nlet name hasName(\"mem.load\")\n```"},"range":{"end")j"
      R"j(:{"character":8,"line":2},"start":{"character":4,"line":2}}}})j");
  // A comment line has nothing to describe, and the answer is a null result, not an error.
  EXPECT_EQ(server.request(5, "textDocument/hover", at(kUri, 0, 2)),
            R"j({"id":5,"jsonrpc":"2.0","result":null})j");
  // A let's name inside a string or a comment is no reference to it.
  const std::string uri = "file:///tmp/hover.tq";
  server.notify("textDocument/didOpen",
                didOpen(uri, "let leaf isLeaf()\nm hasName(\"leaf\") # leaf"));
  server.receive();
  EXPECT_EQ(server.request(6, "textDocument/hover", at(uri, 1, 12)),
            R"j({"id":6,"jsonrpc":"2.0","result":null})j");
  EXPECT_EQ(server.request(7, "textDocument/hover", at(uri, 1, 21)),
            R"j({"id":7,"jsonrpc":"2.0","result":null})j");
}

// The target is the name within the let, columns 4 to 8, not the whole command.
TEST_F(DocumentTest, DefinitionLeadsToTheLetAndSymbolsListTheLets) {
  EXPECT_EQ(
      server.request(2, "textDocument/definition", at(kUri, 12, 17)),
      R"j({"id":2,"jsonrpc":"2.0","result":{"range":{"end":{"character":8,"line":2},"start":{")j"
      R"j(character":4,"line":2}},"uri":")j" +
          kUri + R"j("}})j");
  // Column 3 is inside `hasDescendant`, a matcher that no let in the file defines, so there is
  // nowhere to lead.
  EXPECT_EQ(server.request(3, "textDocument/definition", at(kUri, 12, 3)),
            R"j({"id":3,"jsonrpc":"2.0","result":null})j");
  // `range` spans the whole let command and `selectionRange` its name alone. `later` is listed
  // although it is used too early, since its let is sound; `let 9` is absent because its name was
  // rejected.
  EXPECT_EQ(
      server.request(4, "textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}),
      R"j({"id":4,"jsonrpc":"2.0","result":[{"detail":"Matcher","kind":13,"name":"leaf","range)j"
      R"j(":{"end":{"character":17,"line":1},"start":{"character":0,"line":1}},"selectionRange)j"
      R"j(":{"end":{"character":8,"line":1},"start":{"character":4,"line":1}}},{"detail":"Matc)j"
      R"j(her","kind":13,"name":"name","range":{"end":{"character":28,"line":2},"start":{"char)j"
      R"j(acter":0,"line":2}},"selectionRange":{"end":{"character":8,"line":2},"start":{"chara)j"
      R"j(cter":4,"line":2}}},{"detail":"Matcher","kind":13,"name":"later","range":{"end":{"ch)j"
      R"j(aracter":18,"line":8},"start":{"character":0,"line":8}},"selectionRange":{"end":{"ch)j"
      R"j(aracter":9,"line":8},"start":{"character":4,"line":8}}}]})j");
}

TEST_F(DocumentTest, CodeLensesCountTheMatchesOfEachMatchThatParsed) {
  // A lens covers only the command word, 5 columns for `match` and 1 for `m`. Its command carries
  // the file's URI and the line, counted from 0.
  EXPECT_EQ(
      server.request(2, "textDocument/codeLens", {{"textDocument", {{"uri", kUri}}}}),
      R"j({"id":2,"jsonrpc":"2.0","result":[{"command":{"arguments":[")j" + kUri +
          R"j(",3],"command":"query-lsp.matches","title":"5 matches"},"range":{"end":{"charact)j"
          R"j(er":5,"line":3},"start":{"character":0,"line":3}}},{"command":{"arguments":[")j" +
          kUri +
          R"j(",12],"command":"query-lsp.matches","title":"6 matches"},"range":{"end":{"charac)j"
          R"j(ter":1,"line":12},"start":{"character":0,"line":12}}}]})j");
}

// The dataflow matchers over the sample with values: counted, and described on hover, from the
// same records as every matcher.
TEST_F(DocumentTest, DataflowQueriesAreCountedAndDescribed) {
  // The URI lies in the examples folder because the `# ir:` line names its file relative to it;
  // the query text itself is what didOpen sends.
  const std::string uri = "file://" SOURCE_DIR "/examples/dataflow.tq";
  server.notify("textDocument/didOpen", didOpen(uri,
                                                "# ir: dataflow.ir\n"
                                                "m dependsOn(hasName(\"mem.load\"), 8)\n"
                                                "m hasNoUses()\n"));
  server.receive();
  // A count of one is worded `1 match`, without the plural.
  EXPECT_EQ(
      server.request(2, "textDocument/codeLens", {{"textDocument", {{"uri", uri}}}}),
      R"j({"id":2,"jsonrpc":"2.0","result":[{"command":{"arguments":[")j" + uri +
          R"j(",1],"command":"query-lsp.matches","title":"3 matches"},"range":{"end":{"charact)j"
          R"j(er":1,"line":1},"start":{"character":0,"line":1}}},{"command":{"arguments":[")j" +
          uri +
          R"j(",2],"command":"query-lsp.matches","title":"1 match"},"range":{"end":{"characte)j"
          R"j(r":1,"line":2},"start":{"character":0,"line":2}}}]})j");
  EXPECT_EQ(
      server.request(3, "textDocument/hover", at(uri, 1, 4)),
      R"j({"id":3,"jsonrpc":"2.0","result":{"contents":{"kind":"markdown","value":"```\ndepend)j"
      R"j(sOn(Matcher, Signed)\n```\nAn operation that matches is reached in at most N steps )j"
      R"j((1 to 64) back from the values the operation uses to what defines them, and from bloc)j"
      R"j(k arguments to what branches pass them; binds the nearest.\n\nExample: dependsOn(has)j"
      R"j(Name(\"mem.load\"), 8)"},"range":{"end":{"character":11,"line":1},"start":{"characte)j"
      R"j(r":2,"line":1}}}})j");
}

}  // namespace
}  // namespace tavro::query::lsp::test
