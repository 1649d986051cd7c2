// The doubling chain of named values that the size bound stops: a0 is anyOf over two leaves,
// each aN is anyOf(aN-1, aN-1), up to a24, and then the largest value kept is matched over a
// small tree. Before the bound, matching a24 in the shell took 58 s and 4.7 GB; now the chain
// is refused at a15 and a14 is kept, a graph of 16 matchers that runs 65535 calls per
// operation.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/matcher/Descriptors.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "tavro/Operation.h"

namespace {

using namespace tavro::query::matcher;

class MatchNothing : public MatcherBase {
 public:
  MatchNothing() : MatcherBase(Binding::None) {}
  bool match(tavro::Operation*) override { return false; }
  bool match(tavro::Operation*, SetVector&) override { return false; }
};

Registry chainRegistry() {
  Registry registry;
  registerCombinators(registry);
  registry.registerMatcherDescriptor(
      "never", std::make_unique<FixedArgumentsDescriptor>(
                   std::vector<ArgKind>{}, [](pelko::ArrayRef<ParserValue>) {
                     return VariantMatcher::SingleMatcher(DynMatcher(new MatchNothing));
                   }));
  return registry;
}

// Lets a0 to a24 into `values`, each as far as the bounds allow; returns the last link kept.
int letChain(const Registry& registry, NamedValueMap& values) {
  int kept = -1;
  for (int link = 0; link <= 24; ++link) {
    std::string previous = "a" + std::to_string(link - 1);
    std::string text =
        link == 0 ? "anyOf(never(), never())" : "anyOf(" + previous + ", " + previous + ")";
    pelko::StringRef code(text);
    Diagnostics diagnostics;
    VariantValue value;
    if (!Parser::parseExpression(code, registry, &values, &value, &diagnostics)) continue;
    values["a" + std::to_string(link)] = value;
    kept = link;
  }
  return kept;
}

void BM_LetChain(benchmark::State& state) {
  Registry registry = chainRegistry();
  int kept = 0;
  for (auto _ : state) {
    NamedValueMap values;
    kept = letChain(registry, values);
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = kept;
}
BENCHMARK(BM_LetChain)->Name("Bounds/letChain")->Unit(benchmark::kMillisecond);

// A root with 15 leaves below it: 16 operations, each of which the kept value runs over whole.
std::unique_ptr<tavro::Operation> smallTree() {
  auto root = tavro::Operation::create("root");
  tavro::Block& block = root->addRegion().addBlock();
  for (int i = 0; i < 15; ++i) block.append("leaf");
  return root;
}

void BM_LetChainAndMatch(benchmark::State& state) {
  Registry registry = chainRegistry();
  std::unique_ptr<tavro::Operation> root = smallTree();
  for (auto _ : state) {
    NamedValueMap values;
    int kept = letChain(registry, values);
    std::optional<DynMatcher> matcher =
        values["a" + std::to_string(kept)].getMatcher().getDynMatcher();
    benchmark::DoNotOptimize(MatchFinder().collectMatches(root.get(), *matcher));
  }
}
BENCHMARK(BM_LetChainAndMatch)->Name("Bounds/letChainAndMatch")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
