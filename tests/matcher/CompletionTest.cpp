/*
 * Runs the parser's two completion functions over unfinished matcher expressions and compares the
 * candidates offered at a given offset. One function offers what extends the typed prefix; the
 * other also drops what the innermost open call does not accept. The helper complete() turns each
 * candidate into one string, and the tables mostly compare sorted lists because the registry has
 * its own order. The last tests check which argument position is recorded for each open call, and
 * that too deep a nesting yields no candidates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ParserTestSupport.h"
#include "query/matcher/Parser.h"

namespace {

using namespace tavro::query::matcher;
using internal::Parser;
using parsertest::escaped;
using parsertest::Signature;

constexpr ArgKind kMatcher = ArgKind::Matcher;
constexpr ArgKind kSigned = ArgKind::Signed;
constexpr ArgKind kString = ArgKind::String;

using CompleteFunction = decltype(&Parser::completeExpression);

// Candidates as "insert text|display text", in the order they came.
std::vector<std::string> complete(const std::string& code, unsigned offset,
                                  const Registry& registry, const NamedValueMap* namedValues,
                                  CompleteFunction completeFunction = Parser::completeExpression) {
  pelko::StringRef text = code;
  std::vector<std::string> result;
  for (const MatcherCompletion& completion : completeFunction(text, offset, registry, namedValues))
    result.push_back(completion.insertText + "|" + completion.displayText);
  // Completion must leave the caller's view of the text as it was, with the same start and the
  // same length.
  EXPECT_EQ(text.data(), code.data());
  EXPECT_EQ(text.size(), code.size());
  return result;
}

bool isMatcherCandidate(const std::string& candidate) {
  // The colon matters: a named value that holds a matcher reads "m|Matcher m" and must not count
  // as a registered matcher.
  return candidate.find("|Matcher: ") != std::string::npos;
}

class ParserCompletionTest : public ::testing::Test {
 protected:
  // Built anew for each test, so a matcher or value that one test adds is not seen by the others.
  // The texts in kMatchers and kNamedValues mirror these entries and have to change along with
  // them.
  ParserCompletionTest() {
    parsertest::registerMatcher(registry, "foo", {});
    parsertest::registerMatcher(registry, "bar", {false, {{kString}}});
    parsertest::registerMatcher(registry, "baz", {false, {{kSigned, kString}, {kMatcher}}});
    parsertest::registerMatcher(registry, "varia", {true, {{kMatcher}}});
    namedValues["x"] = VariantValue("text");
    namedValues["m"] = VariantValue(parsertest::anyOperation());
    namedValues["flag"] = VariantValue(true);
  }

  Registry registry;
  NamedValueMap namedValues;
};

const std::vector<std::string> kMatchers = {
    "foo()|Matcher: foo()",
    "bar(\"|Matcher: bar(String)",
    "baz(|Matcher: baz(Signed|String, Matcher)",
    "varia(|Matcher: varia(Matcher,...)",
};
const std::vector<std::string> kNamedValues = {"x|String x", "m|Matcher m", "flag|Boolean flag"};

std::vector<std::string> everything() {
  std::vector<std::string> all = kMatchers;
  all.insert(all.end(), kNamedValues.begin(), kNamedValues.end());
  return all;
}

struct CompletionCase {
  std::string code;
  unsigned offset;
  std::vector<std::string> candidates;  // compared as a set: the registry's order is its own
  // When false, the parser gets a null map instead of the fixture's values.
  bool withNamedValues = true;
};

TEST_F(ParserCompletionTest, OffersWhatExtendsTheTypedPrefix) {
  // The inserted text is only what is still missing: "fo" at 2 gives "o()", and the complete name
  // "x" gives an empty insertion but is still offered. Offsets count characters from the start, so
  // "foo" at 4 lies past the end and offers nothing.
  const CompletionCase cases[] = {
      {"", 0, everything()},
      {"", 0, kMatchers, false},
      {"fo", 2, {"o()|Matcher: foo()"}, false},
      {"ba", 2, {"r(\"|Matcher: bar(String)", "z(|Matcher: baz(Signed|String, Matcher)"}},
      // The prefix is what lies before the point, the rest of the identifier aside.
      {"foo", 1, {"oo()|Matcher: foo()", "lag|Boolean flag"}},
      {"x", 1, {"|String x"}},
      {"fooo", 4, {}},
      // Inside argument lists, after a comma or a line break.
      {"varia(", 6, everything()},
      {"varia(\n", 7, everything()},
      {"varia(1, ", 9, everything()},
      {"varia(foo(), v", 14, {"aria(|Matcher: varia(Matcher,...)"}},
      // After the period of a chained call only extract fits.
      {"foo().", 6, {"extract(\"|extract"}},
      {"foo(). ", 7, {"extract(\"|extract"}},
      {"foo().ex", 8, {"tract(\"|extract"}},
      {"foo().bi", 8, {}},
      // An unknown matcher anywhere up the open calls leaves nothing to offer.
      {"nosuch(", 7, {}},
      {"varia(nosuch(", 13, {}},
      {"nosuch(varia(", 13, {}},
      // Where no expression can start, or the point is never reached.
      {"foo()", 5, {}},
      {"varia(foo() ", 12, {}},
      {"'ab", 2, {}},
      {"foo", 4, {}},
      {"foo", 1000, {}},
  };
  for (const CompletionCase& c : cases) {
    SCOPED_TRACE(escaped(c.code) + " at " + std::to_string(c.offset));
    std::vector<std::string> candidates =
        complete(c.code, c.offset, registry, c.withNamedValues ? &namedValues : nullptr);
    // Every registered matcher comes before every named value.
    auto firstNamedValue =
        std::find_if_not(candidates.begin(), candidates.end(), isMatcherCandidate);
    // Has to run before the sort below, which mixes the two groups.
    EXPECT_TRUE(std::none_of(firstNamedValue, candidates.end(), isMatcherCandidate));

    std::vector<std::string> expected = c.candidates;
    std::sort(candidates.begin(), candidates.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(candidates, expected);
  }
}

std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

TEST_F(ParserCompletionTest, ByKindOffersOnlyWhatTheInnermostOpenCallAccepts) {
  // One argument that declares no kinds: nothing is known about it.
  parsertest::registerMatcher(registry, "opaque", {false, {{}}});
  // A value of kind Signed and one of kind Nothing. The first appears by kind only where Signed is
  // accepted; the second only where no filter applies.
  namedValues["count"] = VariantValue(int64_t{3});
  namedValues["unset"] = VariantValue();
  const std::vector<std::string> all =
      sorted({"foo()|Matcher: foo()", "bar(\"|Matcher: bar(String)",
              "baz(|Matcher: baz(Signed|String, Matcher)", "varia(|Matcher: varia(Matcher,...)",
              "opaque(|Matcher: opaque()", "x|String x", "m|Matcher m", "flag|Boolean flag",
              "count|Signed count", "unset|Nothing unset"});
  // What remains where only Matcher is accepted: all the registered matchers, plus m as the one
  // named value that holds a matcher.
  const std::vector<std::string> matchersAndM =
      sorted({"foo()|Matcher: foo()", "bar(\"|Matcher: bar(String)",
              "baz(|Matcher: baz(Signed|String, Matcher)", "varia(|Matcher: varia(Matcher,...)",
              "opaque(|Matcher: opaque()", "m|Matcher m"});
  struct Case {
    std::string code;
    std::vector<std::string> unfiltered, byKind;  // at the end of the code
  };
  // In "baz(1, " the comma moves to position 1, which takes a Matcher; in "baz(1, foo(), "
  // position 2 is past the end, so nothing fits. "bar(ba" has two matchers with that prefix, but
  // bar takes a String, and a matcher call is not one.
  const Case cases[] = {
      // Outside every call nothing is known.
      {"", all, all},
      {"varia(", all, matchersAndM},
      {"varia(foo(), ", all, matchersAndM},
      {"bar(", all, {"x|String x"}},
      {"baz(", all, {"x|String x", "count|Signed count"}},
      {"baz(1, ", all, matchersAndM},
      // The innermost call decides, whatever the outer ones accept.
      {"varia(bar(", all, {"x|String x"}},
      {"bar(ba", {"r(\"|Matcher: bar(String)", "z(|Matcher: baz(Signed|String, Matcher)"}, {}},
      // Beyond a fixed argument list nothing is accepted.
      {"foo(", all, {}},
      {"baz(1, foo(), ", all, {}},
      {"opaque(", all, all},
      {"foo().", {"extract(\"|extract"}, {"extract(\"|extract"}},
      {"varia(nosuch(", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escaped(c.code));
    auto offset = static_cast<unsigned>(c.code.size());
    EXPECT_EQ(sorted(complete(c.code, offset, registry, &namedValues)), sorted(c.unfiltered));
    EXPECT_EQ(
        sorted(complete(c.code, offset, registry, &namedValues, Parser::completeExpressionByKind)),
        sorted(c.byKind));
  }
  // bar takes only a String, which a named value alone could supply, so without a map the answer
  // is an empty list.
  EXPECT_EQ(complete("bar(", 4, registry, nullptr, Parser::completeExpressionByKind),
            std::vector<std::string>{});
}

// A descriptor that logs each position it is asked for its kinds.
class PositionLoggingDescriptor : public parsertest::TestDescriptor {
 public:
  // Variadic, so that no argument position counts as being past the end.
  PositionLoggingDescriptor(std::string name, std::vector<std::string>* log)
      : TestDescriptor({true, {{kSigned}}}, nullptr), name_(std::move(name)), log_(log) {}
  void appendArgKinds(unsigned position, std::vector<ArgKind>& kinds) const override {
    log_->push_back(name_ + "@" + std::to_string(position));
    // The base still supplies the kinds, so completion proceeds as with an ordinary descriptor.
    TestDescriptor::appendArgKinds(position, kinds);
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(ParserCompletionContext, HoldsEveryOpenCallWithItsArgumentPosition) {
  // Declared before the registry, so it outlives the descriptors that point to it.
  std::vector<std::string> log;
  Registry registry;
  for (const char* name : {"outer", "inner"})
    registry.registerMatcherDescriptor(name,
                                       std::make_unique<PositionLoggingDescriptor>(name, &log));
  // The offset 15 is the length of the text. outer is still at its first argument, position 0,
  // while the comma has moved inner on to position 1.
  complete("outer(inner(1, ", 15, registry, nullptr);
  // The accepted kinds are asked along the context, outermost first, before the candidates
  // ask each descriptor for its first position.
  ASSERT_EQ(log.size(), 4u);
  // These two entries have a fixed order because they follow the nesting of the calls; the
  // remaining two follow the registry's order and are sorted first.
  EXPECT_EQ(log[0], "outer@0");
  EXPECT_EQ(log[1], "inner@1");
  std::vector<std::string> candidatesAsked(log.begin() + 2, log.end());
  std::sort(candidatesAsked.begin(), candidatesAsked.end());
  EXPECT_EQ(candidatesAsked, (std::vector<std::string>{"inner@0", "outer@0"}));
}

std::string nestedOpenCalls(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "varia(";
  return text;
}

TEST_F(ParserCompletionTest, OffersNothingPastTheNestingBound) {
  // Tries the last depth allowed, the first one refused, and one so deep that recursing once per
  // open call without a limit could exhaust the stack.
  for (size_t depth :
       {size_t{Parser::kMaxCallNesting}, size_t{Parser::kMaxCallNesting} + 1, size_t{100000}}) {
    SCOPED_TRACE(depth);
    const std::string code = nestedOpenCalls(depth);
    std::vector<std::string> candidates =
        complete(code, static_cast<unsigned>(code.size()), registry, &namedValues);
    // At the bound all seven candidates are offered, four matchers and three named values; one
    // level deeper there are none. Comparing the number is enough, since the texts are checked
    // above.
    EXPECT_EQ(candidates.size(), depth <= Parser::kMaxCallNesting ? everything().size() : 0u);
  }
}

}  // namespace
