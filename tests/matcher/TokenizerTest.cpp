#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "ParserTestSupport.h"
#include "query/matcher/Parser.h"

namespace {

using namespace std::string_view_literals;
using parsertest::describe;
using parsertest::escaped;
using parsertest::printed;
using tavro::query::matcher::internal::Diagnostics;
using tavro::query::matcher::internal::Parser;
using tavro::query::matcher::internal::TokenKind;
using CodeTokenizer = Parser::CodeTokenizer;

std::string describe(const Parser::TokenInfo& token) {
  static const char* const kKinds[] = {"EndOfInput",  "NewLine",    "LeftParen", "RightParen",
                                       "Comma",       "Period",     "Literal",   "Identifier",
                                       "InvalidChar", "Completion", "Error"};
  std::string out = kKinds[static_cast<unsigned>(token.kind)];
  out += " [" + escaped(token.text) + "] " + describe(token.range);
  if (!token.value.isNothing()) out += " " + describe(token.value);
  return out;
}

// Reads as many tokens as `expected` has lines and describes them, one a line.
std::string readTokens(CodeTokenizer& tokenizer, const std::string& expected) {
  size_t count = 1 + static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n'));
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '\n';
    out += describe(tokenizer.consumeNextToken());
  }
  return out;
}

struct TokenCase {
  std::string_view text;
  std::optional<unsigned> completionOffset;
  std::string tokens;
  std::string diagnostics;
};

