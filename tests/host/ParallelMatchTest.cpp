#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CountingLeaf.h"
#include "HostMatchers.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"
#include "tavro/Operation.h"
#include "tavro/Walk.h"

namespace tavro::query::host {
namespace {

using matcher::DynMatcher;
using matcher::MatchFinder;
using matcher::internal::Diagnostics;
using matcher::internal::Parser;

// A tree of about `count` operations of a few names, some with an attribute, nested in up to
// three regions of up to two blocks, from a fixed seed: a module of 32 functions (or as many as
// asked for), deep in places.
class TreeMaker {
 public:
  explicit TreeMaker(uint64_t seed) : random_(seed) {}

  std::unique_ptr<tavro::Operation> make(unsigned count, unsigned functions = 32) {
    auto root = tavro::Operation::create("module");
    tavro::Block& body = root->addRegion().addBlock();
    for (unsigned function = 0; function < functions; ++function) {
      left_ = count / functions;
      fill(body.append("func")->addRegion().addBlock(), 1);
    }
    return root;
  }

 private:
  uint64_t below(uint64_t bound) { return random_() % bound; }

  void fill(tavro::Block& block, unsigned depth) {
    static const char* const kNames[] = {"a", "b", "loop", "if", "load"};
    for (uint64_t n = depth == 1 ? left_ : 1 + below(6); n > 0 && left_ > 0; --n) {
      --left_;
      tavro::Operation* op = block.append(kNames[below(5)]);
      if (below(4) == 0) op->setAttr("k", below(2) ? "v" : "w");
      if (depth < 12 && below(3) == 0)
        for (uint64_t regions = 1 + below(3); regions > 0; --regions) {
          tavro::Region& region = op->addRegion();
          for (uint64_t blocks = 1 + below(2); blocks > 0; --blocks)
            fill(region.addBlock(), depth + 1);
        }
    }
  }

