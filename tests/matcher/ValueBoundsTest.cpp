// The bounds on a matcher value's nesting and size hold across named values: a host that keeps
// wrapping a stored value, or doubles it through a chain of names, is refused at the bound, and
// the deepest value it kept still matches and is destroyed without exhausting the stack.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestMatchers.h"
#include "query/matcher/Descriptors.h"
#include "query/matcher/Parser.h"
#include "tavro/Operation.h"

namespace {

using namespace tavro::query::matcher;

// Matches where its inner matcher does, by calling it: matching recurses once per level.
class Wrap : public MatcherBase {
 public:
  explicit Wrap(DynMatcher inner) : inner_(std::move(inner)) {}
  bool match(tavro::Operation* op) override { return inner_.match(op); }
  bool match(tavro::Operation* op, SetVector& set) override { return inner_.match(op, set); }

 private:
  DynMatcher inner_;
};

class ValueBoundsTest : public ::testing::Test {
 protected:
  ValueBoundsTest() {
    registerCombinators(registry);
    // Every leaf() shares one implementation, so that its destruction shows that the whole
    // value went.
    DynMatcher leaf(new testmatchers::ScriptedMatcher("leaf", true, nullptr, {}, &destroyed));
    registry.registerMatcherDescriptor(
        "leaf", std::make_unique<FixedArgumentsDescriptor>(
                    std::vector<ArgKind>{}, [leaf](pelko::ArrayRef<ParserValue>) {
                      return VariantMatcher::SingleMatcher(leaf);
                    }));
    // A host's own single matcher over its argument: the library, not the host, counts it.
    registry.registerMatcherDescriptor(
        "wrap", std::make_unique<FixedArgumentsDescriptor>(
                    std::vector<ArgKind>{ArgKind::Matcher}, [](pelko::ArrayRef<ParserValue> args) {
                      return VariantMatcher::SingleMatcher(
                          DynMatcher(new Wrap(*args[0].value.getMatcher().getDynMatcher())));
                    }));
  }

  // How a host keeps what it parsed under a name: the parsed value itself, or the matcher of
  // `Parser::parseMatcherExpression` wrapped again as a value of its own.
  enum class Keep { Value, Handle };

  // Parses `expression` and keeps it as `name`; the printed diagnostics, or "ok".
  std::string let(const std::string& name, std::string expression, Keep keep = Keep::Value) {
    pelko::StringRef text(expression);
    Diagnostics diagnostics;
    VariantValue value;
    if (keep == Keep::Value) {
      if (!Parser::parseExpression(text, registry, &namedValues, &value, &diagnostics))
        return diagnostics.toString();
    } else {
      std::optional<DynMatcher> matcher =
          Parser::parseMatcherExpression(text, registry, &namedValues, &diagnostics);
      if (!matcher) return diagnostics.toString();
      value = VariantMatcher::SingleMatcher(*matcher);
    }
    namedValues[name] = value;
    return "ok";
  }

  Registry registry;
  NamedValueMap namedValues;
  int destroyed = 0;
};

const char kNestingError[] =
    "Failed to build matcher: nesting limit of 256 matcher calls exceeded.";
const char kSizeError[] = "Failed to build matcher: size limit of 100000 matcher calls exceeded.";

TEST_F(ValueBoundsTest, RewrappingANamedValueStopsAtTheBound) {
  struct Case {
    const char* start;
    const char* rewrap;
    Keep keep;
    int rounds;  // that succeed before the refusal
    std::string refusal;
    uint32_t nesting, size;  // of the last value kept
  };
  const Case cases[] = {
      {"leaf()", "wrap(m)", Keep::Value, 255, std::string("1:1: ") + kNestingError, 256, 256},
      {"leaf()", "anyOf(m)", Keep::Value, 255, std::string("1:1: ") + kNestingError, 256, 256},
      {"leaf()", "wrap(m).extract(\"b\")", Keep::Value, 255, std::string("1:1: ") + kNestingError,
       256, 256},
      // Two levels a round, from an even start: the inner call is the one that crosses.
      {"wrap(leaf())", "wrap(wrap(m))", Keep::Value, 127, std::string("1:6: ") + kNestingError, 256,
       256},
      // Two levels a round and twice the size: the size bound comes first.
      {"leaf()", "anyOf(m, anyOf(m))", Keep::Value, 15, std::string("1:1: ") + kSizeError, 31,
       98302},
      {"leaf()", "anyOf(m, m)", Keep::Value, 15, std::string("1:1: ") + kSizeError, 16, 65535},
      // The matcher a parse gives, kept and wrapped again as a value of the host's own, still
      // carries what the parser counted.
      {"leaf()", "allOf(m)", Keep::Handle, 255, std::string("1:1: ") + kNestingError, 256, 256},
      {"leaf()", "wrap(m).extract(\"b\")", Keep::Handle, 255, std::string("1:1: ") + kNestingError,
       256, 256},
      {"leaf()", "anyOf(m, m)", Keep::Handle, 15, std::string("1:1: ") + kSizeError, 16, 65535},
  };
  auto op = tavro::Operation::create("op");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rewrap);
    destroyed = 0;
    ASSERT_EQ(let("m", c.start, c.keep), "ok");
    // A host's loop of 100,000 re-wraps; it stops at the first refusal, since every later
    // round would be refused alike.
    int rounds = 0;
    std::string refusal;
    for (; rounds < 100000; ++rounds) {
      refusal = let("m", c.rewrap, c.keep);
      if (refusal != "ok") break;
    }
    EXPECT_EQ(rounds, c.rounds);
    EXPECT_EQ(refusal, c.refusal);

    const VariantMatcher& kept = namedValues["m"].getMatcher();
    EXPECT_EQ(kept.getCost().nesting, c.nesting);
    EXPECT_EQ(kept.getCost().size, c.size);
    std::optional<DynMatcher> matcher = kept.getDynMatcher();
    ASSERT_TRUE(matcher);
    EXPECT_TRUE(matcher->match(op.get()));
    SetVector set;
    EXPECT_TRUE(matcher->match(op.get(), set));
    matcher.reset();
    namedValues["m"] = VariantValue();
    EXPECT_EQ(destroyed, 0);  // the registry's descriptor still holds the leaf
  }
  registry = Registry();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ValueBoundsTest, ADoublingChainIsRefusedAtTheLinkThatCrossesTheSize) {
  ASSERT_EQ(let("a0", "anyOf(leaf(), leaf())"), "ok");
  std::string refusal;
  int link = 1;
  for (; link <= 24; ++link) {
    std::string previous = "a" + std::to_string(link - 1);
    refusal = let("a" + std::to_string(link), "anyOf(" + previous + ", " + previous + ")");
    if (refusal != "ok") break;
  }
  // a(n) runs 2^(n+2) - 1 calls: a14 is 65535, a15 would be 131071.
  EXPECT_EQ(link, 15);
  EXPECT_EQ(refusal, std::string("1:1: ") + kSizeError);
  EXPECT_EQ(namedValues["a14"].getMatcher().getCost().size, 65535u);

  // The combinator was built with the value, over the one of the link before it; asking for
  // it again builds nothing.
  std::optional<DynMatcher> a14 = namedValues["a14"].getMatcher().getDynMatcher();
  ASSERT_TRUE(a14);
  EXPECT_EQ(a14->getImplementation(),
            namedValues["a14"].getMatcher().getDynMatcher()->getImplementation());
  auto op = tavro::Operation::create("op");
  EXPECT_TRUE(a14->match(op.get()));
}

}  // namespace
