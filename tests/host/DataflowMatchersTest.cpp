#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CountingLeaf.h"
#include "HostMatchers.h"
#include "query/matcher/Bindings.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"
#include "tavro/IRReader.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"

namespace tavro::query::host {
namespace {

using matcher::DynMatcher;
using matcher::MatchFinder;
using matcher::internal::Diagnostics;
using matcher::internal::Parser;

// "name@line" for an operation of a file.
std::string shownOp(tavro::Operation* op) {
  std::optional<tavro::FileLineColLoc> loc = tavro::FileLineColLoc::findIn(op->getLoc());
  return op->getName().str() + "@" + (loc ? std::to_string(loc->getLine()) : "?");
}

// The matches as "root:[bound,...]" in the finder's order, or "root" for one that binds only
// itself.
std::string shown(const std::vector<MatchFinder::MatchResult>& matches) {
  std::string text;
  for (const auto& match : matches) {
    text += (text.empty() ? "" : " ") + shownOp(match.rootOp);
    if (match.matchedOps == std::vector<tavro::Operation*>{match.rootOp}) continue;
    text += ":[";
    for (size_t i = 0; i < match.matchedOps.size(); ++i)
      text += (i ? "," : "") + shownOp(match.matchedOps[i]);
    text += "]";
  }
  return text;
}

struct Case {
  const char* expression;
  const char* expected;
};

class DataflowMatchersTest : public ::testing::Test {
 protected:
  DataflowMatchersTest() { registerHostMatchers(registry_); }

  static void SetUpTestSuite() {
    tavro::IRError error;
    sample_ = tavro::readIRFile(EXAMPLES_DIR "/dataflow.ir", error).release();
    ASSERT_NE(sample_, nullptr) << error.message;
  }
  static void TearDownTestSuite() { std::unique_ptr<tavro::Operation>(sample_).reset(); }

  // Parses `expression`, with `counted` standing for a leaf that counts its questions.
  std::optional<DynMatcher> parse(const std::string& expression, Diagnostics& diagnostics) {
    pelko::StringRef text(expression);
    return Parser::parseMatcherExpression(text, registry_, &namedValues_, &diagnostics);
  }

  // The matches of `expression` over the sample, or the diagnostics when it does not parse.
  std::string matches(const std::string& expression) {
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed = parse(expression, diagnostics);
    if (!parsed) return diagnostics.toString();
    return shown(MatchFinder().collectMatches(sample_, *parsed));
  }

  std::string boundNames(const std::string& expression);

  template <size_t N>
  void expectAll(const Case (&cases)[N]) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expression);
      EXPECT_EQ(matches(c.expression), c.expected);
    }
  }

  static tavro::Operation* sample_;
  matcher::Registry registry_;
  matcher::NamedValueMap namedValues_;
};

tavro::Operation* DataflowMatchersTest::sample_ = nullptr;

