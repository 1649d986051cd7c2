// The ready descriptors, used as a host uses them: through the names outside `internal` only.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestMatchers.h"
#include "query/matcher/Descriptors.h"
#include "query/matcher/Parser.h"
#include "query/matcher/RegistryManager.h"
#include "tavro/Operation.h"

namespace {

using namespace tavro::query::matcher;

// A registry with the combinators and `pair(String, Signed)`, whose matcher matches operations
// named by its string, and which counts how often it was built.
class DescriptorsTest : public ::testing::Test {
 protected:
  // The build function captures `this`, so the registry must not outlive the fixture; as a member
  // it goes with it. The completion test expects `pair` before `none`, the order in which they are
  // registered here.
  DescriptorsTest() {
    registerCombinators(registry);
    registry.registerMatcherDescriptor(
        "pair", std::make_unique<FixedArgumentsDescriptor>(
                    std::vector<ArgKind>{ArgKind::String, ArgKind::Signed},
                    [this](pelko::ArrayRef<ParserValue> args) {
                      ++builds;
                      // Only the string takes part in matching. The Signed argument is checked for
                      // its kind and then ignored, so pair("a", 0) and pair("a", 1) match the same
                      // operations.
                      return VariantMatcher::SingleMatcher(
                          testmatchers::named(args[0].value.getString().str()));
                    }));
    registry.registerMatcherDescriptor(
        "none", std::make_unique<FixedArgumentsDescriptor>(
                    std::vector<ArgKind>{}, [](pelko::ArrayRef<ParserValue>) {
                      return VariantMatcher::SingleMatcher(testmatchers::named("x"));
                    }));
  }

  // The printed diagnostics of parsing `expression`, or "ok".
  std::string parse(std::string expression, std::optional<DynMatcher>* matcher = nullptr) {
    pelko::StringRef text(expression);
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed =
        Parser::parseMatcherExpression(text, registry, nullptr, &diagnostics);
    // The caller's optional is overwritten on failure too, with an empty one. Callers must
    // therefore see "ok" before they dereference it.
    if (matcher) *matcher = parsed;
    return parsed ? "ok" : diagnostics.toString();
  }

  Registry registry;
  int builds = 0;
};

TEST_F(DescriptorsTest, FixedArgumentsReportCountThenTheFirstWrongKind) {
  // A wrong count is reported at the start of the expression, 1:1, while a wrong kind is reported
  // at the argument itself. In pair("a", none()) the name and parenthesis take columns 1 to 5, the
  // string 6 to 8, and the comma and space 9 and 10, so the second argument starts at 11. In
  // pair(1, "a") both arguments are wrong, but only the first is reported.
  struct Case {
    const char* expression;
    const char* printed;
    int builds = 0;  // of pair's matcher: only checked arguments reach the build function
  } cases[] = {
      {"pair(\"a\", 1)", "ok", 1},
      {"none()", "ok"},
      {"pair(\"a\")", "1:1: Incorrect argument count. (Expected = 2) != (Actual = 1)"},
      {"none(1)", "1:1: Incorrect argument count. (Expected = 0) != (Actual = 1)"},
      // The count is judged before any kind.
      {"pair(1, 2, 3)", "1:1: Incorrect argument count. (Expected = 2) != (Actual = 3)"},
      {"pair(1, \"a\")", "1:6: Incorrect type for arg 1. (Expected = String) != (Actual = Signed)"},
      {"pair(\"a\", none())",
       "1:11: Incorrect type for arg 2. (Expected = Signed) != (Actual = Matcher)"},
      {"pair(\"a\", true)",
       "1:11: Incorrect type for arg 2. (Expected = Signed) != (Actual = Boolean)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // The rows share one fixture, so without the reset the build of the first row would be counted
    // in the rows after it.
    builds = 0;
    EXPECT_EQ(parse(c.expression), c.printed);
    EXPECT_EQ(builds, c.builds);
  }
}

TEST_F(DescriptorsTest, CombinatorsTakeOnlyMatchersAndCombineThem) {
  // The valid first argument fills columns 7 to 12, so the error has to name argument 2 and point
  // at column 15.
  EXPECT_EQ(parse("anyOf(none(), 2)"),
            "1:15: Incorrect type for arg 2. (Expected = Matcher) != (Actual = Signed)");
  EXPECT_EQ(parse("allOf(\"s\")"),
            "1:7: Incorrect type for arg 1. (Expected = Matcher) != (Actual = String)");

  auto a = tavro::Operation::create("a");
  auto b = tavro::Operation::create("b");
  // The empty combinators give their neutral answers: allOf() matches both operations and anyOf()
  // matches neither.
  struct Case {
    const char* expression;
    bool matchesA, matchesB;
  } cases[] = {
      {"allOf()", true, true},
      {"anyOf()", false, false},
      {"anyOf(pair(\"a\", 0), pair(\"b\", 0))", true, true},
      {"allOf(pair(\"a\", 0), pair(\"b\", 0))", false, false},
      {"allOf(pair(\"a\", 0), anyOf(pair(\"a\", 1)))", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    std::optional<DynMatcher> matcher;
    // This has to be an ASSERT, since the next lines dereference an optional that is empty when
    // parsing fails.
    ASSERT_EQ(parse(c.expression, &matcher), "ok");
    EXPECT_EQ(matcher->match(a.get()), c.matchesA);
    EXPECT_EQ(matcher->match(b.get()), c.matchesB);
  }
}

// The inserted text runs as far as it can be known in advance: `pair("` already opens the string
// its first argument needs, and `none()` is closed because it takes no argument.
TEST_F(DescriptorsTest, DeclareTheirKindsForCompletion) {
  std::vector<std::string> shown;
  for (const MatcherCompletion& c :
       RegistryManager::getMatcherCompletions({ArgKind::Matcher}, registry))
    shown.push_back(c.insertText + "|" + c.displayText);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "allOf(|Matcher: allOf(Matcher,...)", "anyOf(|Matcher: anyOf(Matcher,...)",
                       "unless(|Matcher: unless(Matcher)", "anything()|Matcher: anything()",
                       "pair(\"|Matcher: pair(String, Signed)", "none()|Matcher: none()"}));
}

