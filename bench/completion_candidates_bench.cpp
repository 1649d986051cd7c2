// Completion candidates are rebuilt on every keystroke, so listing them must stay well inside
// an interactive budget: 1,000 registered matchers in 60 microseconds, and at most one heap
// allocation per candidate. Each figure is reported against that budget scaled to its registry
// size (60 ns per matcher) as "vs_limit": wall time per call over that limit, at most 1 when it
// is met; "allocs_per_candidate" counts allocations, the result vector's included.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "query/matcher/Registry.h"
#include "query/matcher/RegistryManager.h"

namespace {

using namespace tavro::query::matcher;

constexpr double limitSecondsPerMatcher = 60e-9;

// A fixed signature, as a host's descriptor would have; answering it costs next to nothing, so
// the figures are the library's own.
class FixedSignature : public internal::MatcherDescriptor {
 public:
  explicit FixedSignature(std::vector<std::vector<ArgKind>> positions)
      : positions_(std::move(positions)) {}
  VariantMatcher buildMatcher(internal::SourceRange, pelko::ArrayRef<ParserValue>,
                              internal::Diagnostics*) const override {
    return VariantMatcher();
  }
  bool hasVariadicArgs() const override { return false; }
  unsigned getArgCount() const override { return static_cast<unsigned>(positions_.size()); }
  void appendArgKinds(unsigned position, std::vector<ArgKind>& kinds) const override {
    const std::vector<ArgKind>& accepted = positions_[position];
    kinds.insert(kinds.end(), accepted.begin(), accepted.end());
  }

 private:
  std::vector<std::vector<ArgKind>> positions_;
};

// Matchers of one to three arguments over a mix of argument kinds. The names run from 8 to 20
// characters, like a host's, so some insert texts fit in the string itself and some need an
// allocation; every display text needs one.
void fillRegistry(Registry& registry, int count) {
  const char* const stems[] = {"hasName",       "isConstant",       "hasOperand",
                               "hasResultType", "isInsideRegionOf", "hasAttributeNamed"};
  const std::vector<ArgKind> kindMixes[] = {
      {ArgKind::Matcher},
      {ArgKind::String},
      {ArgKind::Signed, ArgKind::String},
      {ArgKind::Boolean},
  };
  for (int i = 0; i < count; ++i) {
    std::vector<std::vector<ArgKind>> positions;
    for (int position = 0; position <= i % 3; ++position)
      positions.push_back(kindMixes[(i + position) % 4]);
    registry.registerMatcherDescriptor(stems[i % 6] + std::to_string(i),
                                       std::make_unique<FixedSignature>(std::move(positions)));
  }
}

void BM_MatcherCompletions(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Registry registry;
  fillRegistry(registry, count);
  // What the parser passes where a top-level expression may start.
  const std::vector<ArgKind> accepted = RegistryManager::getAcceptedCompletionTypes({});

  size_t allocated = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const size_t before = bench::allocationsSoFar();
    std::vector<MatcherCompletion> completions =
        RegistryManager::getMatcherCompletions(accepted, registry);
    allocated = bench::allocationsSoFar() - before;
    benchmark::DoNotOptimize(completions.data());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

  const double limitSeconds = count * limitSecondsPerMatcher;
  state.counters["limit_us"] = limitSeconds * 1e6;
  state.counters["vs_limit"] =
      elapsed.count() / static_cast<double>(state.iterations()) / limitSeconds;
  state.counters["allocs_per_candidate"] = static_cast<double>(allocated) / count;
}
BENCHMARK(BM_MatcherCompletions)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
