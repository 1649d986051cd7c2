// gen-ir: writes a generated IR file of exactly COUNT operations to standard output, for
// benchmarks and stress tests. The same COUNT and SEED always give the same file. The tree is
// built with the IR layer's builder and written by its printer, so the file is in the format's
// canonical form and reads back to the very same bytes.
//
// The shape is that of a module of functions: each function takes arguments and holds
// operations, some of which nest regions of their own (up to six levels below the module):
// loops that carry a value through their body's arguments and yield the next one, two-way
// conditionals, and branches that split a block into two and join them again, passing values
// to the blocks they go to. Most operations have one or two results, each used one or more times
// later or, now and then, never; operands come mostly from the values defined just before.
// About one operation in a thousand is named "x", so that queries for it find a few matches
// spread through the file. With --no-values the file has the same operations, names,
// attributes, blocks and labels, without values, types or successors.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pelko/raw_ostream.h"
#include "tavro/IRPrinter.h"
#include "tavro/Operation.h"

namespace {

// xorshift64*: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 2 + 1) {}
  uint64_t below(uint64_t bound) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return (state_ * 2685821657736338717ULL >> 11) % bound;
  }

 private:
  uint64_t state_;
};

// The kinds of value, each with a type: arithmetic, addresses, indices and conditions.
enum Kind { kNumber, kAddress, kIndex, kCondition, kKinds };
constexpr const char* kTypes[] = {"i32", "mem.ref", "i64", "i1"};

// A leaf operation: its name, the kinds of its operands and of its results.
struct Leaf {
  const char* name;
  std::vector<Kind> operands;
  std::vector<Kind> results;
};

const Leaf kLeaves[] = {
    {"arith.const", {}, {kNumber}},
    {"arith.add", {kNumber, kNumber}, {kNumber}},
    {"arith.mul", {kNumber, kNumber}, {kNumber}},
    {"mem.load", {kAddress}, {kNumber}},
    {"mem.store", {kNumber, kAddress}, {}},
    {"func.call", {kNumber}, {kNumber, kNumber}},
    {"cmp.lt", {kNumber, kNumber}, {kCondition}},
    {"cast.trunc", {kNumber}, {kNumber}},
    {"mem.offset", {kAddress, kIndex}, {kAddress}},
};

class Generator {
 public:
  Generator(uint64_t seed, bool values) : shape_(seed), data_(seed + 1), values_(values) {}

  std::unique_ptr<tavro::Operation> module(uint64_t count) {
    std::unique_ptr<tavro::Operation> root = tavro::Operation::create("module");
    tavro::Block& body = root->addRegion().addBlock();
    uint64_t remaining = count - 1;
    for (uint64_t function = 0; remaining > 0; ++function) {
      uint64_t size = remaining < 300 ? remaining : 50 + shape_.below(250);
      remaining -= size;
      tavro::Operation* def = body.append("func.def");
      def->setAttr("name", "f" + std::to_string(function));
      this->function(size - 1, *def);
    }
    return root;
  }

 private:
  using Value = tavro::Value;
  struct Target {
    tavro::Block* block;
    std::vector<Value*> arguments;
  };
  static constexpr unsigned kDeepest = 6;

  // One function of `count` operations in `def`'s region, numbering its values from 0.
  void function(uint64_t count, tavro::Operation& def) {
    next_ = 0;
    labels_ = 0;
    visible_.assign(kKinds, {});
    static const char* const kArguments[] = {"arg0", "arg1", "arg2", "arg3"};
    static const Kind kArgumentKinds[] = {kAddress, kAddress, kIndex, kNumber};
    std::vector<tavro::ValueDef> arguments;
    for (size_t i = 0; values_ && i < 4; ++i)
      arguments.push_back({kArguments[i], kTypes[kArgumentKinds[i]]});
    tavro::Block* entry = enter(makeBlock(def.addRegion(), values_ ? "entry" : "", arguments));
    if (count == 0) return;
    operations(count - 1, entry, 2);
    emit(*entry, "func.ret", {pick(kNumber)}, {});
  }

  // Appends exactly `count` operations at nesting `depth`, from the end of `block` on; a branch
  // moves `block` on to the block where its two ways join. The ways of a branch hold no branch
  // of their own: its blocks would come after the join in the region.
  void operations(uint64_t count, tavro::Block*& block, unsigned depth, bool branches = true) {
    while (count > 0) {
      if (depth < kDeepest && count >= 4 && shape_.below(8) == 0) {
        uint64_t inner = 1 + shape_.below(count - 1 < 40 ? count - 1 : 40);
        nested(inner, block, depth, branches);
        count -= inner + 1;
      } else {
        leaf(*block);
        --count;
      }
    }
  }

