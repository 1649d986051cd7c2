/*
 * Checks how matcher errors are collected, stored and turned into text, from a single template up
 * to a report that shows the source line with a caret. The helpers print into a local string
 * through a stream, so the tables can compare exact text. The tests of single messages and
 * candidates build their messages by hand, while the later ones go through `addError` and stream
 * the arguments into what it returns. Expected texts are spelled out in full, so rewording a
 * template means changing several tables here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "query/matcher/Diagnostics.h"

namespace tavro::query::matcher::internal {
namespace {

using Message = Diagnostics::ErrorContent::Message;

// Gives a range one column wide on a single line, with the end one past the start: at(3, 7) runs
// from 3:7 to 3:8.
SourceRange at(uint32_t line, uint32_t column) { return {{line, column}, {line, column + 1}}; }

// `text` is returned without flushing `os`, so the stream must have passed on what it was given by
// then. The default prefix is empty and adds nothing to the message.
std::string printed(const Diagnostics& diagnostics, const Message& message,
                    const pelko::Twine& prefix = pelko::Twine()) {
  std::string text;
  pelko::raw_string_ostream os(text);
  diagnostics.printMessage(message, prefix, os);
  return text;
}

// Prints one error with its list of messages. This is the level at which candidates are numbered,
// which the overload for a single message does not do.
std::string printed(const Diagnostics& diagnostics, const Diagnostics::ErrorContent& content) {
  std::string text;
  pelko::raw_string_ostream os(text);
  diagnostics.printErrorContent(content, os);
  return text;
}

TEST(Diagnostics, EveryKindPrintsItsTemplate) {
  // Arguments are written as stored and never rescanned, so passing the placeholders themselves
  // as the arguments prints each template exactly as it is written.
  struct Case {
    // The table has a row for each of twenty kinds, and the value 20 is expected to print as
    // unknown. A new kind that takes that value needs its own row, and the first unknown row must
    // then move up.
    ErrorType type;
    const char* text;
  };
  const Case cases[] = {
      {ErrorType::NoError, "<N/A>"},
      {ErrorType::ChainedCallBadArgument, "Missing/Invalid argument for the chained call."},
      {ErrorType::ChainedCallNoCloseParen, "Missing ')' for the chained call."},
      {ErrorType::ChainedCallNoOpenParen, "Missing '(' for the chained call."},
      {ErrorType::MatcherBuildFailed, "Failed to build matcher: $0."},
      {ErrorType::InvalidToken, "Invalid token <$0> found when looking for a value."},
      {ErrorType::BadChainedCall, "Period not followed by valid chained call."},
      {ErrorType::MissingCloseParen,
       "Error parsing matcher. Found end-of-code while looking for ')'."},
      {ErrorType::EndOfCode, "End of code found while looking for token."},
      {ErrorType::MissingComma, "Error parsing matcher. Found token <$0> while looking for ','."},
      {ErrorType::MissingOpenParen,
       "Error parsing matcher. Found token <$0> while looking for '('."},
      {ErrorType::ValueIsNotMatcher, "Input value is not a matcher expression."},
      {ErrorType::UnresolvedOverload, "Input value has unresolved overloaded type: $0"},
      {ErrorType::BadStringLiteral, "Error parsing string token: <$0>"},
      {ErrorType::TrailingTokens, "Unexpected end of code."},
      {ErrorType::MatcherNotFound, "Matcher not found: $0"},
      {ErrorType::BindingUnsupported, "Matcher does not support binding."},
      {ErrorType::ValueNotFound, "Value not found: $0"},
      {ErrorType::WrongArgumentCount, "Incorrect argument count. (Expected = $0) != (Actual = $1)"},
      {ErrorType::WrongArgumentType, "Incorrect type for arg $0. (Expected = $1) != (Actual = $2)"},
      // A host can cast any number; it must not index past the table.
      {static_cast<ErrorType>(20), "<Unknown error>"},
      {static_cast<ErrorType>(0xFFFFFFFFu), "<Unknown error>"},
  };
  Diagnostics diagnostics;
  for (const Case& c : cases) {
    // The trace shows the number of the kind, so a failing row is found by its value in the enum.
    SCOPED_TRACE(static_cast<uint32_t>(c.type));
    // Three arguments are enough for the template with the most placeholders, $0 to $2. Templates
    // with fewer placeholders leave the rest unprinted.
    EXPECT_EQ(printed(diagnostics, Message{{}, c.type, {"$0", "$1", "$2"}}), c.text);
  }
}

// A dollar sign consumes the character after it, whatever that is. A digit selects an argument,
// and anything else disappears along with the dollar: "a$xb" gives "ab", and in "$$0" the second
// dollar is swallowed, which leaves a plain "0".
TEST(Diagnostics, FormatsPlaceholders) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> args;
    const char* expected;
  };
  // Only one digit belongs to a placeholder, so "$10" prints argument 1, "b", followed by a
  // literal "0". Arguments beyond the tenth can therefore not be reached from a template.
  const Case cases[] = {
      {"no placeholder", "plain text", {"a"}, "plain text"},
      {"empty template", "", {"a"}, ""},
      {"each placeholder in place", "<$2|$0|$1>", {"a", "b", "c"}, "<c|a|b>"},
      {"missing argument", "x$1y", {"a"}, "x<Argument_Not_Provided>y"},
      {"no arguments at all", "$0", {}, "<Argument_Not_Provided>"},
      {"extra arguments unprinted", "[$0]", {"a", "b", "c"}, "[a]"},
      {"argument holding a placeholder", "[$0|$1]", {"$1", "b"}, "[$1|b]"},
      {"dollar at the end", "cost$", {"a"}, "cost"},
      {"dollar before a non-digit", "a$xb", {"a"}, "ab"},
      {"two dollars", "$$0", {"a"}, "0"},
      {"only one digit is read", "$10", {"a", "b"}, "b0"},
      {"highest digit", "$9", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "nine"}, "nine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    pelko::raw_string_ostream os(text);
    formatTemplate(c.text, c.args, os);
    EXPECT_EQ(text, c.expected);
  }
}

// The same rules seen through whole messages: the surplus "b" of the first row is dropped without
// a trace, while the missing second count of the next row is marked in place, so a caller that
// passes too few arguments still gets a readable message.
TEST(Diagnostics, ArgumentsFillTheTemplateOfTheKind) {
  struct Case {
    ErrorType type;
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {ErrorType::MatcherNotFound, {"a", "b"}, "Matcher not found: a"},
      {ErrorType::WrongArgumentCount,
       {"1"},
       "Incorrect argument count. (Expected = 1) != (Actual = <Argument_Not_Provided>)"},
      {ErrorType::WrongArgumentType,
       {"2", "String", "Boolean"},
       "Incorrect type for arg 2. (Expected = String) != (Actual = Boolean)"},
  };
  Diagnostics diagnostics;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.type));
    EXPECT_EQ(printed(diagnostics, Message{{}, c.type, c.args}), c.expected);
  }
}

// Positions count from 1, and a zero in either the line or the column of the start means that
// there is no position. The location is then left out together with its colons, rather than
// printed in part. The largest 32-bit value must come out as 4294967295, which a signed conversion
// would turn into -1.
TEST(Diagnostics, LocationNeedsLineAndColumn) {
  struct Case {
    SourceRange range;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "Unexpected end of code."},
      {{{3, 0}, {3, 4}}, "Unexpected end of code."},
      {{{0, 7}, {0, 9}}, "Unexpected end of code."},
      {{{3, 1}, {3, 4}}, "3:1: Unexpected end of code."},
      // The end is never printed.
      {{{3, 1}, {0, 0}}, "3:1: Unexpected end of code."},
      {{{3, 1}, {12, 40}}, "3:1: Unexpected end of code."},
      {{{4294967295u, 4294967295u}, {}}, "4294967295:4294967295: Unexpected end of code."},
  };
  Diagnostics diagnostics;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(printed(diagnostics, Message{c.range, ErrorType::TrailingTokens, {}}), c.expected);
  }
}

// The prefix stands between the location and the text, so a line still begins with its position.
// Without a location the prefix itself comes first.
TEST(Diagnostics, PrefixFollowsTheLocation) {
  Diagnostics diagnostics;
  const std::string name = "pre";
  // The prefix is joined from two pieces, so printing has to render both: "pre" and "fix > " give
  // "prefix > ".
  EXPECT_EQ(printed(diagnostics, Message{at(2, 8), ErrorType::ValueNotFound, {"v"}},
                    pelko::Twine(name) + "fix > "),
            "2:8: prefix > Value not found: v");
  EXPECT_EQ(printed(diagnostics, Message{{}, ErrorType::ValueNotFound, {"v"}}, "> "),
            "> Value not found: v");
}

// A single message prints bare. From two messages on, each gets "Candidate N: " after its
// location, counting from 1 in the order of the list. Newlines stand between the candidates only,
// so the text does not end with one.
TEST(Diagnostics, SeveralMessagesPrintAsNumberedCandidates) {
  const Message count{at(3, 7), ErrorType::WrongArgumentCount, {"1", "2"}};
  const Message type{at(3, 7), ErrorType::WrongArgumentType, {"1", "String", "Matcher"}};
  const Message unplaced{{}, ErrorType::TrailingTokens, {}};
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::string expected;
  };
  // Numbering goes by place in the list and not by position: the message without a location comes
  // first in its row and is Candidate 1. The row of eleven checks that numbers of two digits are
  // written in full.
  const Case cases[] = {
      {"no message", {}, ""},
      {"one message has no prefix",
       {count},
       "3:7: Incorrect argument count. (Expected = 1) != (Actual = 2)"},
      {"worked example",
       {count, type},
       "3:7: Candidate 1: Incorrect argument count. (Expected = 1) != (Actual = 2)\n"
       "3:7: Candidate 2: Incorrect type for arg 1. (Expected = String) != (Actual = Matcher)"},
      {"a candidate without location",
       {unplaced, count},
       "Candidate 1: Unexpected end of code.\n"
       "3:7: Candidate 2: Incorrect argument count. (Expected = 1) != (Actual = 2)"},
      {"numbers past nine", std::vector<Message>(11, unplaced),
       "Candidate 1: Unexpected end of code.\nCandidate 2: Unexpected end of code.\n"
       "Candidate 3: Unexpected end of code.\nCandidate 4: Unexpected end of code.\n"
       "Candidate 5: Unexpected end of code.\nCandidate 6: Unexpected end of code.\n"
       "Candidate 7: Unexpected end of code.\nCandidate 8: Unexpected end of code.\n"
       "Candidate 9: Unexpected end of code.\nCandidate 10: Unexpected end of code.\n"
       "Candidate 11: Unexpected end of code."},
  };
  Diagnostics diagnostics;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed(diagnostics, Diagnostics::ErrorContent{{}, c.messages}), c.expected);
  }
}

// Follows three errors from `addError` through the printed report to the stored records. They must
// come out in the order in which they were added, and an empty collector must print nothing at
// all.
TEST(Diagnostics, CollectsAndPrintsTheWorkedExample) {
  Diagnostics diagnostics;
  EXPECT_EQ(diagnostics.toString(), "");

  diagnostics.addError({{1, 10}, {1, 16}}, ErrorType::MatcherNotFound) << "fooBar";
  diagnostics.addError({}, ErrorType::ValueIsNotMatcher);
  // Only two of the three arguments are given. The record keeps just these two, and the marker for
  // the missing one appears only when the message is printed.
  diagnostics.addError({{2, 5}, {2, 6}}, ErrorType::WrongArgumentType) << "1"
                                                                       << "Matcher";

  const std::string expected =
      "1:10: Matcher not found: fooBar\n"
      "Input value is not a matcher expression.\n"
      "2:5: Incorrect type for arg 1. (Expected = Matcher) != (Actual = <Argument_Not_Provided>)";
  std::string text;
  pelko::raw_string_ostream os(text);
  diagnostics.print(os);
  EXPECT_EQ(text, expected);
  // Printing leaves the collector as it was.
  EXPECT_EQ(diagnostics.toString(), expected);

  struct Expected {
    SourceRange range;
    ErrorType type;
    std::vector<std::string> args;
  };
  const Expected errors[] = {
      {{{1, 10}, {1, 16}}, ErrorType::MatcherNotFound, {"fooBar"}},
      {{}, ErrorType::ValueIsNotMatcher, {}},
      {{{2, 5}, {2, 6}}, ErrorType::WrongArgumentType, {"1", "Matcher"}},
  };
  // The sizes must agree before the loop starts, since it uses the same index for both lists.
  ASSERT_EQ(diagnostics.getErrors().size(), std::size(errors));
  for (size_t i = 0; i < std::size(errors); ++i) {
    SCOPED_TRACE(i);
    const Diagnostics::ErrorContent& error = diagnostics.getErrors()[i];
    EXPECT_TRUE(error.contextStack.empty());
    // An ASSERT, because front() on an empty list of messages would be undefined behaviour.
    ASSERT_EQ(error.messages.size(), 1u);
    const Message& message = error.messages.front();
    EXPECT_EQ(message.range.start.line, errors[i].range.start.line);
    EXPECT_EQ(message.range.start.column, errors[i].range.start.column);
    EXPECT_EQ(message.range.end.line, errors[i].range.end.line);
    EXPECT_EQ(message.range.end.column, errors[i].range.end.column);
    EXPECT_EQ(message.type, errors[i].type);
    EXPECT_EQ(message.args, errors[i].args);
  }
}

// Arguments become strings when they are added. The reference covers only the first 3 characters
// of "reference" and is stored as "ref", numbers are written in decimal, and "con" + "str" + 9
// becomes "constr9". An empty twine still takes up a place, as an empty string, so the arguments
// after it would keep their numbers.
TEST(Diagnostics, ArgumentsAreRenderedTwines) {
  const std::string owned = "str";
  const pelko::StringRef ref("reference", 3);
  Diagnostics diagnostics;
  diagnostics.addError({}, ErrorType::NoError)
      << owned << ref << 42u << -7 << pelko::Twine("con") + owned + 9 << pelko::Twine();
  // The free function takes the collector by pointer and the arguments as one list. It is given
  // three although the template uses two: the last is stored, as checked below, but not printed.
  addError(&diagnostics, at(1, 1), ErrorType::WrongArgumentCount,
           {"1", pelko::Twine(owned) + "!", 2});

  const auto& errors = diagnostics.getErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].messages.at(0).args,
            (std::vector<std::string>{"str", "ref", "42", "-7", "constr9", ""}));
  EXPECT_EQ(errors[1].messages.at(0).type, ErrorType::WrongArgumentCount);
  EXPECT_EQ(errors[1].messages.at(0).args, (std::vector<std::string>{"1", "str!", "2"}));
  // The template of NoError has no placeholder, so its six arguments leave no mark in the report.
  EXPECT_EQ(diagnostics.toString(),
            "<N/A>\n1:1: Incorrect argument count. (Expected = 1) != (Actual = str!)");
}

// The caller hands over the source text at print time. It must be the text the positions were
// counted in, or the carets point at the wrong place. Unlike toString, this form ends each line it
// prints with a newline, the last one included.
std::string printedWithSource(const Diagnostics& diagnostics, pelko::StringRef text) {
  std::string shown;
  pelko::raw_string_ostream os(shown);
  diagnostics.printWithSource(os, text);
  return shown;
}

// The caret line is padded with one character for each byte before the column: column 7 gives six
// spaces. In the row with the tab, column 10 gives the copied tab and eight spaces.
TEST(Diagnostics, PrintsEachMessageAboveTheLineItPointsAtWithACaret) {
  struct Case {
    const char* name;
    std::string text;
    SourceRange range;
    ErrorType type;
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {"first line",
       "isFoo(nosuch())",
       at(1, 7),
       ErrorType::MatcherNotFound,
       {"nosuch"},
       "1:7: Matcher not found: nosuch\n"
       "isFoo(nosuch())\n"
       "      ^\n"},
      {"later line",
       "anyOf(\n  isFoo(),\n  bad)",
       at(3, 3),
       ErrorType::ValueNotFound,
       {"bad"},
       "3:3: Value not found: bad\n"
       "  bad)\n"
       "  ^\n"},
      // The caret line copies the tab, so that the caret stands under its byte.
      {"tab before the column",
       "\tisFoo(1 2)",
       at(1, 10),
       ErrorType::MissingComma,
       {"2"},
       "1:10: Error parsing matcher. Found token <2> while looking for ','.\n"
       "\tisFoo(1 2)\n"
       "\t        ^\n"},
      {"end of the text",
       "isFoo(",
       at(1, 7),
       ErrorType::EndOfCode,
       {},
       "1:7: End of code found while looking for token.\n"
       "isFoo(\n"
       "      ^\n"},
      {"end of the text after a newline",
       "isFoo(\n",
       at(2, 1),
       ErrorType::EndOfCode,
       {},
       "2:1: End of code found while looking for token.\n"
       "\n"
       "^\n"},
      // A control byte in the message or the line never reaches the terminal raw.
      {"escaped byte",
       "isFoo(\x1b[2J)",
       at(1, 7),
       ErrorType::InvalidToken,
       {"\x1b"},
       "1:7: Invalid token <\\x1b> found when looking for a value.\n"
       "isFoo(\\x1b[2J)\n"
       "      ^\n"},
      {"no position",
       "isFoo",
       SourceRange(),
       ErrorType::ValueIsNotMatcher,
       {},
       "Input value is not a matcher expression.\n"},
      {"a line the text does not have",
       "isFoo",
       at(2, 1),
       ErrorType::TrailingTokens,
       {},
       "2:1: Unexpected end of code.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diagnostics;
    // The stream is kept in a variable because each row has its own number of arguments, which the
    // loop appends one by one to the same error.
    Diagnostics::ArgStream args = diagnostics.addError(c.range, c.type);
    for (const std::string& arg : c.args) args << arg;
    EXPECT_EQ(printedWithSource(diagnostics, c.text), c.shown);
  }
}

// Each error is followed at once by its own source line, so the error without a position stands
// between two excerpts and adds only its message. In "f(g\n x)" position 2:2 is the x after the
// leading space.
TEST(Diagnostics, PrintsEveryErrorWithItsOwnLine) {
  Diagnostics diagnostics;
  diagnostics.addError(at(1, 1), ErrorType::MatcherNotFound) << "f";
  diagnostics.addError(SourceRange(), ErrorType::ValueIsNotMatcher);
  diagnostics.addError(at(2, 2), ErrorType::WrongArgumentType) << 1 << "String"
                                                               << "Matcher";
  EXPECT_EQ(printedWithSource(diagnostics, "f(g\n x)"),
            "1:1: Matcher not found: f\n"
            "f(g\n"
            "^\n"
            "Input value is not a matcher expression.\n"
            "2:2: Incorrect type for arg 1. (Expected = String) != (Actual = Matcher)\n"
            " x)\n"
            " ^\n");
}

}  // namespace
}  // namespace tavro::query::matcher::internal
