#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "query/matcher/VariantValue.h"

namespace tavro::query::matcher {
namespace {

using Op = DynMatcher::VariadicOperator;

// A leaf that answers a fixed result and counts its calls and its destruction, so that a test
// can see which implementation a combinator reached and when the last share went.
struct LeafLog {
  int calls = 0;
  int destroyed = 0;
};

class LeafMatcher : public MatcherBase {
 public:
  LeafMatcher(bool result, LeafLog& log) : result_(result), log_(log) {}
  ~LeafMatcher() override { ++log_.destroyed; }
  bool match(tavro::Operation*) override {
    ++log_.calls;
    return result_;
  }
  bool match(tavro::Operation* op, SetVector&) override { return match(op); }

 private:
  bool result_;
  LeafLog& log_;
};

VariantMatcher single(bool result, LeafLog& log) {
  return VariantMatcher::SingleMatcher(DynMatcher(new LeafMatcher(result, log)));
}

TEST(VariantMatcher, TypeTextIsNothingInEveryState) {
  LeafLog log;
  VariantMatcher reset = single(true, log);
  reset.reset();
  struct Case {
    const char* name;
    VariantMatcher matcher;
    bool empty;
  };
  const Case cases[] = {
      {"default", VariantMatcher(), true},
      {"after reset", reset, true},
      {"single", single(true, log), false},
      {"variadic", VariantMatcher::VariadicOperatorMatcher(Op::AllOf, {}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.matcher.isEmpty(), c.empty);
    EXPECT_EQ(c.matcher.getPayload() == nullptr, c.empty);
    EXPECT_EQ(c.matcher.getDynMatcher().has_value(), !c.empty);
    EXPECT_EQ(c.matcher.getTypeAsString(), "<Nothing>");
  }
  EXPECT_EQ(log.destroyed, 1);  // the one that was reset
}

TEST(VariantMatcher, SinglePayloadHandsOutTheSameMatcher) {
  LeafLog log;
  auto* leaf = new LeafMatcher(true, log);
  DynMatcher named(leaf);
  named.setFunctionName("root");
  const VariantMatcher matcher = VariantMatcher::SingleMatcher(named);

  for (int i = 0; i < 2; ++i) {
    std::optional<DynMatcher> out = matcher.getDynMatcher();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getImplementation(), leaf);
    EXPECT_EQ(out->getFunctionName(), "root");
  }
  EXPECT_EQ(matcher.getPayload()->getTypeAsString(), "Matcher");
  EXPECT_EQ(matcher.getTypeAsString(), "<Nothing>");
}

TEST(VariantMatcher, VariadicPayloadSkipsWhatConstructVariadicOperatorRefuses) {
  LeafLog yesLog;
  LeafLog noLog;
  const VariantMatcher yes = single(true, yesLog);
  const VariantMatcher no = single(false, noLog);
  const VariantMatcher none;
  struct Case {
    const char* name;
    Op op;
    std::vector<VariantMatcher> args;
    bool matches;   // what the payload's combinator answers
    int yesCalls;   // how often it reached `yes`
    bool refused;   // whether constructVariadicOperator gives nothing
  };
  const Case cases[] = {
      {"all-of over nothing", Op::AllOf, {}, true, 0, false},
      {"any-of over nothing", Op::AnyOf, {}, false, 0, false},
      {"any-of skips a trailing empty argument", Op::AnyOf, {yes, none}, true, 1, true},
      {"all-of skips a leading empty argument", Op::AllOf, {none, yes}, true, 1, true},
      {"all-of over two", Op::AllOf, {yes, no}, false, 1, false},
      {"any-of over two", Op::AnyOf, {no, yes}, true, 1, false},
      {"nested variadic", Op::AllOf,
       {VariantMatcher::VariadicOperatorMatcher(Op::AnyOf, {no, none, yes})}, true, 1, false},
  };
  const VariantMatcher::MatcherOps ops;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yesLog.calls = 0;
    const VariantMatcher matcher = VariantMatcher::VariadicOperatorMatcher(c.op, c.args);
    std::optional<DynMatcher> built = matcher.getDynMatcher();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->getFunctionName(), "");
    EXPECT_EQ(built->match(nullptr), c.matches);
    EXPECT_EQ(yesLog.calls, c.yesCalls);