  // One operation holding `inner` operations in regions of its own, or a branch into two
  // blocks that hold them and join after.
  void nested(uint64_t inner, tavro::Block*& block, unsigned depth, bool branches) {
    uint64_t kind = inner >= 2 ? shape_.below(3) : 0;
    if (kind == 0 || (kind == 2 && !branches)) {
      loop(inner, *block, depth);
    } else if (kind == 1) {
      uint64_t first = 1 + shape_.below(inner - 1);
      tavro::Operation* branch = emit(*block, "ctl.if", {pick(kCondition)}, {});
      branch->setAttr("cond", "c" + std::to_string(shape_.below(100)));
      region(first, *branch, depth + 1, "", {}, nullptr);
      region(inner - first, *branch, depth + 1, "", {}, nullptr);
    } else {
      diamond(inner, block, depth);
    }
  }

  // A loop from an initial value, whose body takes the index and the value carried so far and
  // yields the next; the loop's result is the last.
  void loop(uint64_t inner, tavro::Block& block, unsigned depth) {
    tavro::Operation* loop = emit(block, "ctl.loop", {pick(kNumber)}, {kNumber});
    loop->setAttr("count", std::to_string(shape_.below(1000)));
    // The body works from what it is given, not from the loop's result.
    if (values_) visible_[kNumber].pop_back();
    region(inner - 1, *loop, depth + 1, "body", {kIndex, kNumber}, "ctl.yield");
    if (values_) visible_[kNumber].push_back(loop->getResults()[0]);
  }

  // ctl.cond_br to two new blocks of the region, the second taking a value, each of which ends
  // in ctl.br to a third that takes a value: `inner` operations in all, the branches counted.
  void diamond(uint64_t inner, tavro::Block*& block, unsigned depth) {
    tavro::Region& region = *block->getParent();
    uint64_t first = 1 + shape_.below(inner - 1);
    tavro::Block* left = makeBlock(region, label(), std::vector<Kind>());
    tavro::Block* right = makeBlock(region, label(), std::vector<Kind>{kNumber});
    tavro::Block* join = makeBlock(region, label(), std::vector<Kind>{kNumber});
    Value* condition = pick(kCondition);
    emit(*block, "ctl.cond_br", {condition}, {}, {{left, {}}, {right, {pick(kNumber)}}});
    tavro::Block* at = enter(left);
    operations(first - 1, at, depth, false);
    emit(*at, "ctl.br", {}, {}, {{join, {pick(kNumber)}}});
    at = enter(right);
    operations(inner - first - 1, at, depth, false);
    emit(*at, "ctl.br", {}, {}, {{join, {pick(kNumber)}}});
    block = enter(join);
  }

  void leaf(tavro::Block& block) {
    if (shape_.below(1000) == 0) {
      emit(block, "x", {}, {});
      return;
    }
    const Leaf& leaf = kLeaves[shape_.below(sizeof(kLeaves) / sizeof(kLeaves[0]))];
    std::vector<Value*> operands;
    for (Kind kind : leaf.operands) operands.push_back(pick(kind));
    tavro::Operation* op = emit(block, leaf.name, operands, leaf.results);
    switch (shape_.below(4)) {
      case 0:
        op->setAttr("value", std::to_string(static_cast<int64_t>(shape_.below(2000)) - 1000));
        break;
      case 1:
        op->setAttr("slot", std::to_string(shape_.below(64)));
        op->setAttr("align", "4");
        break;
      default:
        break;
    }
  }

  // A region of `op` with a block of `count` operations, whose arguments are of `kinds`, and
  // then the operation `closing` (if any) using a value of it; the values defined in it are not
  // visible after it.
  void region(uint64_t count, tavro::Operation& op, unsigned depth, const char* label,
              const std::vector<Kind>& kinds, const char* closing) {
    std::vector<size_t> scope;
    for (const std::vector<Value*>& values : visible_) scope.push_back(values.size());
    tavro::Block* block =
        enter(makeBlock(op.addRegion(), values_ ? label : "", std::vector<Kind>(kinds)));
    operations(count, block, depth);
    if (closing) emit(*block, closing, {pick(kNumber)}, {});
    for (size_t kind = 0; kind < kKinds; ++kind) visible_[kind].resize(scope[kind]);
  }

  std::string label() { return "bb" + std::to_string(labels_++); }

  tavro::Block* makeBlock(tavro::Region& region, const std::string& label,
                          const std::vector<Kind>& kinds) {
    std::vector<std::string> names;
    std::vector<tavro::ValueDef> arguments;
    if (values_) {
      for (size_t i = 0; i < kinds.size(); ++i) names.push_back(std::to_string(next_++));
      for (size_t i = 0; i < kinds.size(); ++i) arguments.push_back({names[i], kTypes[kinds[i]]});
    }
    return makeBlock(region, label, arguments);
  }

  tavro::Block* makeBlock(tavro::Region& region, const std::string& label,
                          const std::vector<tavro::ValueDef>& arguments) {
    tavro::Block* block = region.addBlock(label, arguments, error_);
    check(block);
    return block;
  }

  // Goes on in `block`, whose arguments are visible from here on.
  tavro::Block* enter(tavro::Block* block) {
    for (Value* argument : block->getArguments()) visible_[kindOf(argument)].push_back(argument);
    return block;
  }