// The last constructor argument makes the promise; `pair` leaves it out and so counts as a matcher
// that may bind. A combinator binds nothing only if that holds for its inner matchers, so one
// `pair` inside anyOf is enough to lose it, and so is a chained extract.
TEST_F(DescriptorsTest, AFixedArgumentsDescriptorMayDeclareThatItsMatchersBindNothing) {
  registry.registerMatcherDescriptor(
      "leaf", std::make_unique<FixedArgumentsDescriptor>(
                  std::vector<ArgKind>{ArgKind::String},
                  [](pelko::ArrayRef<ParserValue> args) {
                    return VariantMatcher::SingleMatcher(
                        testmatchers::named(args[0].value.getString().str()));
                  },
                  MatcherBase::Binding::None));
  struct Case {
    const char* expression;
    bool bindsNothing;
  } cases[] = {
      {"leaf(\"a\")", true},
      {"pair(\"a\", 0)", false},
      {"anyOf(leaf(\"a\"), leaf(\"b\"))", true},
      {"anyOf(leaf(\"a\"), pair(\"b\", 0))", false},
      {"leaf(\"a\").extract(\"v\")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    std::optional<DynMatcher> matcher;
    ASSERT_EQ(parse(c.expression, &matcher), "ok");
    EXPECT_EQ(matcher->bindsNothing(), c.bindsNothing);
  }
}

// Registering a name again replaces its descriptor instead of adding an overload: anyOf then takes
// a Boolean and rejects the matcher it used to accept. The other combinators keep working.
TEST_F(DescriptorsTest, AHostMayReplaceACombinator) {
  registry.registerMatcherDescriptor(
      "anyOf", std::make_unique<FixedArgumentsDescriptor>(
                   std::vector<ArgKind>{ArgKind::Boolean}, [](pelko::ArrayRef<ParserValue>) {
                     return VariantMatcher::SingleMatcher(testmatchers::named("x"));
                   }));
  EXPECT_EQ(parse("anyOf(true)"), "ok");
  EXPECT_EQ(parse("anyOf(none())"),
            "1:7: Incorrect type for arg 1. (Expected = Boolean) != (Actual = Matcher)");
  EXPECT_EQ(parse("allOf(none())"), "ok");
}

}  // namespace