TEST(Tokenizer, SplitsTextIntoTokensWithRangesAndValues) {
  const TokenCase cases[] = {
      // Positions: columns count bytes from 1, and the end is one past the last byte.
      {"", {}, "EndOfInput [] 1:1-0:0\nEndOfInput [] 1:1-0:0", ""},
      {" \t\v\f\r", {}, "EndOfInput [] 1:6-0:0", ""},
      {"  foo", {}, "Identifier [foo] 1:3-1:6\nEndOfInput [] 1:6-0:0", ""},
      {"a\nb",
       {},
       "Identifier [a] 1:1-1:2\nNewLine [\\n] 1:2-2:1\nIdentifier [b] 2:1-2:2\n"
       "EndOfInput [] 2:2-0:0",
       ""},
      {"a\r\nb",
       {},
       "Identifier [a] 1:1-1:2\nNewLine [\\n] 1:3-2:1\nIdentifier [b] 2:1-2:2\n"
       "EndOfInput [] 2:2-0:0",
       ""},
      {"# note\nx", {}, "NewLine [\\n] 1:7-2:1\nIdentifier [x] 2:1-2:2", ""},
      {"x # note", {}, "Identifier [x] 1:1-1:2\nEndOfInput [] 1:9-0:0", ""},
      {"(),.",
       {},
       "LeftParen [(] 1:1-1:2\nRightParen [)] 1:2-1:3\nComma [,] 1:3-1:4\nPeriod [.] 1:4-1:5",
       ""},
      {"-5", {}, "InvalidChar [-] 1:1-1:2\nLiteral [5] 1:2-1:3 Signed 5", ""},
      {"a_b", {}, "Identifier [a] 1:1-1:2\nInvalidChar [_] 1:2-1:3\nIdentifier [b] 1:3-1:4", ""},
      {"\xC3\xA9\0"sv,
       {},
       "InvalidChar [\\xC3] 1:1-1:2\nInvalidChar [\\xA9] 1:2-1:3\nInvalidChar [\\x00] 1:3-1:4\n"
       "EndOfInput [] 1:4-0:0",
       ""},
      {"true false True trueish",
       {},
       "Literal [true] 1:1-1:5 Boolean true\nLiteral [false] 1:6-1:11 Boolean false\n"
       "Identifier [True] 1:12-1:16\nIdentifier [trueish] 1:17-1:24",
       ""},

      // String literals keep their escapes, and a newline inside one does not count a line.
      {"'a\nb' c",
       {},
       "Literal ['a\\nb'] 1:1-1:6 String 'a\\nb'\nIdentifier [c] 1:7-1:8\nEndOfInput [] 1:8-0:0",
       ""},
      {R"("a\"b")", {}, R"(Literal ["a\"b"] 1:1-1:7 String 'a\"b')", ""},
      {"''", {}, "Literal [''] 1:1-1:3 String ''", ""},
      {"'abc",
       {},
       "Error [] 1:1-1:5\nEndOfInput [] 1:5-0:0",
       "1:1: Error parsing string token: <'abc>"},
      {"'", {}, "Error [] 1:1-1:2", "1:1: Error parsing string token: <'>"},
      {R"(x 'ab\')",
       {},
       "Identifier [x] 1:1-1:2\nError [] 1:3-1:8",
       R"(1:3: Error parsing string token: <'ab\'>)"},
      {R"('ab\)", {}, "Error [] 1:1-1:5", R"(1:1: Error parsing string token: <'ab\>)"},
      {"'a\nb", {}, "Error [] 1:1-1:5", "1:1: Error parsing string token: <'a\nb>"},

      // Numbers: a radix prefix belongs to the literal. Too large, the digits read are an
      // invalid token; unreadable, the run of letters and digits is; reading goes on behind.
      {"4294967295", {}, "Literal [4294967295] 1:1-1:11 Signed 4294967295", ""},
      {"4294967296 x", {}, "InvalidChar [4294967296] 1:1-1:11\nIdentifier [x] 1:12-1:13", ""},
      {"0x100000000)", {}, "InvalidChar [0x100000000] 1:1-1:12\nRightParen [)] 1:12-1:13", ""},
      {"4294967296ab", {}, "InvalidChar [4294967296] 1:1-1:11\nIdentifier [ab] 1:11-1:13", ""},
      {"99999999999999999999,",
       {},
       "InvalidChar [99999999999999999999] 1:1-1:21\nComma [,] 1:21-1:22",
       ""},
      {"18446744073709551616ab", {}, "InvalidChar [18446744073709551616ab] 1:1-1:23", ""},
      {"0x)", {}, "InvalidChar [0x] 1:1-1:3\nRightParen [)] 1:3-1:4", ""},
      {"08a9 x", {}, "InvalidChar [08a9] 1:1-1:5\nIdentifier [x] 1:6-1:7", ""},
      {"0x1F 017 0b11",
       {},
       "Literal [0x1F] 1:1-1:5 Signed 31\nLiteral [017] 1:6-1:9 Signed 15\n"
       "Literal [0b11] 1:10-1:14 Signed 3",
       ""},
      {"12ab", {}, "Literal [12] 1:1-1:3 Signed 12\nIdentifier [ab] 1:3-1:5", ""},

      // The completion point: inside or behind an identifier it takes the typed prefix.
      {"foo", 2, "Completion [fo] 1:1-1:3\nIdentifier [o] 1:3-1:4\nEndOfInput [] 1:4-0:0", ""},
      {"foo", 3, "Completion [foo] 1:1-1:4\nEndOfInput [] 1:4-0:0", ""},
      {"foo", 0, "Completion [] 1:1-0:0\nIdentifier [foo] 1:1-1:4", ""},
      {"true", 2, "Completion [tr] 1:1-1:3\nIdentifier [ue] 1:3-1:5", ""},
      {"foo ", 4, "Identifier [foo] 1:1-1:4\nCompletion [] 1:5-0:0\nEndOfInput [] 1:5-0:0", ""},
      // Elsewhere it is an empty token where reading resumes.
      {"a  b", 2, "Identifier [a] 1:1-1:2\nCompletion [] 1:4-0:0\nIdentifier [b] 1:4-1:5", ""},
      {"'abc' 12", 2,
       "Literal ['abc'] 1:1-1:6 String 'abc'\nCompletion [] 1:7-0:0\n"
       "Literal [12] 1:7-1:9 Signed 12",
       ""},
      {"123", 1, "Literal [123] 1:1-1:4 Signed 123\nCompletion [] 1:4-0:0\nEndOfInput [] 1:4-0:0",
       ""},
      {"# c\nx", 2, "Completion [] 1:4-0:0\nNewLine [\\n] 1:4-2:1", ""},
      // A point past the end is never reached.
      {"foo", 4, "Identifier [foo] 1:1-1:4\nEndOfInput [] 1:4-0:0\nEndOfInput [] 1:4-0:0", ""},
      {"foo", UINT_MAX, "Identifier [foo] 1:1-1:4\nEndOfInput [] 1:4-0:0", ""},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(escaped(c.text) + (c.completionOffset
                                        ? " completing at " + std::to_string(*c.completionOffset)
                                        : std::string()));
    Diagnostics diagnostics;
    std::optional<CodeTokenizer> tokenizer;
    if (c.completionOffset)
      tokenizer.emplace(c.text, &diagnostics, *c.completionOffset);
    else
      tokenizer.emplace(c.text, &diagnostics);
    EXPECT_EQ(readTokens(*tokenizer, c.tokens), c.tokens);
    EXPECT_EQ(printed(diagnostics), c.diagnostics);
  }
}

