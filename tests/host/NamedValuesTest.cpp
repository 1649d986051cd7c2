/*
 * Checks which names an expression may use, and that a named value survives changes to its source
 * text and to the names it was built from. The fixture shares one registry and one value store
 * between define() and countMatches(), so each step of a test builds on the definitions before it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "HostMatchers.h"
#include "NamedValues.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "tavro/IRReader.h"

namespace tavro::query::host {
namespace {

using matcher::Diagnostics;
using matcher::Parser;

TEST(NamedValuesTest, NamesAnExpressionCanUse) {
  for (const char* name : {"a", "load2", "True", "x9y"}) EXPECT_TRUE(isUsableName(name)) << name;
  // Only the exact spellings true and false are reserved, which is why True passes above.
  for (const char* name : {"", "2x", "true", "false", "a_b", "a.b", "é"})
    EXPECT_FALSE(isUsableName(name)) << name;
  EXPECT_EQ(unusableNameMessage("2x"),
            "'2x' cannot be used in an expression: a name is letters and digits, starting with a "
            "letter, and not true or false");
}

class NamedValuesMatchTest : public ::testing::Test {
 protected:
  NamedValuesMatchTest() {
    registerHostMatchers(registry_);
    tavro::IRError error;
    root_ = tavro::parseIR("m {\n  a\n  b\n  a\n}\n", "t.ir", error);
  }

  // Defines `name` from a text that is gone when this returns.
  bool define(const char* name, const char* expr) {
    std::string text = expr;
    Diagnostics diagnostics;
    bool defined = values_.define(name, text, registry_, diagnostics);
    // Overwrites the characters at the same length, so a value still pointing into this buffer
    // would read question marks and change the counts.
    text.assign(text.size(), '?');
    lastErrors_ = diagnostics.toString();
    return defined;
  }

  size_t countMatches(const char* expr) {
    pelko::StringRef text(expr);
    Diagnostics diagnostics;
    std::optional<matcher::DynMatcher> parsed =
        Parser::parseMatcherExpression(text, registry_, &values_.map(), &diagnostics);
    // ASSERT_TRUE needs a void function, so a parse failure is recorded here and the count falls
    // back to 0.
    EXPECT_TRUE(parsed) << diagnostics.toString();
    return parsed ? matcher::MatchFinder().collectMatches(root_.get(), *parsed).size() : 0;
  }

  matcher::Registry registry_;
  NamedValues values_;
  std::unique_ptr<tavro::Operation> root_;
  std::string lastErrors_;
};

// A string value outlives its text; a value that used a name keeps what the name held then;
// a failed definition keeps the name's old value.
TEST_F(NamedValuesMatchTest, ValuesKeepWhatTheyWereDefinedFrom) {
  ASSERT_TRUE(define("n", "\"a\""));
  ASSERT_TRUE(define("isA", "hasName(n)"));
  EXPECT_EQ(countMatches("isA"), 2u);
  ASSERT_TRUE(define("n", "\"b\""));
  // The tree holds two a and one b, so 2 shows that isA kept the old n, while 1 below shows the
  // new one.
  EXPECT_EQ(countMatches("isA"), 2u);
  EXPECT_EQ(countMatches("hasName(n)"), 1u);
  EXPECT_FALSE(define("n", "hasName("));
  // Column 8 is the unclosed parenthesis, the last character of the text.
  EXPECT_EQ(lastErrors_, "1:8: Error parsing matcher. Found end-of-code while looking for ')'.");
  EXPECT_EQ(countMatches("hasName(n)"), 1u);
}

}  // namespace
}  // namespace tavro::query::host