  std::mt19937_64 random_;
  unsigned left_ = 0;
};

std::optional<DynMatcher> parse(const matcher::Registry& registry, const std::string& expression) {
  pelko::StringRef text(expression);
  Diagnostics diagnostics;
  return Parser::parseMatcherExpression(text, registry, nullptr, &diagnostics);
}

void expectSameResults(const std::vector<MatchFinder::MatchResult>& serial,
                       const std::vector<MatchFinder::MatchResult>& parallel) {
  ASSERT_EQ(serial.size(), parallel.size());
  for (size_t i = 0; i < serial.size(); ++i) {
    ASSERT_EQ(serial[i].rootOp, parallel[i].rootOp) << "result " << i;
    ASSERT_EQ(serial[i].matchedOps, parallel[i].matchedOps) << "result " << i;
  }
}

void expectSameBoundResults(const std::vector<MatchFinder::BoundMatch>& serial,
                            const std::vector<MatchFinder::BoundMatch>& parallel) {
  ASSERT_EQ(serial.size(), parallel.size());
  for (size_t i = 0; i < serial.size(); ++i) {
    ASSERT_EQ(serial[i].rootOp, parallel[i].rootOp) << "result " << i;
    ASSERT_EQ(serial[i].matchedOps, parallel[i].matchedOps) << "result " << i;
    ASSERT_EQ(serial[i].bindings.size(), parallel[i].bindings.size()) << "result " << i;
    for (size_t name = 0; name < serial[i].bindings.size(); ++name) {
      EXPECT_EQ(*serial[i].bindings[name].name, *parallel[i].bindings[name].name);
      EXPECT_EQ(serial[i].bindings[name].ops, parallel[i].bindings[name].ops) << "result " << i;
    }
    EXPECT_EQ(serial[i].moreBindings, parallel[i].moreBindings) << "result " << i;
  }
}

TEST(ParallelMatchTest, GivesTheSerialResultsElementForElement) {
  matcher::Registry registry;
  registerHostMatchers(registry);
  const char* const expressions[] = {
      "hasName(\"never\")",
      "anyOf(hasName(\"a\"), hasName(\"load\"))",
      "hasChild(hasName(\"load\"))",
      "hasDescendant(hasName(\"load\"))",
      "hasAncestor(allOf(hasName(\"loop\"), hasAttr(\"k\")))",
      "hasParent(hasChild(attrIs(\"k\", \"v\")))",
      "hasAncestor(hasChild(hasName(\"if\")))",
      "allOf(hasName(\"loop\"), hasDescendant(hasParent(hasName(\"if\"))))",
      "anyOf(isLeaf(), hasChild(hasChild(isLeaf())))",
      "unless(hasAncestor(hasName(\"if\")))",
      // Names inside the matchers that count and that look along a block.
      "follows(hasName(\"load\").extract(\"l\"))",
      "precedes(allOf(hasAttr(\"k\").extract(\"k\"), hasName(\"a\")))",
      "descendantCount(hasName(\"load\").extract(\"d\"), \">\", 2)",
      "allOf(hasName(\"b\"), hasAncestor(follows(hasName(\"loop\").extract(\"loop\"))))",
      // Gathered as each thread walks, and where a part's operations were not all asked.
      "allOf(hasName(\"loop\"), hasDescendant(hasName(\"load\")))",
      "allOf(unless(hasName(\"b\")), hasDescendant(hasAttr(\"k\")), hasParent(hasName(\"if\")))",
      "anyOf(hasDescendant(hasName(\"a\")), hasChild(hasName(\"b\")))",
      "hasDescendant(hasName(\"load\")).extract(\"with\")",
  };
  // With more functions than parts wanted, each part is a slice of them.
  struct Shape {
    uint64_t seed;
    unsigned count, functions;
  };
  for (Shape shape : {Shape{1, 1500, 32}, Shape{2, 1500, 32}, Shape{3, 600, 200}}) {
    uint64_t seed = shape.seed;
    std::unique_ptr<tavro::Operation> tree = TreeMaker(seed).make(shape.count, shape.functions);
    for (const char* expression : expressions) {
      SCOPED_TRACE(std::string(expression) + " seed " + std::to_string(seed));
      std::optional<DynMatcher> parsed = parse(registry, expression);
      ASSERT_TRUE(parsed);
      const DynMatcher& matcher = *parsed;
      std::vector<MatchFinder::MatchResult> serial =
          MatchFinder().collectMatches(tree.get(), matcher);
      EXPECT_EQ(MatchFinder().countMatches(tree.get(), matcher), serial.size());
      for (unsigned threads : {3u, 8u}) {
        expectSameResults(serial,
                          MatchFinder().collectMatchesInParallel(tree.get(), matcher, threads));
        EXPECT_EQ(MatchFinder().countMatchesInParallel(tree.get(), matcher, threads),
                  serial.size());
      }
      if (std::string(expression).find(".extract") == std::string::npos) continue;
      std::vector<MatchFinder::BoundMatch> bound =
          MatchFinder().collectBoundMatches(tree.get(), matcher);
      EXPECT_TRUE(std::any_of(bound.begin(), bound.end(),
                              [](const auto& match) { return !match.bindings.empty(); }));
      for (unsigned threads : {3u, 8u})
        expectSameBoundResults(
            bound, MatchFinder().collectBoundMatchesInParallel(tree.get(), matcher, threads));
    }
  }
  // A subtree, a lone operation and a deep chain, which split into few parts or none.
  std::unique_ptr<tavro::Operation> tree = TreeMaker(4).make(1500);
  pelko::ArrayRef<tavro::Operation*> top = tree->getRegion(0).getBlocks()[0]->getOperations();
  tavro::Operation* inner = top[top.size() / 2];
  auto chain = tavro::Operation::create("a");
  tavro::Operation* deepest = chain.get();
  for (int i = 0; i < 300; ++i)
    deepest = deepest->addRegion().addBlock().append(i % 7 ? "a" : "load");
  std::optional<DynMatcher> matcher =
      parse(registry, "hasAncestor(hasDescendant(hasName(\"load\")))");
  ASSERT_TRUE(matcher);
  for (tavro::Operation* root : {inner, deepest, chain.get()}) {
    std::vector<MatchFinder::MatchResult> serial = MatchFinder().collectMatches(root, *matcher);
    expectSameResults(serial, MatchFinder().collectMatchesInParallel(root, *matcher, 4));
    EXPECT_EQ(MatchFinder().countMatchesInParallel(root, *matcher, 4), serial.size());
  }
}

// hasDescendant over a matcher that binds nothing gathers in each thread's walk, and the
// operations above the parts go on from what the threads gathered, the subtrees at the top of
// each part among it: each operation is asked once, whether the tree splits at its functions or,
// with one function, among that function's operations, some of them leaves.
TEST(ParallelMatchTest, GathersDescendantsAskingEachOperationOnce) {
  matcher::Registry registry;
  registerHostMatchers(registry);
  std::atomic<unsigned> calls{0};
  matcher::NamedValueMap named;
  named["load"] = matcher::VariantValue(matcher::VariantMatcher::SingleMatcher(
      DynMatcher(new CountingLeaf("load", &calls, matcher::MatcherBase::Binding::None))));
  pelko::StringRef text("hasDescendant(load)");
  Diagnostics diagnostics;
  std::optional<DynMatcher> matcher =
      Parser::parseMatcherExpression(text, registry, &named, &diagnostics);
  ASSERT_TRUE(matcher);
  for (unsigned functions : {32u, 200u, 1u}) {
    SCOPED_TRACE(functions);
    std::unique_ptr<tavro::Operation> tree = TreeMaker(6).make(1500, functions);
    unsigned operations = 0;
    tavro::detail::walk<tavro::ForwardIterator>(
        tree.get(), [&](tavro::Operation*) { ++operations; }, tavro::WalkOrder::PostOrder);
    calls = 0;
    std::vector<MatchFinder::MatchResult> serial =
        MatchFinder().collectMatches(tree.get(), *matcher);
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(calls.load(), operations);
    for (unsigned threads : {3u, 8u}) {
      calls = 0;
      expectSameResults(serial,
                        MatchFinder().collectMatchesInParallel(tree.get(), *matcher, threads));
      EXPECT_EQ(calls.load(), operations);
      calls = 0;
      EXPECT_EQ(MatchFinder().countMatchesInParallel(tree.get(), *matcher, threads), serial.size());
      EXPECT_EQ(calls.load(), operations);
    }
  }
}

// Matches operations named "a" and notes the threads it was asked on; it says that it remembers
// the walk, as the relational matchers do.
class RemembersTheWalk : public matcher::MatcherBase {
 public:
  bool match(tavro::Operation* op) override {
    std::lock_guard<std::mutex> lock(lock_);
    askedOn_.insert(std::this_thread::get_id());
    return op->getName() == "a";
  }
  bool match(tavro::Operation* op, matcher::SetVector&) override { return match(op); }
  bool remembersWalk() const override { return true; }

