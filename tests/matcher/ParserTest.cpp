/*
 * Feeds small expression texts to Parser and checks the value, the diagnostics with their
 * positions, and the calls that reach a matcher's builder. The fixture supplies a registry and a
 * table of named values; parseExpression hands back a value of any kind, while
 * parseMatcherExpression also demands that it stand for a single matcher. The builder of isFoo
 * appends to the shared calls list, so a test that parses repeatedly and reads the list has to
 * clear it in between. The last tests cover very deep nesting and texts that break off in the
 * middle of a token or call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParserTestSupport.h"
#include "query/matcher/Parser.h"

namespace {

using namespace tavro::query::matcher;
using internal::Diagnostics;
using internal::ErrorType;
using internal::Parser;
using internal::SourceRange;
using internal::TokenKind;
using parsertest::describe;
using parsertest::escaped;
using parsertest::printed;
using parsertest::Signature;

// A matcher value that stands for no single matcher.
class UnresolvedPayload : public VariantMatcher::Payload {
 public:
  // Having no single matcher to give is what makes parseMatcherExpression turn down overloaded(),
  // even though the call itself was built.
  std::optional<DynMatcher> getDynMatcher() const override { return std::nullopt; }
  std::string getTypeAsString() const override { return "Overloaded"; }
};

// isFoo takes anything and records what each call hands its descriptor; isBar takes nothing;
// reject refuses every call with an error of its own; overloaded builds an unresolved value.
class ParserTest : public ::testing::Test {
 protected:
  ParserTest() {
    Signature anything{true,
                       {{ArgKind::Boolean, ArgKind::Matcher, ArgKind::Signed, ArgKind::String}}};
    // The builder captures this to reach calls. It writes its record only when it runs, and an
    // inner call has to be built before it can be an argument, so inner calls come first in the
    // list.
    parsertest::registerMatcher(
        registry, "isFoo", anything,
        [this](SourceRange range, pelko::ArrayRef<ParserValue> args, Diagnostics*) {
          std::string call = describe(range) + " (";
          for (const ParserValue& arg : args) {
            // args.begin() is the address of the first argument, so the separator goes before
            // every argument but that one.
            if (&arg != args.begin()) call += ", ";
            call +=
                "[" + escaped(arg.text) + "] " + describe(arg.range) + " " + describe(arg.value);
          }
          calls.push_back(call + ")");
          // A real matcher is returned so that the call can in turn serve as an argument of an
          // enclosing call.
          return parsertest::anyOperation();
        });
    parsertest::registerMatcher(registry, "isBar", {});
    // Refuses whatever it is given, even no arguments at all, where the message reads "(Expected =
    // 0) != (Actual = 0)". The empty VariantMatcher it returns tells the parser that construction
    // failed.
    parsertest::registerMatcher(
        registry, "reject", anything,
        [](SourceRange range, pelko::ArrayRef<ParserValue> args, Diagnostics* diagnostics) {
          internal::addError(diagnostics, range, ErrorType::WrongArgumentCount,
                             {"0", static_cast<unsigned>(args.size())});
          return VariantMatcher();
        });
    parsertest::registerMatcher(
        registry, "overloaded", {}, [](SourceRange, pelko::ArrayRef<ParserValue>, Diagnostics*) {
          return VariantMatcher::fromPayload(std::make_shared<UnresolvedPayload>());
        });
    namedValues["x"] = VariantValue("hello");
    namedValues["num"] = VariantValue(int64_t{7});
    namedValues["m"] = VariantValue(parsertest::anyOperation());
    // A name bound to an empty value is treated like an unknown one: "n" gives "Value not found:
    // n".
    namedValues["n"] = VariantValue();
  }

  Registry registry;
  NamedValueMap namedValues;
  std::vector<std::string> calls;
};

struct ParseCase {
  std::string text;
  bool parsed;
  // What describe says of the value after the call, also when parsing failed. It reads "Nothing"
  // unless a complete expression had already been read.
  std::string value;
  std::string diagnostics;
};

TEST_F(ParserTest, ParsesValuesAndReportsEachErrorAtItsToken) {
  // Positions are line:column, both from 1. In "isFoo(1, 0xZ)" the bad number starts in column 10.
  // A missing closing parenthesis is reported at the opening one, so "isFoo(1" gives 1:6, while a
  // name that ends the text is reported just behind its last character, so "isFoo" gives 1:6 as
  // well. Where two diagnostics are expected, they are listed in the order they were reported, not
  // by position.
  const ParseCase cases[] = {
      {"isFoo()", true, "Matcher", ""},
      {"isFoo(\n1\n,\n'a'\n)", true, "Matcher", ""},
      {"  true", true, "Boolean true", ""},
      {"'abc'", true, "String 'abc'", ""},
      {"num", true, "Signed 7", ""},
      // A usable named value ends the expression; what follows a newline is not read.
      {"x", true, "String 'hello'", ""},
      {"x\n()", true, "String 'hello'", ""},
      {"isFoo()\nthen ) anything (", true, "Matcher", ""},
      {"isFoo()\n.extract('x')", true, "Matcher", ""},
      {"isFoo().extract(\n'x'\n)", true, "Matcher", ""},
      // A number that cannot be read is an invalid token where a value is expected, and
      // trails behind a complete expression.
      {"x 4294967296", false, "String 'hello'", "1:3: Unexpected end of code."},
      {"x 4294967296 garbage ) (", false, "String 'hello'", "1:3: Unexpected end of code."},
      {"isFoo() 08", false, "Matcher", "1:9: Unexpected end of code."},
      {"4294967296", false, "Nothing",
       "1:1: Invalid token <4294967296> found when looking for a value."},
      {"isFoo(4294967296)", false, "Nothing",
       "1:7: Invalid token <4294967296> found when looking for a value."},
      {"isFoo(1, 0xZ)", false, "Nothing",
       "1:10: Invalid token <0xZ> found when looking for a value."},
      {"isFoo(1 99999999999999999999)", false, "Nothing",
       "1:9: Error parsing matcher. Found token <99999999999999999999> while looking for ','."},
      {"", false, "Nothing", "1:1: End of code found while looking for token."},

      {"\nisFoo()", false, "Nothing",
       "1:1: Invalid token <NewLine> found when looking for a value."},
      {"isFoo(-1)", false, "Nothing", "1:7: Invalid token <-> found when looking for a value."},
      {"isFoo(1,)", false, "Nothing", "1:9: Invalid token <)> found when looking for a value."},
      {"isFoo(,1)", false, "Nothing", "1:7: Invalid token <,> found when looking for a value."},
      {"isFoo(1", false, "Nothing",
       "1:6: Error parsing matcher. Found end-of-code while looking for ')'."},
      {"isFoo(1 2)", false, "Nothing",
       "1:9: Error parsing matcher. Found token <2> while looking for ','."},

      // A name and its "(" may not be split by a line break, known or not.
      {"isFoo\n()", false, "Nothing",
       "1:6: Error parsing matcher. Found token <NewLine> while looking for '('."},
      {"nope\n()", false, "Nothing",
       "1:5: Error parsing matcher. Found token <NewLine> while looking for '('."},
      {"isFoo", false, "Nothing",
       "1:6: Error parsing matcher. Found token <> while looking for '('."},
      {"isFoo x", false, "Nothing",
       "1:7: Error parsing matcher. Found token <x> while looking for '('."},
      // A chained call only follows a call, even behind a named matcher.
      {"m.extract('y')", false, "Nothing",
       "1:2: Error parsing matcher. Found token <.> while looking for '('."},
      {"x.extract('y')", false, "Nothing", "1:2: Input value is not a matcher expression."},

      {"nope", false, "Nothing", "1:1: Value not found: nope"},
      {"n", false, "Nothing", "1:1: Value not found: n"},
      {"isFoo(nope, 1)", false, "Nothing", "1:7: Value not found: nope"},
      {"x()", false, "Nothing", "1:1: Matcher not found: x"},
      {"nope(1)", false, "Nothing", "1:1: Matcher not found: nope"},
      // The arguments of an unknown matcher are still parsed, with their own errors.
      {"nope(1 2)", false, "Nothing",
       "1:1: Matcher not found: nope\n"
       "1:8: Error parsing matcher. Found token <2> while looking for ','."},
      {"nope(isFoo().bind('x'))", false, "Nothing",
       "1:1: Matcher not found: nope\n1:14: Period not followed by valid chained call."},

      {"isFoo().bind('x')", false, "Nothing", "1:9: Period not followed by valid chained call."},
      {"isFoo().Extract('x')", false, "Nothing", "1:9: Period not followed by valid chained call."},
      {"isFoo().\nextract('x')", false, "Nothing",
       "1:9: Period not followed by valid chained call."},
      {"isFoo().extract", false, "Nothing", "1:16: Missing '(' for the chained call."},
      {"isFoo().extract\n('x')", false, "Nothing", "1:16: Missing '(' for the chained call."},
      {"isFoo().extract(x)", false, "Nothing",
       "1:17: Missing/Invalid argument for the chained call."},
      {"isFoo().extract(1)", false, "Nothing",
       "1:17: Missing/Invalid argument for the chained call."},
      {"isFoo().extract('x'", false, "Nothing", "1:20: Missing ')' for the chained call."},
      {"isFoo().extract('x' 'y')", false, "Nothing", "1:21: Missing ')' for the chained call."},

      // Only the trailing-token test keeps the value it failed behind.
      {"isFoo().extract('x').extract('y')", false, "Matcher", "1:21: Unexpected end of code."},
      {"isFoo() isBar()", false, "Matcher", "1:9: Unexpected end of code."},

      // A bad literal is reported once by the tokenizer; where an expression is expected the
      // parser adds nothing, elsewhere it reports the token it found.
      {"'abc", false, "Nothing", "1:1: Error parsing string token: <'abc>"},
      {"isFoo(1, 'abc", false, "Nothing", "1:10: Error parsing string token: <'abc>"},
      {"isFoo(1 'abc", false, "Nothing",
       "1:9: Error parsing string token: <'abc>\n"
       "1:9: Error parsing matcher. Found token <> while looking for ','."},
      {"isFoo().extract('x", false, "Nothing",
       "1:17: Error parsing string token: <'x>\n"
       "1:17: Missing/Invalid argument for the chained call."},

      // A rejected construction brings its own error and nothing else.
      {"reject(1)", false, "Nothing",
       "1:1: Incorrect argument count. (Expected = 0) != (Actual = 1)"},
      {"reject().extract('x')", false, "Nothing",
       "1:1: Incorrect argument count. (Expected = 0) != (Actual = 0)"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(escaped(c.text));
    pelko::StringRef text = c.text;
    // Value and diagnostics are new for each case, so neither can carry anything over from the
    // case before.
    VariantValue value;
    Diagnostics diagnostics;
    EXPECT_EQ(Parser::parseExpression(text, registry, &namedValues, &value, &diagnostics),
              c.parsed);
    EXPECT_EQ(describe(value), c.value);
    EXPECT_EQ(printed(diagnostics), c.diagnostics);
    // The caller's view of the text must come back unchanged, with the same start and the same
    // length, whether or not the parse succeeded.
    EXPECT_EQ(text.data(), c.text.data());
    EXPECT_EQ(text.size(), c.text.size());
  }
}

TEST_F(ParserTest, WithoutNamedValuesEveryNameIsAMatcherName) {
  pelko::StringRef text = "x";
  VariantValue value;
  Diagnostics diagnostics;
  // The fixture does define "x", but passing a null table hides it. The name is then neither a
  // value nor followed by a parenthesis, and the error is the one for an unknown value.
  EXPECT_FALSE(Parser::parseExpression(text, registry, nullptr, &value, &diagnostics));
  EXPECT_EQ(printed(diagnostics), "1:1: Value not found: x");
}

// Only isFoo records its calls, so isBar and named matchers show up merely as arguments of a
// recorded call.
struct CallCase {
  std::string text;
  std::vector<std::string> calls;  // innermost calls first, as they are built
  std::string functionName;
};

TEST_F(ParserTest, HandsEachCallItsRangeArgumentsAndBinding) {
  // A range ends one column past its last character: "isFoo()" has seven characters and spans
  // 1:1-1:8. The range of an argument that is itself a call covers just the name, as in [isFoo]
  // 1:33-1:38, whereas the inner call's own record runs to its closing parenthesis, 1:33-1:41. In
  // the text of four lines the closing parenthesis stands alone at 4:1, so the call ends at 4:2.
  const CallCase cases[] = {
      {"isFoo()", {"1:1-1:8 ()"}, ""},
      {"isFoo(1, 'a', true, x, isBar(), isFoo(2))",
       {"1:33-1:41 ([2] 1:39-1:40 Signed 2)",
        "1:1-1:42 ([1] 1:7-1:8 Signed 1, ['a'] 1:10-1:13 String 'a', "
        "[true] 1:15-1:19 Boolean true, [x] 1:21-1:22 String 'hello', "
        "[isBar] 1:24-1:29 Matcher, [isFoo] 1:33-1:38 Matcher)"},
       ""},
      {"isFoo(\n  1,\n  'a'\n)", {"1:1-4:2 ([1] 2:3-2:4 Signed 1, ['a'] 3:3-3:6 String 'a')"}, ""},
      {R"(isFoo("a\"b", 0x1F))",
       {R"(1:1-1:20 (["a\"b"] 1:7-1:13 String 'a\"b', [0x1F] 1:15-1:19 Signed 31))"},
       ""},
      // The chained call is not part of the call's range.
      {"isFoo(m).extract('root')", {"1:1-1:9 ([m] 1:7-1:8 Matcher)"}, "root"},
      {"isFoo().extract(\"\")", {"1:1-1:8 ()"}, ""},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(escaped(c.text));
    calls.clear();
    pelko::StringRef text = c.text;
    Diagnostics diagnostics;
    std::optional<DynMatcher> matcher =
        Parser::parseMatcherExpression(text, registry, &namedValues, &diagnostics);
    // Must stop the test on failure, since the matcher is dereferenced below.
    ASSERT_TRUE(matcher.has_value()) << printed(diagnostics);
    EXPECT_EQ(calls, c.calls);
    // The name is empty both when there is no extract and when extract is given an empty string;
    // the two cannot be told apart here.
    EXPECT_EQ(matcher->getFunctionName(), c.functionName);
  }
}

TEST_F(ParserTest, MatcherExpressionMustStandForAMatcher) {
  // The messages without a position come from the step after parsing: the expression was read in
  // full, but its value is not a single matcher. The others are ordinary parse errors, passed on
  // unchanged. "isFoo() isBar()" fails although a matcher had been read by then, because the
  // trailing text makes the whole expression invalid.
  const struct {
    std::string text;
    std::string diagnostics;
  } cases[] = {
      {"'abc'", "Input value is not a matcher expression."},
      {"num", "Input value is not a matcher expression."},
      {"isFoo() isBar()", "1:9: Unexpected end of code."},
      {"nope", "1:1: Value not found: nope"},
      {"overloaded()", "Input value has unresolved overloaded type: Matcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pelko::StringRef text = c.text;
    Diagnostics diagnostics;
    EXPECT_FALSE(Parser::parseMatcherExpression(text, registry, &namedValues, &diagnostics));
    EXPECT_EQ(printed(diagnostics), c.diagnostics);
  }

  pelko::StringRef named = "m";
  Diagnostics diagnostics;
  std::optional<DynMatcher> matcher =
      Parser::parseMatcherExpression(named, registry, &namedValues, &diagnostics);
  ASSERT_TRUE(matcher.has_value());
  // A named matcher is handed through and not rebuilt, so both sides must point to the same
  // implementation object.
  EXPECT_EQ(matcher->getImplementation(),
            namedValues["m"].getMatcher().getDynMatcher()->getImplementation());
}

// Opens depth calls and then closes them all: a depth of 2 gives "isFoo(isFoo())".
std::string nestedCalls(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "isFoo(";
  return text.append(depth, ')');
}

TEST_F(ParserTest, BoundsTheNestingOfCalls) {
  const std::string deepest = nestedCalls(Parser::kMaxCallNesting);
  pelko::StringRef text = deepest;
  Diagnostics diagnostics;
  EXPECT_TRUE(Parser::parseMatcherExpression(text, registry, nullptr, &diagnostics));
  EXPECT_EQ(printed(diagnostics), "");
  // The limit itself is still allowed, and each of the nested calls is built once.
  EXPECT_EQ(calls.size(), Parser::kMaxCallNesting);

  // One call deeper fails at its name, and so does a machine-made text far deeper, which
  // would otherwise exhaust the stack. Nothing is built.
  const std::string tooDeepError =
      "1:1537: Failed to build matcher: nesting limit of 256 matcher calls exceeded.";
  // Each "isFoo(" takes six characters, so the call after the 256 permitted ones starts in column
  // 256 * 6 + 1 = 1537. Both depths give the same single error because parsing stops at that name,
  // however much text follows.
  for (size_t depth : {size_t{Parser::kMaxCallNesting} + 1, size_t{100000}}) {
    SCOPED_TRACE(depth);
    calls.clear();
    const std::string tooDeep = nestedCalls(depth);
    pelko::StringRef deep = tooDeep;
    Diagnostics errors;
    EXPECT_FALSE(Parser::parseMatcherExpression(deep, registry, nullptr, &errors));
    EXPECT_EQ(printed(errors), tooDeepError);
    // Building starts with the innermost call, which is never reached, so not even the outer calls
    // within the limit are built.
    EXPECT_TRUE(calls.empty());
  }
}

// Texts that end where a reader is most tempted to look one byte further.
TEST_F(ParserTest, HostileTextsAreReadWithinTheirBytes) {
  // Among these are quotes left open, a backslash with nothing behind it, number prefixes without
  // digits, a period or a # as the last character, a carriage return at the end, and a byte
  // outside ASCII.
  const std::string texts[] = {"'abc",       "'abc\\",   "\"a\\",
                               "'",          "123",      "0x",
                               "0b",         "07",       "99999999999999999999",
                               "isFoo(.",    "isFoo().", "isFoo().extract('",
                               "isFoo(1, #", "#",        "x.",
                               "isFoo(\r",   "a_",       "\xFF"};
  for (const std::string& source : texts) {
    SCOPED_TRACE(escaped(source));
    // An allocation of exactly the text's bytes, without a terminator, so that the address
    // sanitizer sees any read past the end.
    const size_t size = source.size();
    std::unique_ptr<char[]> bytes(new char[size]);
    std::memcpy(bytes.get(), source.data(), size);
    pelko::StringRef text(bytes.get(), size);

    Diagnostics diagnostics;
    Parser::CodeTokenizer tokenizer(text, &diagnostics);
    // The bound keeps a tokenizer that stops advancing from looping forever. A text of size bytes
    // cannot hold more than size tokens, so by then the end must have been reached, which the next
    // check confirms.
    for (size_t i = 0; i <= size && tokenizer.peekNextToken().kind != TokenKind::EndOfInput; ++i)
      tokenizer.consumeNextToken();
    EXPECT_EQ(tokenizer.peekNextToken().kind, TokenKind::EndOfInput);

    VariantValue value;
    // The results are ignored on purpose: what counts in these calls is which bytes are read, not
    // whether the text parses.
    Parser::parseExpression(text, registry, &namedValues, &value, &diagnostics);
    Parser::parseMatcherExpression(text, registry, &namedValues, &diagnostics);
    // Completion is asked at every offset, including the end of the text and one position beyond
    // it: for "#", with a size of 1, the offsets are 0, 1 and 2.
    for (unsigned offset = 0; offset <= size + 1; ++offset)
      Parser::completeExpression(text, offset, registry, &namedValues);
  }
}

}  // namespace
