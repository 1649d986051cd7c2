// The dataflow matchers, each beside a hand-written evaluation of the same question, on the
// tree read from the generated 1,000,000-operation file with values: "Dataflow/<case>" asks the
// matcher at every operation on the finder's walk, as the finder asks it (the one-argument
// match, then the two-argument one where that fails), and "DataflowLimit/<case>" answers the
// question with plain loops over operands and use lists and, for the slices, a breadth-first
// search with an array of distances. Both find the matching operations, which are checked to
// be the same.
//
//   operandConst    hasOperand(hasName("arith.const"))
//   noUses          hasNoUses()
//   dependsOnLoad   dependsOn(hasName("mem.load"), 8)
//   feedsConst      feeds(hasName("arith.const"), 8)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "HostQuery.h"
#include "tavro/Walk.h"

namespace {

using tavro::Operation;
using tavro::Value;
using tavro::query::matcher::DynMatcher;
using tavro::query::matcher::SetVector;

Operation* treeWithValues() {
  static std::unique_ptr<Operation> root = [] {
    tavro::IRError error;
    return tavro::readIRFile(bench::generatedWithValues().path(), error);
  }();
  return root.get();
}

using Found = std::vector<Operation*>;

// `name` as data, as the matchers' leaves hold their names: with the literal in view the
// compiler would fold the hand's compares into a length test and a few loads.
pelko::StringRef asData(const char* name) {
  static std::vector<std::unique_ptr<std::string>> kept;
  kept.push_back(std::make_unique<std::string>(name));
  benchmark::DoNotOptimize(kept.back()->data());
  return *kept.back();
}

// The operations where `query` matches, in walk order, asked as the finder asks.
void Matcher(benchmark::State& state, const char* query, std::function<Found(Operation*)> hand) {
  Operation* root = treeWithValues();
  std::optional<DynMatcher> matcher = bench::parseHostQuery(query);
  if (!root || !matcher) {
    state.SkipWithError("the generated file or the query did not read");
    return;
  }
  tavro::query::matcher::MatcherBase& implementation = *matcher->getImplementation();
  bool binds = !matcher->bindsNothing();
  Found found;
  SetVector bound;
  for (auto _ : state) {
    found.clear();
    tavro::detail::walkInlined(
        root,
        [&](Operation* op) {
          bound.clear();
          if (implementation.match(op) || (binds && implementation.match(op, bound)))
            found.push_back(op);
        },
        tavro::WalkOrder::PostOrder);
    benchmark::DoNotOptimize(found.data());
  }
  if (found != hand(root)) state.SkipWithError("the matcher and the hand differ");
  state.counters["matches"] = static_cast<double>(found.size());
}

void Hand(benchmark::State& state, std::function<Found(Operation*)> hand) {
  Operation* root = treeWithValues();
  if (!root) {
    state.SkipWithError("the generated file did not read");
    return;
  }
  Found found;
  for (auto _ : state) {
    found = hand(root);
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["matches"] = static_cast<double>(found.size());
}

// The operations of the tree in post-order.
std::vector<Operation*> postOrder(Operation* root) {
  std::vector<Operation*> ops;
  tavro::detail::walkInlined(
      root, [&](Operation* op) { ops.push_back(op); }, tavro::WalkOrder::PostOrder);
  return ops;
}

// The operations of the tree that `holds`, in walk order, with `holds` inlined.
template <typename Holds>
Found where(Operation* root, Holds holds) {
  Found found;
  tavro::detail::walkInlined(
      root,
      [&](Operation* op) {
        if (holds(op)) found.push_back(op);
      },
      tavro::WalkOrder::PostOrder);
  return found;
}

Found operandConst(Operation* root) {
  static const pelko::StringRef name = asData("arith.const");
  return where(root, [](Operation* op) {
    for (Value* operand : op->getOperands())
      if (Operation* definer = operand->getDefiningOp())
        if (definer->getName() == name) return true;
    return false;
  });
}

Found noUses(Operation* root) {
  return where(root, [](Operation* op) {
    if (op->getNumResults() == 0) return false;
    for (Value* result : op->getResults())
      if (!result->use_empty()) return false;
    return true;
  });
}

// The position of each operation, by an open-addressing table of their addresses.
class Positions {
 public:
  explicit Positions(const std::vector<Operation*>& ops) : ops_(ops) {
    size_t slots = 64;
    while (slots < 2 * ops.size()) slots *= 2;
    table_.assign(slots, 0);
    for (uint32_t pos = 0; pos < ops.size(); ++pos) {
      size_t slot = slotOf(ops[pos]);
      while (table_[slot]) slot = (slot + 1) & (table_.size() - 1);
      table_[slot] = pos + 1;
    }
  }
  uint32_t operator[](Operation* op) const {
    size_t slot = slotOf(op);
    while (ops_[table_[slot] - 1] != op) slot = (slot + 1) & (table_.size() - 1);
    return table_[slot] - 1;
  }

 private:
  size_t slotOf(Operation* op) const {
    return ((reinterpret_cast<uintptr_t>(op) >> 3) * 0x9e3779b97f4a7c15ULL >> 20) &
           (table_.size() - 1);
  }
  const std::vector<Operation*>& ops_;
  std::vector<uint32_t> table_;
};

// The operations that reach one named `name` within `depth` steps: a breadth-first search from
// those operations outwards, along uses for `backward` (dependsOn) and to definers otherwise
// (feeds), each operation and block argument given its distance once.
Found slice(Operation* root, pelko::StringRef name, unsigned depth, bool backward) {
  std::vector<Operation*> ops = postOrder(root);
  Positions positions(ops);
  std::vector<uint8_t> distance(ops.size(), 0);
  std::vector<bool> matched(ops.size(), false);
  std::unordered_map<Value*, uint8_t> arguments;
  std::unordered_map<tavro::Block*, std::vector<const tavro::Successor*>> incoming;
  std::vector<Value*> level, next;
  auto pushUsed = [&](Operation* op, std::vector<Value*>& into) {
    for (Value* operand : op->getOperands()) into.push_back(operand);
    for (const tavro::Successor& successor : op->getSuccessors())
      for (Value* passed : successor.getArguments()) into.push_back(passed);
  };
  for (uint32_t pos = 0; pos < ops.size(); ++pos) {
    if (!backward)
      for (const tavro::Successor& successor : ops[pos]->getSuccessors())
        incoming[successor.getBlock()].push_back(&successor);
    if (ops[pos]->getName() != name) continue;
    matched[pos] = true;
    if (backward)
      for (Value* result : ops[pos]->getResults()) level.push_back(result);
    else
      pushUsed(ops[pos], level);
  }
  for (unsigned d = 1; !level.empty(); ++d) {
    bool further = d < depth;
    for (Value* value : level) {
      if (backward) {
        for (const tavro::Use& use : value->getUses()) {
          uint32_t user = positions[use.getUser()];
          if (distance[user] == 0) {
            distance[user] = static_cast<uint8_t>(d);
            if (further && !matched[user])
              for (Value* result : ops[user]->getResults()) next.push_back(result);
          }
          if (!further || !use.isSuccessorArgument()) continue;
          Value* argument = use.getUser()
                                ->getSuccessors()[use.getSuccessorIndex()]
                                .getBlock()
                                ->getArguments()[use.getPosition()];
          if (arguments[argument] != 0) continue;
          arguments[argument] = static_cast<uint8_t>(d + 1);
          next.push_back(argument);
        }
        continue;
      }
      if (Operation* definer = value->getDefiningOp()) {
        uint32_t pos = positions[definer];
        if (distance[pos] != 0) continue;
        distance[pos] = static_cast<uint8_t>(d);
        if (further && !matched[pos]) pushUsed(definer, next);
        continue;
      }
      if (arguments[value] != 0) continue;
      arguments[value] = static_cast<uint8_t>(d);
      if (further)
        for (const tavro::Successor* successor : incoming[value->getOwnerBlock()])
          next.push_back(successor->getArguments()[value->getIndex()]);
    }
    level.swap(next);
    next.clear();
  }
  Found found;
  for (uint32_t pos = 0; pos < ops.size(); ++pos)
    if (distance[pos] != 0) found.push_back(ops[pos]);
  return found;
}

Found dependsOnLoad(Operation* root) {
  static const pelko::StringRef name = asData("mem.load");
  return slice(root, name, 8, true);
}

Found feedsConst(Operation* root) {
  static const pelko::StringRef name = asData("arith.const");
  return slice(root, name, 8, false);
}

BENCHMARK_CAPTURE(Matcher, operandConst, "hasOperand(hasName(\"arith.const\"))", operandConst)
    ->Name("Dataflow/operandConst")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hand, operandConst, operandConst)
    ->Name("DataflowLimit/operandConst")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Matcher, noUses, "hasNoUses()", noUses)
    ->Name("Dataflow/noUses")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hand, noUses, noUses)
    ->Name("DataflowLimit/noUses")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Matcher, dependsOnLoad, "dependsOn(hasName(\"mem.load\"), 8)", dependsOnLoad)
    ->Name("Dataflow/dependsOnLoad")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hand, dependsOnLoad, dependsOnLoad)
    ->Name("DataflowLimit/dependsOnLoad")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Matcher, feedsConst, "feeds(hasName(\"arith.const\"), 8)", feedsConst)
    ->Name("Dataflow/feedsConst")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hand, feedsConst, feedsConst)
    ->Name("DataflowLimit/feedsConst")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