  std::set<std::thread::id> askedOn() {
    std::lock_guard<std::mutex> lock(lock_);
    return askedOn_;
  }

 private:
  std::mutex lock_;
  std::set<std::thread::id> askedOn_;
};

// Each thread would build the whole tree's index and answers for itself, so such a matcher, at
// any depth, is matched on the calling thread alone.
TEST(ParallelMatchTest, MatchesWhatRemembersTheWalkOnTheCallingThreadAlone) {
  matcher::Registry registry;
  registerHostMatchers(registry);
  std::unique_ptr<tavro::Operation> tree = TreeMaker(6).make(3000);
  auto* remembering = new RemembersTheWalk();
  std::optional<DynMatcher> leaf = parse(registry, "hasName(\"b\")");
  ASSERT_TRUE(leaf);
  DynMatcher combined = DynMatcher::makeVariadic(DynMatcher::VariadicOperator::AnyOf,
                                                 {*leaf, DynMatcher(remembering)});
  ASSERT_TRUE(combined.remembersWalk());
  std::vector<MatchFinder::MatchResult> serial = MatchFinder().collectMatches(tree.get(), combined);
  expectSameResults(serial, MatchFinder().collectMatchesInParallel(tree.get(), combined, 8));
  EXPECT_EQ(MatchFinder().collectBoundMatchesInParallel(tree.get(), combined, 8).size(),
            serial.size());
  EXPECT_EQ(remembering->askedOn(), std::set<std::thread::id>{std::this_thread::get_id()});

  const std::pair<const char*, bool> cases[] = {
      {"hasName(\"a\")", false},
      {"anyOf(hasName(\"a\"), unless(hasAttr(\"k\")))", false},
      {"hasChild(hasName(\"a\"))", false},
      {"hasDescendant(hasParent(hasName(\"a\")))", true},
      {"anyOf(hasName(\"b\"), hasDescendant(unless(hasAttr(\"k\"))))", false},
      {"hasAncestor(hasName(\"a\"))", true},
      {"allOf(hasName(\"a\"), unless(hasAncestor(hasName(\"if\"))))", true},
      {"anyOf(hasName(\"b\"), precedes(hasName(\"a\")))", true},
      {"hasOperand(hasName(\"a\"))", true},
      {"dependsOn(hasName(\"a\"), 2)", true},
  };
  for (const auto& [expression, remembers] : cases) {
    std::optional<DynMatcher> parsed = parse(registry, expression);
    ASSERT_TRUE(parsed) << expression;
    EXPECT_EQ(parsed->remembersWalk(), remembers) << expression;
  }
}

// A matcher that fails on one operation of the tree, as a matcher that runs out of memory does.
class ThrowsAt : public matcher::MatcherBase {
 public:
  explicit ThrowsAt(tavro::Operation* at) : at_(at) {}
  bool match(tavro::Operation* op) override {
    if (op == at_) throw std::runtime_error("out of room");
    return false;
  }
  bool match(tavro::Operation* op, matcher::SetVector&) override { return match(op); }

