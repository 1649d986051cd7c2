// The limits of the Python module's rows: the finder's call that tree.match makes,
// collectBoundMatches (collectMatches with each match's names), called from C++ over the
// generated 1,000,000-operation file with the host matchers, for each query that
// bench/python_bench.py runs through the module over the same file. bench/perf_table.py sets
// each Python figure beside 1.1 times its "Python/collectBoundMatches/<case>" here, plus 1 us
// per match returned, and checks that both sides found the same number of matches.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GeneratedFile.h"
#include "HostMatchers.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "tavro/IRReader.h"

namespace {

using tavro::query::matcher::DynMatcher;
using tavro::query::matcher::MatchFinder;

tavro::Operation* generatedTree() {
  static std::unique_ptr<tavro::Operation> root = [] {
    tavro::IRError error;
    return tavro::readIRFile(bench::generated().path(), error);
  }();
  return root.get();
}

std::optional<DynMatcher> parse(const char* text) {
  static tavro::query::matcher::Registry registry = [] {
    tavro::query::matcher::Registry made;
    tavro::query::host::registerHostMatchers(made);
    return made;
  }();
  pelko::StringRef expr(text);
  tavro::query::matcher::Diagnostics diagnostics;
  return tavro::query::matcher::Parser::parseMatcherExpression(expr, registry, nullptr,
                                                               &diagnostics);
}

void CollectMatches(benchmark::State& state, const char* query) {
  tavro::Operation* root = generatedTree();
  std::optional<DynMatcher> matcher = parse(query);
  if (!root || !matcher) {
    state.SkipWithError("the generated file or the query did not read");
    return;
  }
  size_t matches = 0;
  for (auto _ : state) {
    std::vector<MatchFinder::BoundMatch> found = MatchFinder().collectBoundMatches(root, *matcher);
    matches = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["matches"] = static_cast<double>(matches);
}

// The cases and their queries are those of bench/python_bench.py.
BENCHMARK_CAPTURE(CollectMatches, fewMatches, "hasName(\"x\")")
    ->Name("Python/collectBoundMatches/fewMatches")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CollectMatches, manyMatches, "hasAttr(\"slot\")")
    ->Name("Python/collectBoundMatches/manyMatches")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CollectMatches, bound, "hasChild(hasName(\"mem.load\")).extract(\"load\")")
    ->Name("Python/collectBoundMatches/bound")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
