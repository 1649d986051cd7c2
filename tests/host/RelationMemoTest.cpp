#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CountingLeaf.h"
#include "HostMatchers.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"
#include "tavro/Operation.h"

namespace tavro::query::host {
namespace {

using matcher::DynMatcher;
using matcher::MatchFinder;
using matcher::VariantMatcher;
using matcher::VariantValue;
using matcher::internal::Diagnostics;
using matcher::internal::Parser;

class RelationMemoTest : public ::testing::Test {
 protected:
  RelationMemoTest() { registerHostMatchers(registry_); }

  // Parses `expression`, in which `counted` names a counting leaf for operations named `name`.
  DynMatcher parse(const std::string& expression, const std::string& name = "") {
    namedValues_["counted"] = VariantValue(
        VariantMatcher::SingleMatcher(DynMatcher(new CountingLeaf(name, &leafCalls_))));
    // One that declares it binds nothing, which hasDescendant asks as the walk goes.
    namedValues_["countedLeaf"] = VariantValue(VariantMatcher::SingleMatcher(
        DynMatcher(new CountingLeaf(name, &leafCalls_, matcher::MatcherBase::Binding::None))));
    pelko::StringRef text(expression);
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed =
        Parser::parseMatcherExpression(text, registry_, &namedValues_, &diagnostics);
    EXPECT_TRUE(parsed) << diagnostics.toString();
    return *parsed;
  }

