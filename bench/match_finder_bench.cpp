// collectMatches beside a hand-written post-order walk, the tight walk that visits leaves without
// a frame, that makes the same compares in place and fills a std::vector: the limit the library
// is measured against. Each library benchmark
// "Finder/<case>" has its limit in "Hand/<case>"; bench/perf_table.py pairs them. The
// "Allocations/<case>" runs count heap allocations per visited operation with the counting
// global allocator, and the "Calls/<case>" runs count leaf calls per visited operation.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "TightWalk.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/MatchersInternal.h"
#include "tavro/Operation.h"

namespace {

using tavro::Operation;
using tavro::query::matcher::DynMatcher;
using tavro::query::matcher::MatcherBase;
using tavro::query::matcher::MatchFinder;
using tavro::query::matcher::SetVector;

// ---- The trees: one in ten operations is named "hit"; the rest "miss". ----

enum class Shape { Flat, Nested };

pelko::StringRef nameFor(size_t index) { return index % 10 == 0 ? "hit" : "miss"; }

std::unique_ptr<Operation> buildTree(Shape shape, size_t count) {
  auto root = Operation::create(nameFor(0));
  if (shape == Shape::Flat) {
    tavro::Block& body = root->addRegion().addBlock();
    for (size_t i = 1; i < count; ++i) body.append(nameFor(i));
  } else {
    Operation* innermost = root.get();
    for (size_t i = 1; i < count; ++i)
      innermost = innermost->addRegion().addBlock().append(nameFor(i));
  }
  return root;
}

Operation* tree(Shape shape, size_t count) {
  static std::map<std::pair<Shape, size_t>, std::unique_ptr<Operation>> trees;
  auto& slot = trees[{shape, count}];
  if (!slot) slot = buildTree(shape, count);
  return slot.get();
}

// ---- The predicates both sides call. ----

bool isNamed(Operation* op, pelko::StringRef name) { return op->getName() == name; }

bool hasChildren(Operation* op) {
  for (const auto& region : op->getRegions())
    for (const auto& block : region->getBlocks())
      if (!block->empty()) return true;
  return false;
}

void appendChildren(Operation* op, std::vector<Operation*>& out) {
  for (const auto& region : op->getRegions())
    for (const auto& block : region->getBlocks())
      for (const auto& child : block->getOperations()) out.push_back(child);
}

// ---- Leaf matchers over them. ----

// Leaf calls of either form made by counting leaves, for the "Calls/<case>" runs.
size_t leafCalls = 0;

// Binds nothing and says so, and names the name it matches by, as the hosts' name matchers do.
// The counting kind serves only the "Calls/<case>" runs, so that the timed ones compare the very
// predicate the hand walk calls; it keeps its name to itself, so that it is asked and counted.
template <bool Counting>
class NameIs : public MatcherBase {
 public:
  explicit NameIs(pelko::StringRef name) : MatcherBase(Binding::None), name_(name) {}
  bool match(Operation* op) override { return answer(op); }
  bool match(Operation* op, SetVector&) override { return answer(op); }
  pelko::ArrayRef<pelko::StringRef> matchedNames() const override {
    if (Counting) return {};
    return name_;
  }

