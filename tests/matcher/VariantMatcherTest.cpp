/*
 * Puts a VariantMatcher through its three states, without payload, over a single matcher and over
 * a variadic operator, and checks what it hands out, its type text, its cost and how copies share
 * a payload. Leaves made by the fixture append their label to its log when matched and count their
 * own destruction. From these two records a test tells which leaves a combinator reached, in which
 * order, and whether an implementation is still held.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TestMatchers.h"
#include "query/matcher/VariantValue.h"

namespace {

using namespace testmatchers;
using tavro::query::matcher::VariantMatcher;
using Op = DynMatcher::VariadicOperator;
using Calls = std::vector<std::string>;

class VariantMatcherTest : public testing::Test {
 protected:
  // DynMatcher takes over the new leaf. The leaf keeps pointers to log and destroyed, so no
  // matcher made here may outlive the fixture object.
  VariantMatcher single(std::string label, bool answer) {
    return VariantMatcher::SingleMatcher(
        DynMatcher(new ScriptedMatcher(std::move(label), answer, &log, {}, &destroyed)));
  }

  Calls log;
  // Adds up over the leaves of a test, so 0 means that none has gone yet.
  int destroyed = 0;
};

TEST_F(VariantMatcherTest, TypeTextIsNothingInEveryState) {
  VariantMatcher wasReset = single("m", true);
  wasReset.reset();
  EXPECT_EQ(destroyed, 1);
  struct Case {
    const char* name;
    VariantMatcher matcher;
    bool empty;
  };
  // A variadic operator without arguments still has a payload, so unlike a default or reset
  // matcher it is not empty and yields a DynMatcher.
  const Case cases[] = {
      {"default", VariantMatcher(), true},
      {"after reset", wasReset, true},
      {"single", single("m", true), false},
      {"variadic", VariantMatcher::VariadicOperatorMatcher(Op::AllOf, {}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.matcher.isEmpty(), c.empty);
    EXPECT_EQ(c.matcher.getPayload() == nullptr, c.empty);
    EXPECT_EQ(c.matcher.getDynMatcher().has_value(), !c.empty);
    EXPECT_EQ(c.matcher.getTypeAsString(), "<Nothing>");
  }
}

TEST_F(VariantMatcherTest, SinglePayloadHandsOutTheSameMatcher) {
  auto* leaf = new ScriptedMatcher("m", true, &log);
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

TEST_F(VariantMatcherTest, VariadicPayloadSkipsWhatConstructVariadicOperatorRefuses) {
  const VariantMatcher yes = single("yes", true);
  const VariantMatcher no = single("no", false);
  const VariantMatcher none;
  struct Case {
    const char* name;
    Op op;
    std::vector<VariantMatcher> args;
    bool matches;  // what the combinator answers, whichever way it was built
    Calls calls;   // the leaves it reaches
    bool refused;  // whether constructVariadicOperator gives nothing
  };
  // In the cases over two leaves the first answer does not settle the result, so both are reached
  // and the log shows their order: any-of over no and yes has to go on after no.
  const Case cases[] = {
      {"all-of over nothing", Op::AllOf, {}, true, {}, false},
      {"any-of over nothing", Op::AnyOf, {}, false, {}, false},
      {"any-of skips a trailing empty argument", Op::AnyOf, {no, none}, false, {"no"}, true},
      {"all-of skips a leading empty argument", Op::AllOf, {none, yes}, true, {"yes"}, true},
      {"all-of over two", Op::AllOf, {yes, no}, false, {"yes", "no"}, false},
      {"any-of over two", Op::AnyOf, {no, yes}, true, {"no", "yes"}, false},
      // The inner payload skips its own empty argument; the outer sees a usable matcher.
      {"nested variadic",
       Op::AllOf,
       {VariantMatcher::VariadicOperatorMatcher(Op::AnyOf, {no, none, yes})},
       true,
       {"no", "yes"},
       false},
  };
  // constructVariadicOperator is the strict way: one empty argument makes it give nothing, while
  // the payload leaves that argument out. For any-of over no and none, the payload builds a
  // matcher that asks only no, and strict stays empty.
  const VariantMatcher::MatcherOps ops;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const VariantMatcher matcher = VariantMatcher::VariadicOperatorMatcher(c.op, c.args);
    std::optional<DynMatcher> built = matcher.getDynMatcher();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->getFunctionName(), "");
    EXPECT_EQ(built->match(nullptr), c.matches);
    EXPECT_EQ(log, c.calls);

    // Both ways reach the same leaves, so without this the calls of the first match would still be
    // in the log.
    log.clear();
    std::optional<DynMatcher> strict = ops.constructVariadicOperator(c.op, c.args);
    EXPECT_EQ(!strict, c.refused);
    if (strict) {
      EXPECT_EQ(strict->getFunctionName(), "");
      EXPECT_EQ(strict->match(nullptr), c.matches);
      EXPECT_EQ(log, c.calls);
    }
  }
}

TEST_F(VariantMatcherTest, VariadicPayloadBuildsOneCombinatorOverSharedInners) {
  {
    // The block ends every share in the inner leaf, so that the count after it is final.
    DynMatcher named(new ScriptedMatcher("inner", true, &log, {}, &destroyed));
    named.setFunctionName("bound");
    const VariantMatcher matcher =
        VariantMatcher::VariadicOperatorMatcher(Op::AnyOf, {VariantMatcher::SingleMatcher(named)});
    std::optional<DynMatcher> first = matcher.getDynMatcher();
    std::optional<DynMatcher> second = matcher.getDynMatcher();
    ASSERT_TRUE(first && second);
    // Built once, when the payload was made: every request shares it.
    EXPECT_EQ(first->getImplementation(), second->getImplementation());
    // Even over one argument the operator gets an implementation of its own, and the name bound to
    // the inner matcher does not pass to it.
    EXPECT_NE(first->getImplementation(), named.getImplementation());
    EXPECT_EQ(first->getFunctionName(), "");
    EXPECT_EQ(named.getFunctionName(), "bound");
    EXPECT_TRUE(first->match(nullptr));
    EXPECT_TRUE(second->match(nullptr));
    EXPECT_EQ(log, (Calls{"inner", "inner"}));
  }
  // Every combinator shared the one inner implementation; none copied it.
  EXPECT_EQ(destroyed, 1);
}

TEST_F(VariantMatcherTest, VariadicPayloadTypeTextJoinsOneNothingPerArgument) {
  const VariantMatcher leaf = single("m", true);
  const VariantMatcher anyOfTwo = VariantMatcher::VariadicOperatorMatcher(Op::AnyOf, {leaf, leaf});
  struct Case {
    Op op;
    std::vector<VariantMatcher> args;
    const char* expected;
  };
  // Both operators join with the same sign, and nothing is skipped here: an argument without
  // payload gives its own entry, and a nested operator gives just one, however many arguments it
  // has.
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

TEST_F(VariantMatcherTest, CopiesShareOnePayload) {
  VariantMatcher original = single("m", true);
  const VariantMatcher::Payload* payload = original.getPayload();

  VariantMatcher copied(original);
  VariantMatcher assigned;
  assigned = original;
  VariantMatcher& self = assigned;
  // Self-assignment must not release the payload before taking it again.
  assigned = self;
  EXPECT_EQ(copied.getPayload(), payload);
  EXPECT_EQ(assigned.getPayload(), payload);

  // A variadic payload holds copies of its arguments: what the caller does with its own objects
  // afterwards does not reach it.
  const VariantMatcher variadic = VariantMatcher::VariadicOperatorMatcher(Op::AllOf, {original});
  original.reset();
  copied.reset();
  EXPECT_TRUE(original.isEmpty());
  EXPECT_EQ(assigned.getPayload(), payload);
  // This drops the last share outside variadic, whose copy now alone keeps the leaf alive.
  assigned = VariantMatcher();
  EXPECT_TRUE(assigned.isEmpty());
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(variadic.getDynMatcher()->match(nullptr));
  EXPECT_EQ(log, Calls{"m"});
}

TEST_F(VariantMatcherTest, CostCountsNestingAndEveryUseOfAnArgument) {
  using tavro::query::matcher::MatcherCost;
  auto cost = [](const VariantMatcher& m) {
    MatcherCost c = m.getCost();
    return std::to_string(c.nesting) + "/" + std::to_string(c.size);
  };
  VariantMatcher leaf = single("m", true);
  VariantMatcher twice = VariantMatcher::VariadicOperatorMatcher(Op::AnyOf, {leaf, leaf});
  EXPECT_EQ(cost(VariantMatcher()), "0/0");
  EXPECT_EQ(cost(leaf), "1/1");
  EXPECT_EQ(cost(VariantMatcher::VariadicOperatorMatcher(Op::AllOf, {})), "1/1");
  // An operator adds one level above its deepest argument and one to the sum of their sizes. twice
  // has size 1 + 1 + 1 = 3 though both uses share one payload; the operator below has nesting 1 +
  // 2 = 3 and size 1 + 1 + 3 = 5.
  EXPECT_EQ(cost(twice), "2/3");
  // An argument without payload costs nothing.
  EXPECT_EQ(cost(VariantMatcher::VariadicOperatorMatcher(Op::AllOf, {leaf, twice, {}})), "3/5");

  VariantMatcher raised = leaf;
  raised.raiseCost({7, 2});
  // Each figure keeps its own maximum: 1/1 becomes 7/2, then 7/9. The raise belongs to this
  // object, so leaf, which shares the payload, stays at 1/1.
  raised.raiseCost({3, 9});
  EXPECT_EQ(cost(raised), "7/9");
  EXPECT_EQ(cost(leaf), "1/1");
  raised.reset();
  EXPECT_EQ(cost(raised), "0/0");

  // The figures saturate instead of wrapping around.
  VariantMatcher huge = leaf;
  // Adding one level to UINT32_MAX would wrap to 0 and make the costliest matcher look free.
  huge.raiseCost({UINT32_MAX, UINT32_MAX});
  EXPECT_EQ(cost(VariantMatcher::VariadicOperatorMatcher(Op::AnyOf, {huge, huge})),
            "4294967295/4294967295");
}

}  // namespace