// examples/dataflow.ir: the dot product (lines 6-24), a function with an add of zero and a dead
// value (25-33), and a counting loop built from blocks, whose carried value goes round the back
// edge (34-45).
TEST_F(DataflowMatchersTest, OperandsAndTheirDefiningOperations) {
  const Case cases[] = {
      {"hasOperand(hasName(\"arith.const\"))",
       "ctl.loop@9:[arith.const@8] cmp.lt@17:[arith.const@8] arith.sub@20:[arith.const@8] "
       "arith.add@28:[arith.const@27] arith.add@40:[arith.const@37]"},
      // Every defining operation that matches, in operand order.
      {"hasOperand(hasName(\"mem.load\"))", "arith.mul@13:[mem.load@11,mem.load@12]"},
      {"hasOperand(anyOf(hasName(\"arith.const\"), hasName(\"ctl.loop\")))",
       "ctl.loop@9:[arith.const@8] cmp.lt@17:[ctl.loop@9,arith.const@8] "
       "arith.sub@20:[arith.const@8,ctl.loop@9] arith.add@28:[arith.const@27] "
       "arith.add@40:[arith.const@37]"},
      // A successor's argument is no operand: ^head(%start) does not make the branch match.
      {"allOf(hasName(\"ctl.br\"), hasOperand(hasName(\"arith.const\")))", ""},
      {"operand(1, hasName(\"arith.const\"))",
       "cmp.lt@17:[arith.const@8] arith.add@28:[arith.const@27] arith.add@40:[arith.const@37]"},
      {"operand(0, hasName(\"arith.const\"))",
       "ctl.loop@9:[arith.const@8] arith.sub@20:[arith.const@8]"},
      {"operand(2, hasName(\"arith.const\"))", ""},
      // A block argument has no defining operation.
      {"operand(0, anyOf())", ""},
      {"operandIsArgument(1)", "mem.load@11 mem.load@12 arith.mul@29 arith.divrem@31 cmp.lt@41"},
      {"operandIsArgument(2)", ""},
      {"sameOperands(0, 1)", "arith.mul@30"},
      {"sameOperands(1, 2)", ""},
      {"allOf(hasName(\"ctl.br\"), operandCount(0))", "ctl.br@21 ctl.br@38"},
      {"allOf(hasName(\"ctl.cond_br\"), operandCount(1))", "ctl.cond_br@18 ctl.cond_br@42"},
      {"resultCount(2)", "arith.divrem@31"},
      {"operandType(0, \"mem.ref\")", "mem.load@11 mem.load@12"},
      {"operandType(1, \"i64\")", "mem.load@11 mem.load@12 arith.add@40 cmp.lt@41"},
      {"resultType(0, \"i1\")", "cmp.lt@17 cmp.lt@41"},
      {"resultType(1, \"i32\")", "arith.divrem@31"},
      {"resultType(1, \"i1\")", ""},
  };
  expectAll(cases);
}

TEST_F(DataflowMatchersTest, ResultsAndTheirUsers) {
  const Case cases[] = {
      // %1 has two users, one of which uses it twice.
      {"hasUser(hasName(\"arith.mul\"))",
       "mem.load@11:[arith.mul@13] mem.load@12:[arith.mul@13] "
       "arith.add@28:[arith.mul@29,arith.mul@30]"},
      // A branch uses what it passes to a block as much as its operands.
      {"hasUser(hasName(\"ctl.cond_br\"))",
       "ctl.loop@9:[ctl.cond_br@18] cmp.lt@17:[ctl.cond_br@18] arith.add@40:[ctl.cond_br@42] "
       "cmp.lt@41:[ctl.cond_br@42]"},
      // What the inner matcher binds follows the operation it matched.
      {"hasUser(hasOperand(hasName(\"mem.load\")))",
       "mem.load@11:[arith.mul@13,mem.load@11,mem.load@12] "
       "mem.load@12:[arith.mul@13,mem.load@11,mem.load@12]"},
      {"hasUser(hasName(\"func.def\"))", ""},
      // %3 is never used; divrem's %rem is not either, but its %q is.
      {"hasNoUses()", "arith.mul@30"},
      {"allOf(hasName(\"arith.mul\"), hasOneUse())", "arith.mul@13 arith.mul@29"},
      {"allOf(resultCount(2), hasOneUse())", "arith.divrem@31"},
      // Three uses, two of them by one operation.
      {"allOf(hasName(\"arith.add\"), hasOneUse())", "arith.add@14"},
  };
  expectAll(cases);
}

TEST_F(DataflowMatchersTest, BlocksAndSuccessorsByLabel) {
  const Case cases[] = {
      {"inBlock(\"body\")", "mem.load@11 mem.load@12 arith.mul@13 arith.add@14 ctl.yield@15"},
      {"inBlock(\"^neg\")", "arith.sub@20 ctl.br@21"},
      {"inBlock(\"nowhere\")", ""},
      {"branchesTo(\"done\")", "ctl.cond_br@18 ctl.br@21"},
      {"branchesTo(\"^head\")", "ctl.br@38 ctl.cond_br@42"},
      {"branchesTo(\"entry\")", ""},
  };
  expectAll(cases);
}

