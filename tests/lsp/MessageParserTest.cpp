// Reading a message body: the summary a waiting message is known by, the nesting bound, and the
// parsed value, which must be what the JSON says.

#include <gtest/gtest.h>

#include <string>

#include "MessageParser.h"

namespace tavro::query::lsp {
namespace {

using json = nlohmann::json;

std::string nested(unsigned depth) {
  return R"({"id":3,"params":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(MessageParserTest, TheSummaryHoldsOnlyTheMembersAtTheirPlaces) {
  struct Case {
    std::string body;
    ParseOutcome outcome;
    json id;
    std::string method;
    std::string uri;
    json cancelledId;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"textDocument/didChange","params":{"textDocument":)"
       R"({"uri":"file:///a.tq","version":2},"contentChanges":[{"text":"m x"}]}})",
       ParseOutcome::Parsed, 7, "textDocument/didChange", "file:///a.tq", nullptr},
      {R"({"method":"$/cancelRequest","params":{"id":"r1"}})", ParseOutcome::Parsed, nullptr,
       "$/cancelRequest", "", "r1"},
      // The same names one level off, inside arrays, or of the wrong kind count for nothing.
      {R"({"params":{"uri":"x","method":"m","textDocument":{"id":3,"x":{"uri":"y"}}},)"
       R"("x":{"id":2,"method":"no"},"id":1.5,"method":4})",
       ParseOutcome::Parsed, nullptr, "", "", nullptr},
      {R"([{"id":1,"method":"m"}])", ParseOutcome::Parsed, nullptr, "", "", nullptr},
      {R"({"id":{"a":1},"params":[{"id":2}]})", ParseOutcome::Parsed, nullptr, "", "", nullptr},
      // What was read before the nesting bound or the syntax error is known.
      {nested(kMaxJsonNesting), ParseOutcome::Parsed, 3, "", "", nullptr},
      {nested(kMaxJsonNesting + 1), ParseOutcome::TooDeep, 3, "", "", nullptr},
      {std::string(16u << 20, '['), ParseOutcome::TooDeep, nullptr, "", "", nullptr},
      {R"({"id":"q","method":"shutdown",)", ParseOutcome::NotJson, "q", "shutdown", "", nullptr},
      {R"({"id":5} trailing)", ParseOutcome::NotJson, 5, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    for (bool build : {false, true}) {
      MessageSummary summary;
      json message = "unset";
      EXPECT_EQ(parseMessage(c.body, summary, build ? &message : nullptr), c.outcome);
      EXPECT_EQ(summary.id, c.id);
      EXPECT_EQ(summary.method, c.method);
      EXPECT_EQ(summary.uri, c.uri);
      EXPECT_EQ(summary.cancelledId, c.cancelledId);
      json expected = !build                              ? json("unset")
                      : c.outcome == ParseOutcome::Parsed ? json::parse(c.body)
                                                          : json(nullptr);
      EXPECT_EQ(message, expected);
      releaseMessage(message);
      EXPECT_EQ(message, nullptr);
    }
  }
}

}  // namespace
}  // namespace tavro::query::lsp