 private:
  tavro::Operation* at_;
};

// A matcher that runs out of memory on any thread but the one that made it, and there matches
// operations named "a".
class ShortOfMemoryElsewhere : public matcher::MatcherBase {
 public:
  bool match(tavro::Operation* op) override {
    if (std::this_thread::get_id() != maker_) throw std::bad_alloc();
    return op->getName() == "a";
  }
  bool match(tavro::Operation* op, matcher::SetVector&) override { return match(op); }

 private:
  std::thread::id maker_ = std::this_thread::get_id();
};

TEST(ParallelMatchTest, WhatAThreadThrowsReachesTheCallerUnlessMemoryRanOut) {
  std::unique_ptr<tavro::Operation> tree = TreeMaker(5).make(3000);
  DynMatcher shortOfMemory(new ShortOfMemoryElsewhere());
  // Out of memory on the other threads, it matches again on this one.
  std::vector<MatchFinder::MatchResult> serial =
      MatchFinder().collectMatches(tree.get(), shortOfMemory);
  ASSERT_FALSE(serial.empty());
  expectSameResults(serial, MatchFinder().collectMatchesInParallel(tree.get(), shortOfMemory, 4));
  EXPECT_EQ(MatchFinder().countMatchesInParallel(tree.get(), shortOfMemory, 4), serial.size());

  tavro::Operation* last = tree->getRegion(0).getBlocks()[0]->getOperations().back();
  DynMatcher throwing(new ThrowsAt(last));
  EXPECT_THROW(MatchFinder().collectMatchesInParallel(tree.get(), throwing, 4), std::runtime_error);
  EXPECT_THROW(MatchFinder().countMatchesInParallel(tree.get(), throwing, 4), std::runtime_error);
}

}  // namespace
}  // namespace tavro::query::host