TEST_F(DataflowMatchersTest, SlicesFollowValuesThroughSteps) {
  const Case cases[] = {
      // The loop's body reads the loads; its yield passes nothing on, so nothing outside does.
      {"dependsOn(hasName(\"mem.load\"), 8)",
       "arith.mul@13:[mem.load@11] arith.add@14:[mem.load@11] ctl.yield@15:[mem.load@11]"},
      // %r takes %sum and %m from the branches to ^done: the loop is a step further.
      {"allOf(hasName(\"func.ret\"), dependsOn(hasName(\"ctl.loop\"), 1))", ""},
      {"allOf(hasName(\"func.ret\"), dependsOn(hasName(\"ctl.loop\"), 2))",
       "func.ret@23:[ctl.loop@9]"},
      // The nearest wins: the last return reaches %one in two steps, %start in three.
      {"allOf(hasName(\"func.ret\"), dependsOn(hasName(\"arith.const\"), 8))",
       "func.ret@23:[arith.const@8] func.ret@32:[arith.const@27] func.ret@44:[arith.const@37]"},
      // A branch depends on what it passes.
      {"allOf(hasName(\"ctl.br\"), dependsOn(hasName(\"arith.sub\"), 1))",
       "ctl.br@21:[arith.sub@20]"},
      // The carried value goes round the back edge and reaches the add that made it.
      {"allOf(hasName(\"arith.add\"), dependsOn(hasName(\"arith.add\"), 1))", ""},
      // It binds itself, which the names below show.
      {"allOf(hasName(\"arith.add\"), dependsOn(hasName(\"arith.add\"), 2))", "arith.add@40"},
      {"allOf(hasName(\"arith.add\"), feeds(hasName(\"arith.add\"), 2))", "arith.add@40"},
      {"feeds(hasName(\"func.ret\"), 1)",
       "arith.divrem@31:[func.ret@32] arith.add@40:[func.ret@44]"},
      // Through a successor argument into ^done's %r, then to its user.
      {"feeds(hasName(\"func.ret\"), 2)",
       "ctl.loop@9:[func.ret@23] arith.sub@20:[func.ret@23] arith.mul@29:[func.ret@32] "
       "arith.divrem@31:[func.ret@32] arith.const@37:[func.ret@44] arith.add@40:[func.ret@44]"},
      // What the inner matcher binds follows the operation reached.
      {"allOf(hasName(\"arith.add\"), dependsOn(hasOperand(hasName(\"mem.load\")), 1))",
       "arith.add@14:[arith.mul@13,mem.load@11,mem.load@12]"},
  };
  expectAll(cases);
}

TEST_F(DataflowMatchersTest, RefusesADepthOutsideOneToSixtyFourAtTheArgument) {
  const Case cases[] = {
      {"dependsOn(isLeaf(), 0)",
       "1:21: Failed to build matcher: the depth of dependsOn must be from 1 to 64, not 0."},
      {"feeds(isLeaf(), 65)",
       "1:17: Failed to build matcher: the depth of feeds must be from 1 to 64, not 65."},
      {"feeds(isLeaf(), 4294967295)",
       "1:17: Failed to build matcher: the depth of feeds must be from 1 to 64, not 4294967295."},
      // The kinds are checked first.
      {"dependsOn(isLeaf(), \"8\")",
       "1:21: Incorrect type for arg 2. (Expected = Signed) != (Actual = String)"},
      {"dependsOn(0, isLeaf())",
       "1:11: Incorrect type for arg 1. (Expected = Matcher) != (Actual = Signed)"},
      {"feeds(isLeaf())", "1:1: Incorrect argument count. (Expected = 2) != (Actual = 1)"},
      {"operand(isLeaf(), 0)",
       "1:9: Incorrect type for arg 1. (Expected = Signed) != (Actual = Matcher)"},
      {"resultType(\"i1\")", "1:1: Incorrect argument count. (Expected = 2) != (Actual = 1)"},
      {"inBlock(1)", "1:9: Incorrect type for arg 1. (Expected = String) != (Actual = Signed)"},
      {"hasNoUses(1)", "1:1: Incorrect argument count. (Expected = 0) != (Actual = 1)"},
  };
  expectAll(cases);
  EXPECT_EQ(matches("allOf(hasName(\"ctl.yield\"), dependsOn(isLeaf(), 64))"),
            "ctl.yield@15:[arith.add@14]");
}