  static Kind kindOf(const Value* value) {
    for (size_t kind = 0; kind < kKinds; ++kind)
      if (value->getType() == kTypes[kind]) return static_cast<Kind>(kind);
    return kNumber;
  }

  // A visible value of `kind` to use: most often the newest one not used yet (nor picked for
  // the operation being made), else one of the few defined last, now and then any; none
  // without values.
  Value* pick(Kind kind) {
    if (!values_) return nullptr;
    const std::vector<Value*>& values = visible_[kind];
    if (values.empty()) return kind == kNumber ? nullptr : pick(kNumber);
    size_t recent = values.size() < 6 ? values.size() : 6;
    Value* chosen = nullptr;
    if (data_.below(4) != 0)
      for (size_t i = values.size(); !chosen && i-- > values.size() - recent;)
        if (values[i]->use_empty() && !picked(values[i])) chosen = values[i];
    if (!chosen && data_.below(8) == 0) chosen = values[data_.below(values.size())];
    if (!chosen) chosen = values[values.size() - 1 - data_.below(recent)];
    picked_.push_back(chosen);
    return chosen;
  }
  bool picked(const Value* value) const {
    for (const Value* earlier : picked_)
      if (earlier == value) return true;
    return false;
  }

  // Appends `name` with the values given, or plainly without values.
  tavro::Operation* emit(tavro::Block& block, const char* name, std::vector<Value*> operands,
                         const std::vector<Kind>& results,
                         const std::vector<Target>& targets = {}) {
    if (!values_) return block.append(name);
    // An operand of a function still without values of its kind is left out.
    std::vector<Value*> present;
    for (Value* operand : operands)
      if (operand) present.push_back(operand);
    std::vector<std::string> names;
    std::vector<tavro::ValueDef> defs;
    for (size_t i = 0; i < results.size(); ++i) names.push_back(std::to_string(next_++));
    for (size_t i = 0; i < results.size(); ++i) defs.push_back({names[i], kTypes[results[i]]});
    std::vector<tavro::SuccessorDef> successors;
    for (const Target& target : targets) successors.push_back({target.block, target.arguments});
    tavro::Operation* op = block.append(name, {defs, present, successors}, error_);
    check(op);
    picked_.clear();
    for (Value* result : op->getResults()) visible_[kindOf(result)].push_back(result);
    return op;
  }

  void check(const void* made) {
    if (made) return;
    std::fprintf(stderr, "gen-ir: error: the builder refused: %s\n", error_.c_str());
    std::exit(1);
  }

  Random shape_;  // what the file holds: the same with values and without
  Random data_;   // which values are used
  bool values_;
  uint64_t next_ = 0;                         // the number of the function's next value
  uint64_t labels_ = 0;                       // of the function's next label
  std::vector<std::vector<Value*>> visible_;  // by kind, in order of definition
  std::vector<const Value*> picked_;          // for the operation being made
  std::string error_;
};

const char kUsage[] =
    "usage: gen-ir [--no-values] COUNT [SEED]\n"
    "Try 'gen-ir --help' for more.\n";

const char kHelp[] =
    "usage: gen-ir [--no-values] COUNT [SEED]\n"
    "Writes a generated IR file of exactly COUNT operations to standard output, for benchmarks\n"
    "and stress tests: a module of functions whose operations nest up to six levels below it,\n"
    "pass values to each other and to blocks, and are named \"x\" about one in a thousand.\n"
    "The same COUNT and SEED (1 when not given) always give the same file.\n"
    "\n"
    "Options:\n"
    "  --no-values   the same operations, names, attributes, blocks and labels, without\n"
    "                values, types or successors\n"
    "  -h, --help    show this text and leave\n"
    "  --version     show the version and leave\n"
    "\n"
    "Exit status: 0 when the file was written, 1 when it could not be, 2 when the command\n"
    "line is wrong.\n";

// Writes `text` to standard output; the exit status that says whether it all went.
int writeAndLeave(const char* text) {
  pelko::outs() << text;
  pelko::outs().flush();
  if (int problem = pelko::outs().writeError()) {
    std::fprintf(stderr, "gen-ir: error: cannot write: %s\n", std::strerror(problem));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return writeAndLeave(kHelp);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return writeAndLeave("gen-ir " TQ_VERSION "\n");
  bool values = true;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--no-values") == 0) {
    values = false;
    first = 2;
  }
  if (argc - first < 1 || argc - first > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  char* end = nullptr;
  unsigned long long count = std::strtoull(argv[first], &end, 10);
  unsigned long long seed = argc - first == 2 ? std::strtoull(argv[first + 1], nullptr, 10) : 1;
  if (*end != '\0' || count == 0 || argv[first][0] == '-') {
    std::fputs("gen-ir: error: COUNT must be a positive number\n", stderr);
    return 2;
  }
  tavro::printOperation(pelko::outs(), *Generator(seed, values).module(count));
  pelko::outs().flush();
  if (int problem = pelko::outs().writeError()) {
    std::fprintf(stderr, "gen-ir: error: cannot write the file: %s\n", std::strerror(problem));
    return 1;
  }
  return 0;
}