    yesLog.calls = 0;
    std::optional<DynMatcher> strict = ops.constructVariadicOperator(c.op, c.args);
    EXPECT_EQ(!strict, c.refused);
    if (strict) {
      EXPECT_EQ(strict->getFunctionName(), "");
      EXPECT_EQ(strict->match(nullptr), c.matches);
      EXPECT_EQ(yesLog.calls, c.yesCalls);
    }
  }
}

TEST(VariantMatcher, VariadicPayloadBuildsAFreshCombinatorOverSharedInners) {
  LeafLog log;
  {
    DynMatcher named(new LeafMatcher(true, log));
    named.setFunctionName("inner");
    const VariantMatcher inner = VariantMatcher::SingleMatcher(named);
    const VariantMatcher matcher = VariantMatcher::VariadicOperatorMatcher(Op::AnyOf, {inner});
    std::optional<DynMatcher> first = matcher.getDynMatcher();
    std::optional<DynMatcher> second = matcher.getDynMatcher();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->getImplementation(), second->getImplementation());
    EXPECT_NE(first->getImplementation(), named.getImplementation());
    EXPECT_EQ(first->getFunctionName(), "");
    EXPECT_EQ(named.getFunctionName(), "inner");
    EXPECT_TRUE(first->match(nullptr));
    EXPECT_TRUE(second->match(nullptr));
    EXPECT_EQ(log.calls, 2);
  }
  // The inner implementation was shared by every combinator, never copied.
  EXPECT_EQ(log.destroyed, 1);
}

TEST(VariantMatcher, VariadicPayloadTypeTextJoinsOneNothingPerArgument) {
  LeafLog log;
  const VariantMatcher leaf = single(true, log);
  const VariantMatcher anyOfTwo = VariantMatcher::VariadicOperatorMatcher(Op::AnyOf, {leaf, leaf});
  struct Case {
    Op op;
    std::vector<VariantMatcher> args;
    const char* expected;
  };
  const Case cases[] = {
      {Op::AllOf, {}, ""},
      {Op::AnyOf, {}, ""},
      {Op::AnyOf, {leaf}, "<Nothing>"},
      {Op::AllOf, {leaf, anyOfTwo}, "<Nothing> & <Nothing>"},
      {Op::AnyOf, {leaf, anyOfTwo}, "<Nothing> & <Nothing>"},
      {Op::AllOf, {VariantMatcher(), leaf, leaf}, "<Nothing> & <Nothing> & <Nothing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const VariantMatcher matcher = VariantMatcher::VariadicOperatorMatcher(c.op, c.args);
    EXPECT_EQ(matcher.getPayload()->getTypeAsString(), c.expected);
  }
}

TEST(VariantMatcher, CopiesShareOnePayload) {
  LeafLog log;
  VariantMatcher original = single(true, log);
  const VariantMatcher::Payload* payload = original.getPayload();

  VariantMatcher copied(original);
  VariantMatcher assigned;
  assigned = original;
  VariantMatcher& self = assigned;
  assigned = self;
  EXPECT_EQ(copied.getPayload(), payload);
  EXPECT_EQ(assigned.getPayload(), payload);

  // A variadic payload holds copies of its arguments: resetting the caller's objects later
  // does not reach it.
  const VariantMatcher variadic = VariantMatcher::VariadicOperatorMatcher(Op::AllOf, {original});
  original.reset();
  copied.reset();
  EXPECT_TRUE(original.isEmpty());
  EXPECT_EQ(assigned.getPayload(), payload);
  EXPECT_EQ(log.destroyed, 0);
  EXPECT_TRUE(variadic.getDynMatcher()->match(nullptr));
  EXPECT_EQ(log.calls, 1);

  // Assigning over the last direct share leaves only the variadic payload's copy.
  assigned = VariantMatcher();
  EXPECT_TRUE(assigned.isEmpty());
  EXPECT_EQ(log.destroyed, 0);
}

}  // namespace
}  // namespace tavro::query::matcher
