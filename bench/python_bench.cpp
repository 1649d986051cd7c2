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

#include "HostQuery.h"
#include "query/matcher/MatchFinder.h"

namespace {

using tavro::query::matcher::DynMatcher;
using tavro::query::matcher::MatchFinder;

using bench::generatedTree;

void CollectMatches(benchmark::State& state, const char* query) {
  tavro::Operation* root = generatedTree();
  std::optional<DynMatcher> matcher = bench::parseHostQuery(query);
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
