// gen-ir: writes a generated IR file of exactly COUNT operations to standard output, for
// benchmarks and stress tests. The same COUNT and SEED always give the same file. The tree is
// built with the IR layer's builder and written by its printer, so the file is in the format's
// canonical form and reads back to the very same bytes.
//
// The shape is that of a module of functions: each function holds a block of operations, some
// of which nest regions of their own (up to six levels below the module), and about one
// operation in a thousand is named "x", so that queries for it find a few matches spread
// through the file.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pelko/raw_ostream.h"
#include "tavro/IRPrinter.h"
#include "tavro/Operation.h"

namespace {

class Generator {
 public:
  explicit Generator(uint64_t seed) : state_(seed * 2 + 1) {}

  std::unique_ptr<tavro::Operation> module(uint64_t count) {
    std::unique_ptr<tavro::Operation> root = tavro::Operation::create("module");
    tavro::Block& body = root->addRegion().addBlock();
    uint64_t remaining = count - 1;
    for (uint64_t function = 0; remaining > 0; ++function) {
      uint64_t size = remaining < 300 ? remaining : 50 + below(250);
      remaining -= size;
      tavro::Operation* def = body.append("func.def");
      def->setAttr("name", "f" + std::to_string(function));
      operations(size - 1, def->addRegion().addBlock(), 2);
    }
    return root;
  }

 private:
  static constexpr const char* kLeafNames[] = {"arith.const", "arith.add",  "arith.mul",
                                               "mem.load",    "mem.store",  "func.call",
                                               "cmp.lt",      "cast.trunc", "func.ret"};
  static constexpr unsigned kDeepest = 6;

  // xorshift64*: small, fast and the same everywhere.
  uint64_t below(uint64_t bound) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return (state_ * 2685821657736338717ULL >> 11) % bound;
  }

  // Appends exactly `count` operations at nesting `depth` to `block`.
  void operations(uint64_t count, tavro::Block& block, unsigned depth) {
    while (count > 0) {
      if (depth < kDeepest && count >= 4 && below(8) == 0) {
        uint64_t inner = 1 + below(count - 1 < 40 ? count - 1 : 40);
        nested(inner, block, depth);
        count -= inner + 1;
      } else {
        leaf(block);
        --count;
      }
    }
  }

  // One operation holding `inner` operations in one region, or split over two.
  void nested(uint64_t inner, tavro::Block& block, unsigned depth) {
    bool twoRegions = inner >= 2 && below(3) == 0;
    if (twoRegions) {
      uint64_t first = 1 + below(inner - 1);
      tavro::Operation* branch = block.append("ctl.if");
      branch->setAttr("cond", "c" + std::to_string(below(100)));
      operations(first, branch->addRegion().addBlock(), depth + 1);
      operations(inner - first, branch->addRegion().addBlock(), depth + 1);
    } else {
      tavro::Operation* loop = block.append("ctl.loop");
      loop->setAttr("count", std::to_string(below(1000)));
      operations(inner, loop->addRegion().addBlock(), depth + 1);
    }
  }

  void leaf(tavro::Block& block) {
    if (below(1000) == 0) {
      block.append("x");
      return;
    }
    tavro::Operation* op =
        block.append(kLeafNames[below(sizeof(kLeafNames) / sizeof(kLeafNames[0]))]);
    switch (below(4)) {
      case 0:
        op->setAttr("value", std::to_string(static_cast<int64_t>(below(2000)) - 1000));
        break;
      case 1:
        op->setAttr("slot", std::to_string(below(64)));
        op->setAttr("type", "i32");
        break;
      default:
        break;
    }
  }

  uint64_t state_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: gen-ir COUNT [SEED]\n", stderr);
    return 2;
  }
  char* end = nullptr;
  unsigned long long count = std::strtoull(argv[1], &end, 10);
  unsigned long long seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  if (*end != '\0' || count == 0 || argv[1][0] == '-') {
    std::fputs("gen-ir: error: COUNT must be a positive number\n", stderr);
    return 2;
  }
  tavro::printOperation(pelko::outs(), *Generator(seed).module(count));
  pelko::outs().flush();
  if (int problem = pelko::outs().writeError()) {
    std::fprintf(stderr, "gen-ir: error: cannot write the file: %s\n", std::strerror(problem));
    return 1;
  }
  return 0;
}