// The matches of `expression` with what each name bound, as "root name=op,op ..." joined by
// " | ".
std::string DataflowMatchersTest::boundNames(const std::string& expression) {
  Diagnostics diagnostics;
  std::optional<DynMatcher> parsed = parse(expression, diagnostics);
  if (!parsed) return diagnostics.toString();
  std::string text;
  for (const MatchFinder::BoundMatch& match : MatchFinder().collectBoundMatches(sample_, *parsed)) {
    text += (text.empty() ? "" : " | ") + shownOp(match.rootOp);
    for (const MatchFinder::NamedOperations& named : match.bindings) {
      text += " " + *named.name + "=";
      for (size_t i = 0; i < named.ops.size(); ++i) text += (i ? "," : "") + shownOp(named.ops[i]);
    }
  }
  return text;
}

TEST_F(DataflowMatchersTest, ANameOnTheInnerMatcherBindsTheRelatedOperation) {
  const Case cases[] = {
      {"operand(1, hasName(\"arith.const\").extract(\"c\"))",
       "cmp.lt@17 c=arith.const@8 | arith.add@28 c=arith.const@27 | arith.add@40 c=arith.const@37"},
      {"hasUser(hasName(\"arith.mul\").extract(\"user\"))",
       "mem.load@11 user=arith.mul@13 | mem.load@12 user=arith.mul@13 | "
       "arith.add@28 user=arith.mul@29,arith.mul@30"},
      // The loop matched the named matcher and was then rejected: it binds nothing.
      {"allOf(hasName(\"cmp.lt\"), hasOperand(allOf(anyOf(hasName(\"ctl.loop\"), "
       "hasName(\"arith.const\")).extract(\"d\"), hasName(\"arith.const\"))))",
       "cmp.lt@17 d=arith.const@8"},
      // The second load's answer comes from the first one's, names and all.
      {"hasUser(hasOperand(hasName(\"mem.load\").extract(\"load\")))",
       "mem.load@11 load=mem.load@11,mem.load@12 | mem.load@12 load=mem.load@11,mem.load@12"},
      {"dependsOn(hasName(\"mem.load\").extract(\"load\"), 8)",
       "arith.mul@13 load=mem.load@11 | arith.add@14 load=mem.load@11 | "
       "ctl.yield@15 load=mem.load@11"},
      // The carried value reaches the add that made it.
      {"allOf(hasName(\"arith.add\"), dependsOn(hasName(\"arith.add\").extract(\"self\"), 2))",
       "arith.add@40 self=arith.add@40"},
      {"allOf(hasName(\"arith.add\"), feeds(hasName(\"arith.add\").extract(\"self\"), 2))",
       "arith.add@40 self=arith.add@40"},
      {"feeds(hasName(\"func.ret\").extract(\"ret\"), 1).extract(\"from\")",
       "arith.divrem@31 ret=func.ret@32 from=func.ret@32 | "
       "arith.add@40 ret=func.ret@44 from=func.ret@44"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(boundNames(c.expression), c.expected);
  }
}

// Answers as `inner` does, and records how many pairs each answer with names handed over.
class HandedPairs : public matcher::MatcherBase {
 public:
  HandedPairs(DynMatcher inner, std::vector<size_t>* handed)
      : inner_(std::move(inner)), handed_(handed) {}
  bool match(tavro::Operation* op) override { return inner_.match(op); }
  bool match(tavro::Operation* op, matcher::SetVector& matchedOps) override {
    return inner_.match(op, matchedOps);
  }
  bool matchAndBind(tavro::Operation* op, matcher::SetVector& matchedOps,
                    matcher::Bindings& bindings) override {
    matcher::Bindings::Mark mark = bindings.mark();
    bool matched = inner_.matchAndBind(op, matchedOps, bindings);
    handed_->push_back(bindings.since(mark).size());
    return matched;
  }
  pelko::ArrayRef<DynMatcher> bindingInnerMatchers() const override { return inner_; }

 private:
  DynMatcher inner_;
  std::vector<size_t>* handed_;
};

// A value with thousands of users, after more operations of its block than a match lists:
// each answer at a sink relates it to all of those, so each match lists the first a match can
// and counts the rest exactly, whether its answer was made afresh or handed over from memory,
// and what an inner matcher counted without handing it over is counted too. Handing over every
// pair at every answer cost a value with n users n * n pairs. Only the sinks match, so that
// the operations each match relates to, all the value's users, are a few thousand in all.
TEST_F(DataflowMatchersTest, AValueWithThousandsOfUsersListsTheBoundAndCountsTheRest) {
  const size_t kMax = MatchFinder::kMaxBindingsPerMatch;
  const size_t earlier = kMax + 200, negations = 2000, sinks = 3;
  std::string text = "module {\n  func.def {\n  ^entry:\n";
  for (size_t i = 0; i < earlier; ++i)
    text += "    %c" + std::to_string(i) + " = arith.const(value = 0) : i32\n";
  text += "    %v = test.source : i32\n";
  for (size_t i = 0; i < negations; ++i)
    text += "    %n" + std::to_string(i) + " = arith.neg(%v) : i32\n";
  for (size_t i = 0; i < sinks; ++i) text += "    test.sink(%v)\n";
  text += "    func.ret(%v)\n  }\n}\n";
  tavro::IRError error;
  std::unique_ptr<tavro::Operation> tree = tavro::parseIR(text, "users.ir", error);
  ASSERT_TRUE(tree) << error.message;
  pelko::ArrayRef<tavro::Operation*> block = tree->getRegion(0)
                                                 .getBlocks()[0]
                                                 ->getOperations()[0]
                                                 ->getRegion(0)
                                                 .getBlocks()[0]
                                                 ->getOperations();
  // In text order: the operations before the value's, and its users, the return last.
  const std::vector<tavro::Operation*> before(block.begin(), block.begin() + earlier);
  const std::vector<tavro::Operation*> users(block.begin() + earlier + 1, block.end());
  const std::vector<tavro::Operation*> sinkOps(users.end() - 1 - sinks, users.end() - 1);
  // Named values asked twice at a sink: the first answer is rejected after it bound and
  // counted, and the second comes from memory. `handed` records how many pairs each answer of
  // `overUsers` handed over.
  std::vector<size_t> handed;
  auto let = [&](const char* name, const char* expression, std::vector<size_t>* record) {
    Diagnostics diagnostics;
    std::optional<DynMatcher> value = parse(expression, diagnostics);
    ASSERT_TRUE(value) << diagnostics.toString();
    if (record) value = DynMatcher(new HandedPairs(*value, record));
    namedValues_[name] = matcher::VariantValue(matcher::VariantMatcher::SingleMatcher(*value));
  };
  let("overUsers", "hasOperand(hasUser(anything().extract(\"u\")))", &handed);
  let("overEarlier", "hasOperand(follows(anything().extract(\"e\")))", nullptr);

  struct UsersCase {
    const char* expression;  // at the sinks
    const char* name;
    const std::vector<tavro::Operation*>* run;  // the first kMax are listed
    size_t more;
  };
  const UsersCase cases[] = {
      {"hasOperand(hasUser(anything().extract(\"u\")))", "u", &users, users.size() - kMax},
      {"dependsOn(hasUser(anything().extract(\"u\")), 1)", "u", &users, users.size() - kMax},
      {"anyOf(allOf(overUsers, hasName(\"none\")), overUsers)", "u", &users, users.size() - kMax},
      {"hasOperand(follows(anything().extract(\"e\")))", "e", &before, earlier - kMax},
      {"dependsOn(allOf(hasName(\"test.source\"), follows(anything().extract(\"e\"))), 1)", "e",
       &before, earlier - kMax},
      {"anyOf(allOf(overEarlier, hasName(\"none\")), overEarlier)", "e", &before, earlier - kMax},
      // The users fill the list, and the operations before the value's are all counted.
      {"hasOperand(allOf(hasUser(anything().extract(\"u\")), "
       "follows(anything().extract(\"e\"))))",
       "u", &users, users.size() - kMax + earlier},
  };
  for (const UsersCase& c : cases) {
    SCOPED_TRACE(c.expression);
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed =
        parse("allOf(hasName(\"test.sink\"), " + std::string(c.expression) + ")", diagnostics);
    ASSERT_TRUE(parsed) << diagnostics.toString();
    std::vector<MatchFinder::BoundMatch> found =
        MatchFinder().collectBoundMatches(tree.get(), *parsed);
    ASSERT_EQ(found.size(), sinks);
    const std::vector<tavro::Operation*> listed(c.run->begin(), c.run->begin() + kMax);
    for (size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE("sink " + std::to_string(i));
      EXPECT_EQ(found[i].rootOp, sinkOps[i]);
      ASSERT_EQ(found[i].bindings.size(), 1u);
      EXPECT_EQ(*found[i].bindings[0].name, c.name);
      EXPECT_EQ(found[i].bindings[0].ops, listed);
      EXPECT_EQ(found[i].moreBindings, c.more);
    }
  }
  // The first answer at the first sink, made afresh, hands over all it found; each after it
  // only what a match lists.
  ASSERT_EQ(handed.size(), 2 * sinks);
  EXPECT_EQ(handed[0], users.size());
  for (size_t i = 1; i < handed.size(); ++i) EXPECT_EQ(handed[i], kMax) << "answer " << i;
}

// A walk that begins inside the tree still follows values out of where it began.
TEST_F(DataflowMatchersTest, SlicesLeaveAWalkThatBeginsInsideTheTree) {
  tavro::Operation* loop = sample_->getRegion(0)
                               .getBlocks()[0]
                               ->getOperations()[0]
                               ->getRegion(0)
                               .getBlocks()[0]
                               ->getOperations()[1];
  ASSERT_EQ(shownOp(loop), "ctl.loop@9");
  const Case cases[] = {
      {"feeds(hasName(\"cmp.lt\"), 1)", "ctl.loop@9:[cmp.lt@17]"},
      {"dependsOn(hasName(\"arith.const\"), 1)", "ctl.loop@9:[arith.const@8]"},
      {"hasUser(hasName(\"arith.sub\"))", "ctl.loop@9:[arith.sub@20]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed = parse(c.expression, diagnostics);
    ASSERT_TRUE(parsed) << diagnostics.toString();
    EXPECT_EQ(shown(MatchFinder().collectMatches(loop, *parsed)), c.expected);
  }
}

// `functions` functions of `count` adds in a loop built from blocks, each add using the two
// values before it, the first two carried round the back edge.
std::string addsInALoop(unsigned count, unsigned functions = 1) {
  auto value = [](unsigned i) { return "%v" + std::to_string(i); };
  std::string last = value(count + 1), beforeLast = value(count);
  std::string function =
      "  func.def {\n  ^entry(%a: i32):\n    ctl.br(^loop(%a, %a))\n"
      "  ^loop(%v0: i32, %v1: i32):\n";
  for (unsigned i = 2; i < count + 2; ++i)
    function +=
        "    " + value(i) + " = arith.add(" + value(i - 1) + ", " + value(i - 2) + ") : i32\n";
  function += "    ctl.cond_br(" + last + ", ^loop(" + last + ", " + beforeLast + "), ^exit)\n";
  function += "  ^exit:\n    func.ret(" + last + ")\n  }\n";
  std::string text = "module {\n";
  for (unsigned i = 0; i < functions; ++i) text += function;
  return text + "}\n";
}

TEST_F(DataflowMatchersTest, ASliceAsksItsInnerMatcherOncePerOperationWhateverTheDepth) {
  const unsigned adds = 2000;
  tavro::IRError error;
  std::unique_ptr<tavro::Operation> tree = tavro::parseIR(addsInALoop(adds), "adds.ir", error);
  ASSERT_TRUE(tree) << error.message;
  const unsigned operations = adds + 5;
  struct Slice {
    const char* expression;
    size_t matches;
  };
  // Backwards every add, the conditional branch and the return reach an add; forwards only
  // the adds do.
  for (Slice slice :
       {Slice{"dependsOn(counted, 64)", adds + 2}, Slice{"feeds(counted, 64)", adds}}) {
    SCOPED_TRACE(slice.expression);
    std::atomic<unsigned> calls{0};
    namedValues_["counted"] = matcher::VariantValue(
        matcher::VariantMatcher::SingleMatcher(DynMatcher(new CountingLeaf("arith.add", &calls))));
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed = parse(slice.expression, diagnostics);
    ASSERT_TRUE(parsed) << diagnostics.toString();
    EXPECT_EQ(MatchFinder().collectMatches(tree.get(), *parsed).size(), slice.matches);
    EXPECT_LE(calls.load(), operations);
  }
}

// Several threads, each with walks of its own, find what one does.
TEST_F(DataflowMatchersTest, ParallelMatchesAreTheSerialOnes) {
  tavro::IRError error;
  std::unique_ptr<tavro::Operation> tree = tavro::parseIR(addsInALoop(12, 16), "adds.ir", error);
  ASSERT_TRUE(tree) << error.message;
  for (const char* expression :
       {"dependsOn(hasName(\"arith.add\"), 3)", "feeds(hasName(\"func.ret\"), 64)",
        "hasOperand(hasName(\"arith.add\"))", "hasUser(hasOperand(hasName(\"arith.add\")))"}) {
    SCOPED_TRACE(expression);
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed = parse(expression, diagnostics);
    ASSERT_TRUE(parsed) << diagnostics.toString();
    std::string serial = shown(MatchFinder().collectMatches(tree.get(), *parsed));
    EXPECT_FALSE(serial.empty());
    EXPECT_EQ(shown(MatchFinder().collectMatchesInParallel(tree.get(), *parsed, 4)), serial);
  }
}

// A slice remembers the names its inner matcher bound, by their numbers in the walk's record of
// names; a thread that matched several parts of the tree with a record per part replayed them
// into a record that did not have them.
TEST_F(DataflowMatchersTest, ParallelMatchesBindTheSerialNames) {
  tavro::IRError error;
  std::unique_ptr<tavro::Operation> tree = tavro::parseIR(addsInALoop(12, 16), "adds.ir", error);
  ASSERT_TRUE(tree) << error.message;
  auto shownWithNames = [](const std::vector<MatchFinder::BoundMatch>& matches) {
    std::string text;
    for (const MatchFinder::BoundMatch& match : matches) {
      text += " | " + shownOp(match.rootOp);
      for (const MatchFinder::NamedOperations& named : match.bindings)
        for (tavro::Operation* op : named.ops) text += " " + *named.name + "=" + shownOp(op);
    }
    return text;
  };
  for (const char* expression : {"dependsOn(hasName(\"arith.add\").extract(\"a\"), 3)",
                                 "feeds(hasName(\"func.ret\").extract(\"r\"), 64)"}) {
    SCOPED_TRACE(expression);
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed = parse(expression, diagnostics);
    ASSERT_TRUE(parsed) << diagnostics.toString();
    std::string serial = shownWithNames(MatchFinder().collectBoundMatches(tree.get(), *parsed));
    EXPECT_NE(serial.find('='), std::string::npos);
    EXPECT_EQ(shownWithNames(MatchFinder().collectBoundMatchesInParallel(tree.get(), *parsed, 4)),
              serial);
  }
}

}  // namespace
}  // namespace tavro::query::host
