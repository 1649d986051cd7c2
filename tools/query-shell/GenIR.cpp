// gen-ir: writes a generated IR file of exactly COUNT operations to standard output, for
// benchmarks and stress tests. The same COUNT and SEED always give the same file.
//
// The shape is that of a module of functions: each function holds a block of operations, some
// of which nest regions of their own (up to six levels below the module), and about one
// operation in a thousand is named "x", so that queries for it find a few matches spread
// through the file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Generator {
 public:
  explicit Generator(uint64_t seed) : state_(seed * 2 + 1) {}

  void module(uint64_t count) {
    out_ += "module {\n";
    uint64_t remaining = count - 1;
    for (uint64_t function = 0; remaining > 0; ++function) {
      uint64_t size = remaining < 300 ? remaining : 50 + below(250);
      remaining -= size;
      line(1, "func.def(name = \"f" + std::to_string(function) + "\") {");
      line(2, "^entry:");
      operations(size - 1, 2);
      line(1, "}");
    }
    out_ += "}\n";
    flush();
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

  // Writes exactly `count` operations at nesting `depth`.
  void operations(uint64_t count, unsigned depth) {
    while (count > 0) {
      if (depth < kDeepest && count >= 4 && below(8) == 0) {
        uint64_t inner = 1 + below(count - 1 < 40 ? count - 1 : 40);
        nested(inner, depth);
        count -= inner + 1;
      } else {
        leaf(depth);
        --count;
      }
    }
  }

  // One operation holding `inner` operations in one region, or split over two.
  void nested(uint64_t inner, unsigned depth) {
    bool twoRegions = inner >= 2 && below(3) == 0;
    if (twoRegions) {
      uint64_t first = 1 + below(inner - 1);
      line(depth, "ctl.if(cond = \"c" + std::to_string(below(100)) + "\") {");
      operations(first, depth + 1);
      line(depth, "} {");
      operations(inner - first, depth + 1);
    } else {
      line(depth, "ctl.loop(count = " + std::to_string(below(1000)) + ") {");
      operations(inner, depth + 1);
    }
    line(depth, "}");
  }

  void leaf(unsigned depth) {
    if (below(1000) == 0) return line(depth, "x");
    std::string text = kLeafNames[below(sizeof(kLeafNames) / sizeof(kLeafNames[0]))];
    switch (below(4)) {
      case 0:
        text += "(value = " + std::to_string(static_cast<int64_t>(below(2000)) - 1000) + ")";
        break;
      case 1:
        text += "(slot = " + std::to_string(below(64)) + ", type = \"i32\")";
        break;
      default:
        break;
    }
    line(depth, text);
  }

  void line(unsigned depth, const std::string& text) {
    out_.append(2 * depth, ' ');
    out_ += text;
    out_ += '\n';
    if (out_.size() > (1 << 20)) flush();
  }

  void flush() {
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    out_.clear();
  }

  uint64_t state_;
  std::string out_;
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
  Generator(seed).module(count);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