 private:
  bool answer(Operation* op) {
    if (Counting) ++leafCalls;
    return isNamed(op, name_);
  }
  pelko::StringRef name_;
};

// Never matches alone; with a set, binds the operation's children when it has any.
class BindsChildren : public MatcherBase {
 public:
  bool match(Operation*) override { return false; }
  bool match(Operation* op, SetVector& set) override {
    if (!hasChildren(op)) return false;
    for (const auto& region : op->getRegions())
      for (const auto& block : region->getBlocks())
        for (const auto& child : block->getOperations()) set.insert(child);
    return true;
  }
};

enum class Leaf { NeverMatches, OneInTen, AnyOfEight, BindChildren };

// The names that the name-comparing leaves look for, in the any-of's order; none for the
// children-binding leaf.
std::vector<pelko::StringRef> leafNames(Leaf leaf) {
  switch (leaf) {
    case Leaf::NeverMatches:
      return {"never"};
    case Leaf::OneInTen:
      return {"hit"};
    case Leaf::AnyOfEight:
      return {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "hit"};
    case Leaf::BindChildren:
      return {};
  }
  return {};
}

template <bool Counting = false>
DynMatcher matcherFor(Leaf leaf) {
  if (leaf == Leaf::BindChildren) return DynMatcher(new BindsChildren());
  std::vector<pelko::StringRef> names = leafNames(leaf);
  if (names.size() == 1) return DynMatcher(new NameIs<Counting>(names.front()));
  std::vector<DynMatcher> inner;
  for (pelko::StringRef name : names) inner.emplace_back(new NameIs<Counting>(name));
  return DynMatcher::makeVariadic(DynMatcher::VariadicOperator::AnyOf, std::move(inner));
}

// The leaf calls a visit cannot do without: every leaf of the any-of must be asked where none
// matches, and "hit" is the last of them.
double necessaryLeafCalls(Leaf leaf) { return leaf == Leaf::AnyOfEight ? 8.0 : 1.0; }

// ---- The hand-written limit: the tight walk, the predicate compiled into it. ----

struct HandResult {
  Operation* root;
  std::vector<Operation*> ops;
};

// `found(op, results)` records what the operation gives. Each limit is a function of its own,
// compiled apart from the benchmark's loop, as the finder is.
template <typename Found>
[[gnu::noinline]] std::vector<HandResult> handCollect(Operation* root, Found found) {
  std::vector<HandResult> results;
  bench::tightWalk(
      root, [](Operation*) {}, [&](Operation* op) { found(op, results); });
  return results;
}

// ---- The benchmarks. ----

// What one side found, for bench/perf_table.py to check that both sides found the same: the
// matches, and the operations they hold in all.
size_t heldOps(const MatchFinder::MatchResult& result) { return result.matchedOps.size(); }
size_t heldOps(const HandResult& result) { return result.ops.size(); }

template <typename Results>
void reportFound(benchmark::State& state, const Results& results) {
  size_t bound = 0;
  for (const auto& result : results) bound += heldOps(result);
  state.counters["results"] = static_cast<double>(results.size());
  state.counters["bound"] = static_cast<double>(bound);
}

void finder(benchmark::State& state, Shape shape, Leaf leaf) {
  auto count = static_cast<size_t>(state.range(0));
  Operation* root = tree(shape, count);
  DynMatcher matcher = matcherFor(leaf);
  MatchFinder matchFinder;
  for (auto _ : state) benchmark::DoNotOptimize(matchFinder.collectMatches(root, matcher));
  reportFound(state, matchFinder.collectMatches(root, matcher));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// The leaves' names are data, as the finder's leaves hold them: with the literal texts in view,
// the compiler would fold the any-of's eight compares into two length tests, and the limit would
// no longer make the compares the finder makes. One name is compared alone, as a single leaf
// is; several in turn until one is the operation's, as the any-of's are.
void hand(benchmark::State& state, Shape shape, Leaf leaf) {
  auto count = static_cast<size_t>(state.range(0));
  Operation* root = tree(shape, count);
  std::vector<pelko::StringRef> names = leafNames(leaf);
  benchmark::DoNotOptimize(names.data());  // hides the texts from the compiler
  auto measure = [&](auto found) {
    for (auto _ : state) benchmark::DoNotOptimize(handCollect(root, found));
    reportFound(state, handCollect(root, found));
  };
  if (leaf == Leaf::BindChildren) {
    measure([](Operation* op, std::vector<HandResult>& results) {
      if (!hasChildren(op)) return;
      results.push_back({op, {}});
      appendChildren(op, results.back().ops);
    });
  } else if (names.size() == 1) {
    measure([name = names[0]](Operation* op, std::vector<HandResult>& results) {
      if (isNamed(op, name)) results.push_back({op, {op}});
    });
  } else {
    measure([&names](Operation* op, std::vector<HandResult>& results) {
      for (pelko::StringRef name : names)
        if (isNamed(op, name)) {
          results.push_back({op, {op}});
          return;
        }
    });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// Heap allocations per visited operation in one collectMatches; "matches" says how many of
// the visited operations matched, so that what they allocate can be told apart.
void allocations(benchmark::State& state, Shape shape, Leaf leaf) {
  auto count = static_cast<size_t>(state.range(0));
  Operation* root = tree(shape, count);
  DynMatcher matcher = matcherFor(leaf);
  MatchFinder matchFinder;
  size_t allocated = 0, matches = 0;
  for (auto _ : state) {
    size_t before = bench::allocationsSoFar();
    auto results = matchFinder.collectMatches(root, matcher);
    allocated = bench::allocationsSoFar() - before;
    matches = results.size();
  }
  state.counters["allocs_per_op"] = static_cast<double>(allocated) / static_cast<double>(count);
  state.counters["matches_per_op"] = static_cast<double>(matches) / static_cast<double>(count);
}

// Leaf calls per visited operation in one collectMatches, beside the calls that are necessary.
void calls(benchmark::State& state, Shape shape, Leaf leaf) {
  auto count = static_cast<size_t>(state.range(0));
  Operation* root = tree(shape, count);
  DynMatcher matcher = matcherFor<true>(leaf);
  MatchFinder matchFinder;
  for (auto _ : state) {
    leafCalls = 0;
    benchmark::DoNotOptimize(matchFinder.collectMatches(root, matcher));
  }
  state.counters["calls_per_op"] = static_cast<double>(leafCalls) / static_cast<double>(count);
  state.counters["necessary_per_op"] = necessaryLeafCalls(leaf);
}

struct Case {
  const char* name;
  Shape shape;
  Leaf leaf;
};
const Case kCases[] = {
    {"flat/never", Shape::Flat, Leaf::NeverMatches},
    {"flat/oneInTen", Shape::Flat, Leaf::OneInTen},
    {"flat/anyOfEight", Shape::Flat, Leaf::AnyOfEight},
    {"flat/bindChildren", Shape::Flat, Leaf::BindChildren},
    {"nested/never", Shape::Nested, Leaf::NeverMatches},
    {"nested/oneInTen", Shape::Nested, Leaf::OneInTen},
    {"nested/anyOfEight", Shape::Nested, Leaf::AnyOfEight},
    {"nested/bindChildren", Shape::Nested, Leaf::BindChildren},
};

int registerAll() {
  for (const Case& c : kCases) {
    for (auto [prefix, fn] : {std::pair{"Finder/", &finder}, std::pair{"Hand/", &hand}})
      benchmark::RegisterBenchmark((std::string(prefix) + c.name).c_str(), fn, c.shape, c.leaf)
          ->Arg(1000)
          ->Arg(100000)
          ->Arg(1000000)
          ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("Allocations/") + c.name).c_str(), &allocations,
                                 c.shape, c.leaf)
        ->Arg(1000000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    if (c.leaf != Leaf::BindChildren)
      benchmark::RegisterBenchmark((std::string("Calls/") + c.name).c_str(), &calls, c.shape,
                                   c.leaf)
          ->Arg(1000)
          ->Iterations(1)
          ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}
[[maybe_unused]] const int registered = registerAll();

// The allocator raises its threshold for mapping a block of its own each time it frees a large
// mapped one, so whether a walk's multi-megabyte stack costs fresh zeroed pages depended on the
// deepest walk run before it: the hand walks of 100,000 nested operations ran after the finder's
// of a million and took their stacks from the heap, while the finder's faulted in every run.
// Fixed thresholds give both sides the same allocator, whatever ran before.
int fixAllocatorThresholds() {
  constexpr int kLargestThreshold = 32 << 20;  // the most the allocator accepts
  mallopt(M_MMAP_THRESHOLD, kLargestThreshold);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestThreshold);
  return 0;
}
[[maybe_unused]] const int allocatorFixed = fixAllocatorThresholds();

}  // namespace

BENCHMARK_MAIN();
