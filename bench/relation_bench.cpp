// The finder over trees read from gen-ir files, beside limits that do the least work the
// question allows: for a leaf matcher, a tight explicit-stack walk that visits operations
// without regions without a frame and calls the same predicate, and a recursive walk; for
// hasDescendant(hasName("mem.load")), a hand-written bottom-up evaluation in one such walk
// that lists, for each operation, the matching operations nested in it, as the finder's
// results do. Each pair reports "results" and "bound" (the matched operations of all results)
// so that bench/perf_table.py checks that both sides found the same. The parallel rows match
// the 10,000,000-operation tree on 8 threads and on 1.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostQuery.h"
#include "TightWalk.h"
#include "query/matcher/MatchFinder.h"
#include "tavro/Operation.h"

namespace {

using tavro::Operation;
using tavro::query::matcher::DynMatcher;
using tavro::query::matcher::MatchFinder;

constexpr long kTenMillion = 10000000;

Operation* readTree(long operations) {
  static std::unique_ptr<Operation> small, large;
  std::unique_ptr<Operation>& slot = operations == bench::kOperations ? small : large;
  if (!slot) {
    static bench::GeneratedFile largeFile(false, kTenMillion);
    const bench::GeneratedFile& file =
        operations == bench::kOperations ? bench::generated() : largeFile;
    tavro::IRError error;
    slot = tavro::readIRFile(file.path(), error);
  }
  return slot.get();
}

// ---- What both sides ask of each operation. ----

// The names of the any-of, the last of which matches; the others appear nowhere.
const std::vector<pelko::StringRef>& anyOfNames() {
  static const std::vector<pelko::StringRef> names{"n0", "n1", "n2", "n3",
                                                   "n4", "n5", "n6", "mem.load"};
  return names;
}

enum class Question { Never, AnyOfEight, HasDescendant };

const char* queryFor(Question question) {
  switch (question) {
    case Question::Never:
      return "hasName(\"never\")";
    case Question::AnyOfEight:
      return "anyOf(hasName(\"n0\"), hasName(\"n1\"), hasName(\"n2\"), hasName(\"n3\"), "
             "hasName(\"n4\"), hasName(\"n5\"), hasName(\"n6\"), hasName(\"mem.load\"))";
    case Question::HasDescendant:
      return "hasDescendant(hasName(\"mem.load\"))";
  }
  return "";
}

// The limits' predicates, their names as data so that the compiler cannot fold the compares,
// and compiled into each walk: one name compared alone, as a single hasName is, or the names
// compared in turn until one is the operation's, as the any-of's are.
struct NameIs {
  pelko::StringRef name;
  bool operator()(Operation* op) const { return op->getName() == name; }
};

struct NameAmong {
  const std::vector<pelko::StringRef>* names;
  bool operator()(Operation* op) const {
    for (pelko::StringRef name : *names)
      if (op->getName() == name) return true;
    return false;
  }
};

struct Found {
  size_t results = 0;
  size_t bound = 0;
};

void report(benchmark::State& state, Found found, long operations) {
  state.counters["results"] = static_cast<double>(found.results);
  state.counters["bound"] = static_cast<double>(found.bound);
  state.SetItemsProcessed(state.iterations() * operations);
}

// ---- The limits. ----

template <typename Matches>
void recursiveWalk(Operation* op, Matches matches, std::vector<MatchFinder::MatchResult>& results) {
  for (tavro::Region* region : op->getRegions())
    for (tavro::Block* block : region->getBlocks())
      for (Operation* child : block->getOperations()) recursiveWalk(child, matches, results);
  if (matches(op)) results.emplace_back(op, std::vector<Operation*>{op});
}

// Each limit is a function of its own, compiled apart from the benchmark's loop: inlined into
// it with the others, its walk kept its state on the stack and took a sixth longer.
template <typename Matches>
[[gnu::noinline]] std::vector<MatchFinder::MatchResult> handLeaf(Operation* root, Matches matches) {
  std::vector<MatchFinder::MatchResult> results;
  bench::tightWalk(
      root, [](Operation*) {},
      [&](Operation* op) {
        if (matches(op)) results.emplace_back(op, std::vector<Operation*>{op});
      });
  return results;
}

// Each operation lists the matching operations nested in it in the finder's order: those
// found since it was entered.
template <typename Matches>
[[gnu::noinline]] std::vector<MatchFinder::MatchResult> handBottomUp(Operation* root,
                                                                     Matches matches) {
  std::vector<MatchFinder::MatchResult> results;
  std::vector<Operation*> matching;
  std::vector<size_t> entered;
  bench::tightWalk(
      root,
      [&](Operation* op) {
        if (op->getNumRegions()) entered.push_back(matching.size());
      },
      [&](Operation* op) {
        if (op->getNumRegions()) {
          auto first = static_cast<std::ptrdiff_t>(entered.back());
          entered.pop_back();
          if (matching.begin() + first != matching.end())
            results.emplace_back(op,
                                 std::vector<Operation*>(matching.begin() + first, matching.end()));
        }
        if (matches(op)) matching.push_back(op);
      });
  return results;
}

Found countOf(const std::vector<MatchFinder::MatchResult>& results) {
  Found found{results.size(), 0};
  for (const MatchFinder::MatchResult& result : results) found.bound += result.matchedOps.size();
  return found;
}

// ---- The benchmarks. ----

std::vector<pelko::StringRef> limitNames(Question question) {
  if (question == Question::AnyOfEight) return anyOfNames();
  return {question == Question::Never ? "never" : "mem.load"};
}

void finder(benchmark::State& state, Question question, long operations, unsigned threads) {
  Operation* root = readTree(operations);
  std::optional<DynMatcher> matcher = bench::parseHostQuery(queryFor(question));
  if (!root || !matcher) return state.SkipWithError("the file or the query did not read");
  Found found;
  for (auto _ : state) {
    std::vector<MatchFinder::MatchResult> results =
        threads == 1 ? MatchFinder().collectMatches(root, *matcher)
                     : MatchFinder().collectMatchesInParallel(root, *matcher, threads);
    found = countOf(results);
  }
  report(state, found, operations);
}

enum class Limit { Tight, Recursive };

void limit(benchmark::State& state, Question question, long operations, Limit kind) {
  Operation* root = readTree(operations);
  if (!root) return state.SkipWithError("the file did not read");
  std::vector<pelko::StringRef> names = limitNames(question);
  benchmark::DoNotOptimize(names.data());
  auto measure = [&](auto matches) {
    Found found;
    for (auto _ : state) {
      std::vector<MatchFinder::MatchResult> results;
      if (question == Question::HasDescendant)
        results = handBottomUp(root, matches);
      else if (kind == Limit::Tight)
        results = handLeaf(root, matches);
      else
        recursiveWalk(root, matches, results);
      found = countOf(results);
    }
    report(state, found, operations);
  };
  if (names.size() == 1)
    measure(NameIs{names[0]});
  else
    measure(NameAmong{&names});
}

int registerAll() {
  struct Case {
    const char* name;
    Question question;
  };
  const Case cases[] = {{"never", Question::Never},
                        {"anyOfEight", Question::AnyOfEight},
                        {"hasDescendant", Question::HasDescendant}};
  for (long operations : {bench::kOperations, kTenMillion}) {
    std::string size = operations == bench::kOperations ? "/1M" : "/10M";
    for (const Case& c : cases) {
      if (operations == kTenMillion && c.question == Question::AnyOfEight) continue;
      benchmark::RegisterBenchmark(("ReadTree/finder/" + std::string(c.name) + size).c_str(),
                                   finder, c.question, operations, 1u)
          ->Unit(benchmark::kMillisecond);
      if (c.question == Question::HasDescendant) {
        benchmark::RegisterBenchmark(
            ("ReadTree/handBottomUp/" + std::string(c.name) + size).c_str(), limit, c.question,
            operations, Limit::Tight)
            ->Unit(benchmark::kMillisecond);
      } else {
        benchmark::RegisterBenchmark(("ReadTree/tightWalk/" + std::string(c.name) + size).c_str(),
                                     limit, c.question, operations, Limit::Tight)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("ReadTree/recursiveWalk/" + std::string(c.name) + size).c_str(), limit, c.question,
            operations, Limit::Recursive)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  for (const Case& c : {cases[0], cases[2]})
    for (unsigned threads : {1u, 8u})
      benchmark::RegisterBenchmark(
          ("Parallel/" + std::to_string(threads) + "/" + c.name + "/10M").c_str(),
          [threads, question = c.question](benchmark::State& state) {
            finder(state, question, kTenMillion, threads);
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  return 0;
}
[[maybe_unused]] const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
