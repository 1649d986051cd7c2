// Parsing and completing matcher expressions. Every figure is reported as time per call and as
// bytes of expression text per second. The goals: the flat list, a 1 MiB argument list of
// string and number literals, parsed at 500 MB/s or more ("Parse/flatList"), and the typical
// expression parsed with at most 8 heap allocations ("Allocations/parseTypical"). The
// completion cases run against 1,000 registered matchers, like a large host's registry.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "query/matcher/MatchersInternal.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"

namespace {

using namespace tavro::query::matcher;
using internal::Diagnostics;
using internal::Parser;

class MatchNothing : public MatcherBase {
 public:
  bool match(tavro::Operation*) override { return false; }
  bool match(tavro::Operation*, SetVector&) override { return false; }
};

// Answers every call with one prebuilt matcher, so that the figures are the parser's own and
// not a host's construction.
class PrebuiltDescriptor : public internal::MatcherDescriptor {
 public:
  PrebuiltDescriptor(bool variadic, std::vector<std::vector<ArgKind>> positions)
      : variadic_(variadic),
        positions_(std::move(positions)),
        result_(VariantMatcher::SingleMatcher(DynMatcher(new MatchNothing))) {}
  VariantMatcher buildMatcher(internal::SourceRange, pelko::ArrayRef<ParserValue>,
                              Diagnostics*) const override {
    return result_;
  }
  bool hasVariadicArgs() const override { return variadic_; }
  unsigned getArgCount() const override { return static_cast<unsigned>(positions_.size()); }
  void appendArgKinds(unsigned position, std::vector<ArgKind>& kinds) const override {
    if (positions_.empty()) return;
    const auto& accepted = positions_[position < positions_.size() ? position : 0];
    kinds.insert(kinds.end(), accepted.begin(), accepted.end());
  }

 private:
  bool variadic_;
  std::vector<std::vector<ArgKind>> positions_;
  VariantMatcher result_;
};

void registerVariadic(Registry& registry, const char* name) {
  registry.registerMatcherDescriptor(
      name, std::make_unique<PrebuiltDescriptor>(
                true, std::vector<std::vector<ArgKind>>{
                          {ArgKind::Matcher, ArgKind::Signed, ArgKind::String}}));
}

// The few matchers the parse cases name.
Registry parseRegistry() {
  Registry registry;
  for (const char* name : {"allOf", "anyOf", "hasName", "hasOperand", "isConstant", "list", "f"})
    registerVariadic(registry, name);
  return registry;
}

void runParse(benchmark::State& state, const std::string& expression) {
  Registry registry = parseRegistry();
  for (auto _ : state) {
    pelko::StringRef text = expression;
    Diagnostics diagnostics;
    std::optional<DynMatcher> matcher =
        Parser::parseMatcherExpression(text, registry, nullptr, &diagnostics);
    if (!matcher) state.SkipWithError("the expression does not parse");
    benchmark::DoNotOptimize(matcher);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(expression.size()));
}

// What a user types at the prompt: 62 bytes.
const char* const kTypicalExpression =
    "allOf(hasName(\"addi\"), hasOperand(isConstant(7))).extract('x')";

void BM_ParseTypical(benchmark::State& state) { runParse(state, kTypicalExpression); }

// Heap allocations in one parse of the typical expression, the matcher it yields included.
void BM_ParseTypicalAllocations(benchmark::State& state) {
  Registry registry = parseRegistry();
  size_t allocated = 0;
  for (auto _ : state) {
    pelko::StringRef text = kTypicalExpression;
    const size_t before = bench::allocationsSoFar();
    {
      Diagnostics diagnostics;
      benchmark::DoNotOptimize(
          Parser::parseMatcherExpression(text, registry, nullptr, &diagnostics));
    }
    allocated = bench::allocationsSoFar() - before;
  }
  state.counters["allocs_per_parse"] = static_cast<double>(allocated);
}

// 1 MiB of string and number literals in one call.
void BM_ParseFlatList(benchmark::State& state) {
  std::string expression = "list(";
  for (unsigned i = 0; expression.size() < (1u << 20); ++i) {
    expression += "\"value" + std::to_string(i % 1000) + "\", ";
    expression += std::to_string(i) + ", ";
  }
  expression += "0)";
  runParse(state, expression);
}

// 200 calls, each nested in the one before.
void BM_ParseNested(benchmark::State& state) {
  std::string expression;
  for (int i = 0; i < 200; ++i) expression += "f(";
  expression += "1";
  expression.append(200, ')');
  runParse(state, expression);
}

// A registry of a large host: 1,000 matchers of one to three arguments.
Registry completionRegistry() {
  const char* const stems[] = {"hasName",       "isConstant",       "hasOperand",
                               "hasResultType", "isInsideRegionOf", "hasAttributeNamed"};
  const std::vector<ArgKind> kindMixes[] = {{ArgKind::Matcher},
                                            {ArgKind::String},
                                            {ArgKind::Signed, ArgKind::String},
                                            {ArgKind::Boolean}};
  Registry registry;
  for (int i = 0; i < 1000; ++i) {
    std::vector<std::vector<ArgKind>> positions;
    for (int position = 0; position <= i % 3; ++position)
      positions.push_back(kindMixes[(i + position) % 4]);
    registry.registerMatcherDescriptor(
        stems[i % 6] + std::to_string(i),
        std::make_unique<PrebuiltDescriptor>(false, std::move(positions)));
  }
  return registry;
}

void runCompletion(benchmark::State& state, const std::string& code, unsigned offset) {
  Registry registry = completionRegistry();
  for (auto _ : state) {
    pelko::StringRef text = code;
    std::vector<MatcherCompletion> completions =
        Parser::completeExpression(text, offset, registry, nullptr);
    benchmark::DoNotOptimize(completions.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(code.size()));
}

// Nothing typed yet: every matcher is a candidate.
void BM_CompleteAtStart(benchmark::State& state) { runCompletion(state, "", 0); }

// "hasNa" typed of "hasName", inside a call: the candidates are filtered by the prefix.
void BM_CompleteInIdentifier(benchmark::State& state) {
  runCompletion(state, "hasOperand2(hasName", 17);
}

// Behind the period only the chained call fits.
void BM_CompleteAfterPeriod(benchmark::State& state) {
  runCompletion(state, "hasName0(\"arith.addi\").", 23);
}

}  // namespace

BENCHMARK(BM_ParseTypical)->Name("Parse/typical");
BENCHMARK(BM_ParseTypicalAllocations)->Name("Allocations/parseTypical")->Iterations(1);
BENCHMARK(BM_ParseFlatList)->Name("Parse/flatList")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseNested)->Name("Parse/nested200")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompleteAtStart)->Name("Completion/start/1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompleteInIdentifier)
    ->Name("Completion/inIdentifier/1000")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompleteAfterPeriod)
    ->Name("Completion/afterPeriod/1000")
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
