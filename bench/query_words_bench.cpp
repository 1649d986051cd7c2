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

// The matches of `query` at every operation, on the finder's walk; the plain count
// `expected` must give as many. Every query here binds nothing, so the finder would ask only
// this form.
void Count(benchmark::State& state, const char* query, std::function<bool(Operation*)> expected) {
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
  if (matches != countWhere(root, expected))
    state.SkipWithError("the matches differ from the plain count");
  state.counters["matches"] = static_cast<double>(matches);
}

BENCHMARK_CAPTURE(Count, unlessName, "unless(hasName(\"arith.add\"))",
                  [](Operation* op) { return !isArithAdd(op); })
    ->Name("Words/unlessName")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, unlessNameLimit, "hasName(\"arith.add\")", isArithAdd)
    ->Name("WordsLimit/unlessName")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, namePattern, "hasNameMatching(\"^arith[.]\")",
                  [](Operation* op) { return op->getName().startswith("arith."); })
    ->Name("Words/namePattern")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Count, namePatternLimit, "hasName(\"arith.add\")", isArithAdd)
    ->Name("WordsLimit/namePattern")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