  matcher::Registry registry_;
  matcher::NamedValueMap namedValues_;
  std::atomic<unsigned> leafCalls_{0};
};

// The matches as "root:[bound,...]" in the finder's order.
std::string shown(const std::vector<MatchFinder::MatchResult>& matches) {
  std::string text;
  for (const auto& match : matches) {
    text += (text.empty() ? "" : " ") + match.rootOp->getName().str() + ":[";
    for (size_t i = 0; i < match.matchedOps.size(); ++i)
      text += (i ? "," : "") + match.matchedOps[i]->getName().str();
    text += "]";
  }
  return text;
}

// op0 { op1 { ... op<depth-1> } }, returning the root and, through `ops`, every level.
std::unique_ptr<tavro::Operation> chain(unsigned depth, std::vector<tavro::Operation*>& ops) {
  auto root = tavro::Operation::create("op0");
  ops.assign(1, root.get());
  for (unsigned i = 1; i < depth; ++i)
    ops.push_back(ops.back()->addRegion().addBlock().append("op" + std::to_string(i)));
  return root;
}

TEST_F(RelationMemoTest, NestedRelationsAskTheInnerMatcherOncePerOperation) {
  std::vector<tavro::Operation*> ops;
  std::unique_ptr<tavro::Operation> root = chain(256, ops);
  {
    DynMatcher nested =
        parse("hasDescendant(hasDescendant(hasDescendant(hasDescendant(hasDescendant(counted)))))",
              "op255");
    std::vector<MatchFinder::MatchResult> matches =
        MatchFinder().collectMatches(root.get(), nested);
    // Every operation with five levels below it matches. It binds each descendant that has
    // four levels below it, the deepest first, and after each what that one bound, so the
    // levels up to op255 come right after op251.
    ASSERT_EQ(matches.size(), 251u);
    for (unsigned level = 0; level <= 250; ++level) {
      SCOPED_TRACE(level);
      const MatchFinder::MatchResult& match = matches[250 - level];
      EXPECT_EQ(match.rootOp, ops[level]);
      std::vector<tavro::Operation*> expected(ops.begin() + 251, ops.end());
      for (unsigned below = 250; below > level; --below) expected.push_back(ops[below]);
      EXPECT_EQ(match.matchedOps, expected);
    }
    EXPECT_LE(leafCalls_.load(), 256u);
  }
  leafCalls_ = 0;
  {
    DynMatcher nested = parse("hasAncestor(hasAncestor(hasAncestor(counted)))", "op0");
    std::vector<MatchFinder::MatchResult> matches =
        MatchFinder().collectMatches(root.get(), nested);
    // From op3 down, each binds its ancestors, the nearest first.
    ASSERT_EQ(matches.size(), 253u);
    EXPECT_EQ(matches[252].rootOp, ops[3]);
    EXPECT_EQ(matches[252].matchedOps, (std::vector<tavro::Operation*>{ops[2], ops[1], ops[0]}));
    EXPECT_EQ(matches[0].rootOp, ops[255]);
    EXPECT_EQ(matches[0].matchedOps.size(), 255u);
    EXPECT_LE(leafCalls_.load(), 256u);
  }
}

// a { b { c d { c } } c { d } b { } } in post-order: c c d b d c b a, with `ops` in that order.
std::unique_ptr<tavro::Operation> branching(std::vector<tavro::Operation*>& ops) {
  auto root = tavro::Operation::create("a");
  tavro::Block& top = root->addRegion().addBlock();
  tavro::Operation* b1 = top.append("b");
  tavro::Block& inB1 = b1->addRegion().addBlock();
  tavro::Operation* c1 = inB1.append("c");
  tavro::Operation* d1 = inB1.append("d");
  tavro::Operation* c2 = d1->addRegion().addBlock().append("c");
  tavro::Operation* c3 = top.append("c");
  tavro::Operation* d2 = c3->addRegion().addBlock().append("d");
  tavro::Operation* b2 = top.append("b");
  b2->addRegion().addBlock();
  ops = {c1, c2, d1, b1, d2, c3, b2, root.get()};
  return root;
}

// hasDescendant over a matcher that binds nothing gathers as the finder walks; asked at some
// operations only, or twice at one, it must still find every match and ask each operation once.
TEST_F(RelationMemoTest, DescendantsGatheredInTheWalkAreThoseOfEachSubtree) {
  std::vector<tavro::Operation*> ops;
  std::unique_ptr<tavro::Operation> root = branching(ops);
  struct Case {
    const char* expression;
    const char* matches;
  };
  const Case cases[] = {
      {"hasDescendant(countedLeaf)", "d:[c] b:[c,c] a:[c,c,c]"},
      // Names compared in place, the first of another length than every operation's.
      {"hasDescendant(anyOf(hasName(\"cc\"), hasName(\"c\")))", "d:[c] b:[c,c] a:[c,c,c]"},
      {"allOf(hasName(\"a\"), hasDescendant(countedLeaf))", "a:[c,c,c]"},
      {"allOf(hasName(\"b\"), hasDescendant(countedLeaf))", "b:[c,c]"},
      {"allOf(unless(hasName(\"d\")), hasDescendant(countedLeaf))", "b:[c,c] a:[c,c,c]"},
      // One matcher asked twice at each operation where it fails.
      {"anyOf(gathered, gathered)", "d:[c] b:[c,c] a:[c,c,c]"},
  };
  namedValues_["gathered"] =
      VariantValue(VariantMatcher::SingleMatcher(parse("hasDescendant(countedLeaf)", "c")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    DynMatcher matcher = parse(c.expression, "c");
    leafCalls_ = 0;
    EXPECT_EQ(shown(MatchFinder().collectMatches(root.get(), matcher)), c.matches);
    EXPECT_LE(leafCalls_.load(), ops.size());
  }
}

// A matcher that runs a walk of its own from inside its match, over a tree of its own whose one
// child has k = "x" and k = "y" by turns: `hasChild(attrIs("k", "x"))` must then match once
// and not at all by turns, although the tree stands at the same addresses each time. It
// matches op1 by name.
class NestedWalkLeaf : public matcher::MatcherBase {
 public:
  NestedWalkLeaf(DynMatcher inner, unsigned* wrongAnswers)
      : inner_(std::move(inner)),
        wrongAnswers_(wrongAnswers),
        tree_(tavro::Operation::create("tree")),
        child_(tree_->addRegion().addBlock().append("child")) {}
  bool match(tavro::Operation* op) override {
    bool withX = ++walks_ % 2 == 0;
    child_->setAttr("k", withX ? "x" : "y");
    size_t found = MatchFinder().collectMatches(tree_.get(), inner_).size();
    if (found != (withX ? 1u : 0u)) ++*wrongAnswers_;
    return op->getName() == "op1";
  }
  bool match(tavro::Operation* op, matcher::SetVector&) override { return match(op); }

 private:
  DynMatcher inner_;
  unsigned* wrongAnswers_;
  std::unique_ptr<tavro::Operation> tree_;
  tavro::Operation* child_;
  unsigned walks_ = 0;
};

TEST_F(RelationMemoTest, AWalkInsideAMatchKeepsItsOwnAnswers) {
  std::vector<tavro::Operation*> ops;
  std::unique_ptr<tavro::Operation> root = chain(8, ops);
  unsigned wrongAnswers = 0;
  namedValues_["nested"] = VariantValue(VariantMatcher::SingleMatcher(
      DynMatcher(new NestedWalkLeaf(parse("hasChild(attrIs(\"k\", \"x\"))"), &wrongAnswers))));
  for (const char* expression :
       {"hasDescendant(nested)", "hasAncestor(hasChild(nested))", "hasChild(nested)"}) {
    SCOPED_TRACE(expression);
    DynMatcher outer = parse(expression);
    EXPECT_FALSE(MatchFinder().collectMatches(root.get(), outer).empty());
    // And asked directly, outside any walk.
    matcher::SetVector bound;
    outer.match(ops[0], bound);
  }
  EXPECT_EQ(wrongAnswers, 0u);
}

// What a matcher found must not outlive the walk, or outside a walk the match, that found it:
// the tree may have changed since, at the same addresses.
TEST_F(RelationMemoTest, AMatcherReusedAfterTheTreeChangedAnswersAfresh) {
  struct Case {
    const char* expression;
    const char* matches;  // once mid has k = "v"
  };
  const Case cases[] = {
      {"hasDescendant(attrIs(\"k\", \"v\"))", "top:[mid]"},
      {"hasAncestor(attrIs(\"k\", \"v\"))", "low:[mid]"},
      {"hasChild(attrIs(\"k\", \"v\"))", "top:[mid]"},
      {"hasParent(attrIs(\"k\", \"v\"))", "low:[mid]"},
      {"hasAncestor(hasDescendant(attrIs(\"k\", \"v\")))", "low:[top,mid] mid:[top,mid]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    auto top = tavro::Operation::create("top");
    tavro::Operation* mid = top->addRegion().addBlock().append("mid");
    tavro::Operation* low = mid->addRegion().addBlock().append("low");
    tavro::Operation* asked = c.matches[0] == 't' ? top.get() : low;
    DynMatcher relation = parse(c.expression);
    EXPECT_EQ(shown(MatchFinder().collectMatches(top.get(), relation)), "");
    mid->setAttr("k", "v");
    EXPECT_EQ(shown(MatchFinder().collectMatches(top.get(), relation)), c.matches);
    // Asked directly, outside any walk.
    matcher::SetVector bound;
    EXPECT_TRUE(relation.match(asked, bound));
    mid->setAttr("k", "w");
    EXPECT_FALSE(relation.match(asked, bound));
  }
}

TEST_F(RelationMemoTest, ThreadsMatchWithOneMatcherValueAtOnce) {
  std::vector<tavro::Operation*> ops;
  std::unique_ptr<tavro::Operation> root = chain(64, ops);
  DynMatcher nested = parse("hasDescendant(hasAncestor(counted))", "op0");
  const std::string expected = shown(MatchFinder().collectMatches(root.get(), nested));
  ASSERT_EQ(expected.substr(0, 16), "op62:[op63,op0] ");
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (std::string& result : seen)
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round)
        result = shown(MatchFinder().collectMatches(root.get(), nested));
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : seen) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace tavro::query::host
