// The words that say more in one query, each beside its limit on the generated
// 1,000,000-operation file: "Words/<case>" asks the word's matcher at every operation, and
// "WordsLimit/<case>" is what bench/perf_table.py holds it to. Both count their matches on the
// finder's walk rather than collect them: collecting is dominated by the results it allocates
// (unless(hasName) matches nine operations in ten, hasName one in ten), which says nothing of
// what the word costs. Each side's count is checked against a plain count of the same tree, so
// that both answer their question.
//
//   unlessName       unless(hasName("arith.add")) beside hasName("arith.add")
//   namePattern      hasNameMatching("^arith[.]") beside hasName("arith.add")
//   descendantCount  descendantCount(isLeaf(), ">", 50) beside a hand-written bottom-up count of
//                    each operation's nested leaves

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostQuery.h"
#include "tavro/Walk.h"

namespace {

using tavro::Operation;
using tavro::query::matcher::DynMatcher;

using bench::generatedTree;

// How many operations of the tree `holds`, counted by a plain walk.
size_t countWhere(Operation* root, const std::function<bool(Operation*)>& holds) {
  size_t count = 0;
  tavro::detail::walkInlined(
      root, [&](Operation* op) { count += holds(op) ? 1u : 0u; }, tavro::WalkOrder::PostOrder);
  return count;
}

bool isArithAdd(Operation* op) { return op->getName() == "arith.add"; }

// The operations with more than 50 leaves nested in them, counted bottom-up by hand: each
// operation's count is its children's counts plus its children that are leaves.
size_t operationsOverFiftyLeaves(Operation* root) {
  struct Frame {
    Operation* op;
    unsigned region = 0, block = 0, next = 0;
    uint64_t leaves = 0;
    bool hasChildren = false;
  };
  std::vector<Frame> stack{{root}};
  size_t found = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    Operation* child = nullptr;
    while (!child && top.region < top.op->getNumRegions()) {
      pelko::ArrayRef<tavro::Block*> blocks = top.op->getRegions()[top.region]->getBlocks();
      if (top.block == blocks.size()) {
        ++top.region;
        top.block = 0;
        continue;
      }
      pelko::ArrayRef<Operation*> ops = blocks[top.block]->getOperations();
      if (top.next == ops.size()) {
        ++top.block;
        top.next = 0;
        continue;
      }
      child = ops[top.next++];
    }
    if (child) {
      top.hasChildren = true;
      stack.push_back({child});
      continue;
    }
    Frame done = top;
    stack.pop_back();
    if (done.leaves > 50) ++found;
    if (!stack.empty()) stack.back().leaves += done.leaves + (done.hasChildren ? 0 : 1);
  }
  return found;
}

// The matches of `query` at every operation, on the finder's walk; the plain count
// `expected` must give as many. Every query here binds nothing, so the finder would ask only
// this form.
void Count(benchmark::State& state, const char* query,
           const std::function<size_t(Operation*)>& expected) {
  Operation* root = generatedTree();
  std::optional<DynMatcher> matcher = bench::parseHostQuery(query);
  if (!root || !matcher || !matcher->bindsNothing()) {
    state.SkipWithError("the generated file or the query did not read");
    return;
  }
  tavro::query::matcher::MatcherBase& implementation = *matcher->getImplementation();
  size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    tavro::detail::walkInlined(
        root, [&](Operation* op) { matches += implementation.match(op) ? 1u : 0u; },
        tavro::WalkOrder::PostOrder);
    benchmark::DoNotOptimize(matches);
  }
  if (matches != expected(root)) state.SkipWithError("the matches differ from the plain count");
  state.counters["matches"] = static_cast<double>(matches);
}

// A plain count of the operations where `holds`.
std::function<size_t(Operation*)> where(bool (*holds)(Operation*)) {
  return [holds](Operation* root) { return countWhere(root, holds); };
}

bool isNotArithAdd(Operation* op) { return !isArithAdd(op); }
bool isInArith(Operation* op) { return op->getName().startswith("arith."); }

BENCHMARK_CAPTURE(Count, unlessName, "unless(hasName(\"arith.add\"))", where(isNotArithAdd))
    ->Name("Words/unlessName")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, unlessNameLimit, "hasName(\"arith.add\")", where(isArithAdd))
    ->Name("WordsLimit/unlessName")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, namePattern, "hasNameMatching(\"^arith[.]\")", where(isInArith))
    ->Name("Words/namePattern")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, namePatternLimit, "hasName(\"arith.add\")", where(isArithAdd))
    ->Name("WordsLimit/namePattern")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, descendantCount, "descendantCount(isLeaf(), \">\", 50)",
                  operationsOverFiftyLeaves)
    ->Name("Words/descendantCount")
    ->Unit(benchmark::kMillisecond);

void HandCount(benchmark::State& state) {
  Operation* root = generatedTree();
  if (!root) {
    state.SkipWithError("the generated file did not read");
    return;
  }
  size_t found = 0;
  for (auto _ : state) {
    found = operationsOverFiftyLeaves(root);
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
}

BENCHMARK(HandCount)->Name("WordsLimit/descendantCount")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