TEST(Tokenizer, TokenTextsAreViewsIntoTheText) {
  const std::string text = "a  'b'";
  Diagnostics diagnostics;
  CodeTokenizer tokenizer(text, &diagnostics, 2);
  EXPECT_EQ(tokenizer.consumeNextToken().text.data(), text.data());
  // The empty completion token points at the completion point, not where reading resumed.
  EXPECT_EQ(tokenizer.consumeNextToken().text.data(), text.data() + 2);
  Parser::TokenInfo literal = tokenizer.consumeNextToken();
  EXPECT_EQ(literal.text.data(), text.data() + 3);
  EXPECT_EQ(literal.value.getString().data(), text.data() + 4);
}

TEST(Tokenizer, ReadsOneTokenAhead) {
  Diagnostics diagnostics;
  // The first token is read at construction, so a bad first literal is reported at once.
  CodeTokenizer bad("'x", &diagnostics);
  EXPECT_EQ(printed(diagnostics), "1:1: Error parsing string token: <'x>");
  EXPECT_EQ(bad.peekNextToken().kind, TokenKind::Error);

  // A later one is reported when the token in front of it is consumed.
  Diagnostics later;
  CodeTokenizer tokenizer("a 'b", &later);
  EXPECT_EQ(tokenizer.peekNextToken().kind, TokenKind::Identifier);
  EXPECT_EQ(printed(later), "");
  tokenizer.consumeNextToken();
  EXPECT_EQ(printed(later), "1:3: Error parsing string token: <'b>");
}

TEST(Tokenizer, NewlineSkippingStopsAtTheEnd) {
  Diagnostics diagnostics;
  CodeTokenizer tokenizer("\n\na\n\n", &diagnostics);
  EXPECT_EQ(describe(tokenizer.consumeNextTokenIgnoreNewlines()), "Identifier [a] 3:1-3:2");
  EXPECT_EQ(tokenizer.peekNextToken().kind, TokenKind::NewLine);
  tokenizer.skipNewLineTokens();
  EXPECT_EQ(describe(tokenizer.peekNextToken()), "EndOfInput [] 5:1-0:0");

  // A number too large is a token like any other: the skipping form hands it back and reads on.
  CodeTokenizer number("\n99999999999 x", &diagnostics);
  EXPECT_EQ(describe(number.consumeNextTokenIgnoreNewlines()),
            "InvalidChar [99999999999] 2:1-2:12");
  EXPECT_EQ(describe(number.peekNextToken()), "Identifier [x] 2:13-2:14");
}

}  // namespace
