#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelko/raw_ostream.h"
#include "tavro/IRPrinter.h"
#include "tavro/IRReader.h"
#include "tavro/Operation.h"
#include "tavro/Walk.h"

namespace tavro {
namespace {

std::string print(const Operation& op) {
  std::string text;
  pelko::raw_string_ostream os(text);
  printOperation(os, op);
  return text;
}

std::unique_ptr<Operation> read(const std::string& text) {
  IRError error;
  std::unique_ptr<Operation> root = parseIR(text, "t.ir", error);
  EXPECT_TRUE(root) << error.line << ":" << error.column << ": " << error.message << "\n" << text;
  return root;
}

// Everything a reader of the tree can see but locations, one line per operation in pre-order:
// its name, its attributes, and the number of operations in each block of each region.
std::vector<std::string> shapeOf(Operation& root) {
  std::vector<std::string> shape;
  detail::walk<ForwardIterator>(
      &root,
      [&shape](Operation* op) {
        std::string line = op->getName().str();
        for (const NamedAttribute& attr : op->getAttrs())
          line += " " + attr.key.str() + "=" + attr.value.str();
        for (const auto& region : op->getRegions()) {
          line += " {";
          for (const auto& block : region->getBlocks())
            line += " " + std::to_string(block->getOperations().size());
          line += " }";
        }
        shape.push_back(line);
      },
      WalkOrder::PreOrder);
  return shape;
}

// The round trip: the printed form reads back as a tree of the same shape that prints the same.
void expectRoundTrip(Operation& root) {
  std::string printed = print(root);
  std::unique_ptr<Operation> again = read(printed);
  ASSERT_TRUE(again);
  EXPECT_EQ(print(*again), printed);
  EXPECT_EQ(shapeOf(*again), shapeOf(root));
}

struct Canonical {
  const char* name;
  std::string text;
  std::string printed;
};

TEST(IRPrinterTest, WritesTheCanonicalForm) {
  const Canonical cases[] = {
      {"one operation", "  m  # comment\n", "m\n"},
      {"attribute values",
       "m(i = 007, n = -0012, z = -0, s = \"7\", neg = \"-0\", big = \"9223372036854775808\", "
       "min = -9223372036854775808, e = \"\", esc = \"q\\\"b\\\\n\\n\\t\", raw = \"\r\x01\xff\")",
       "m(i = 7, n = -12, z = 0, s = 7, neg = \"-0\", big = \"9223372036854775808\", "
       "min = -9223372036854775808, e = \"\", esc = \"q\\\"b\\\\n\\n\\t\", raw = "
       "\"\r\x01\xff\")\n"},
      {"empty attribute list", "m()", "m\n"},
      {"nesting", "m{a(k=1){b c{d}}e}",
       "m {\n"
       "  a(k = 1) {\n"
       "    b\n"
       "    c {\n"
       "      d\n"
       "    }\n"
       "  }\n"
       "  e\n"
       "}\n"},
      {"regions and blocks", "m {} { ^x: } { ^entry: a ^l: ^k: b } {}",
       "m {} {\n"
       "  ^bb0:\n"
       "} {\n"
       "  a\n"
       "  ^bb1:\n"
       "  ^bb2:\n"
       "  b\n"
       "} {}\n"},
  };
  for (const Canonical& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Operation> root = read(c.text);
    ASSERT_TRUE(root);
    EXPECT_EQ(print(*root), c.printed);
    expectRoundTrip(*root);
  }
}

TEST(IRPrinterTest, WritesOneOperationsLineWithoutItsRegions) {
  std::unique_ptr<Operation> root = read("m(a = 1, b = \"x y\") { c }");
  ASSERT_TRUE(root);
  std::string line;
  pelko::raw_string_ostream os(line);
  printOperationLine(os, *root);
  printOperationLine(os, *root->getRegion(0).getBlocks()[0]->getOperations()[0]);
  EXPECT_EQ(line, "m(a = 1, b = \"x y\")c");
}

TEST(IRPrinterTest, SamplesRoundTrip) {
  for (const char* sample : {"kernels.ir", "loops.ir"}) {
    SCOPED_TRACE(sample);
    std::ifstream file(std::string(EXAMPLES_DIR) + "/" + sample);
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_FALSE(text.str().empty());
    std::unique_ptr<Operation> root = read(text.str());
    ASSERT_TRUE(root);
    expectRoundTrip(*root);
  }
}

// Builds trees of every shape the format can hold from a fixed seed: empty regions, empty
// blocks in any position, several regions, and every kind of attribute value.
class TreeMaker {
 public:
  explicit TreeMaker(uint64_t seed) : state_(seed * 2 + 1) {}

  std::unique_ptr<Operation> make(unsigned depth) {
    std::unique_ptr<Operation> root = Operation::create("root");
    fill(*root, depth);
    return root;
  }

 private:
  uint64_t below(uint64_t bound) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return (state_ * 2685821657736338717ULL >> 11) % bound;
  }

  void fill(Operation& op, unsigned depth) {
    static const char* const kValues[] = {
        "0",  "-1", "42", "-9223372036854775808", "007", "", "7 ", "a\"", "\\", "line\nbreak\ttab",
        "\r", "-",  "-0", "9223372036854775808"};
    for (uint64_t i = below(4); i > 0; --i)
      op.setAttr("k" + std::to_string(below(6)),
                 kValues[below(sizeof(kValues) / sizeof(*kValues))]);
    if (depth == 0) return;
    for (uint64_t r = below(3); r > 0; --r) {
      Region& region = op.addRegion();
      for (uint64_t b = below(3); b > 0; --b) {
        Block& block = region.addBlock();
        for (uint64_t o = below(4); o > 0; --o)
          fill(*block.append("op.n" + std::to_string(below(5))), depth - 1);
      }
    }
  }

  uint64_t state_;
};

TEST(IRPrinterTest, GeneratedTreesRoundTrip) {
  for (uint64_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    std::unique_ptr<Operation> root = TreeMaker(seed).make(4);
    expectRoundTrip(*root);
  }
}

TEST(IRPrinterTest, FlatAndDeepTreesRoundTrip) {
  std::unique_ptr<Operation> flat = Operation::create("flat");
  Block& block = flat->addRegion().addBlock();
  for (int i = 0; i < 10000; ++i) block.append("leaf")->setAttr("i", std::to_string(i));
  expectRoundTrip(*flat);

  // As deep as the reader takes.
  std::unique_ptr<Operation> deep = Operation::create("deep");
  Operation* innermost = deep.get();
  for (unsigned level = 0; level < kMaxIRNesting; ++level)
    innermost = innermost->addRegion().addBlock().append("level");
  expectRoundTrip(*deep);
}

}  // namespace
}  // namespace tavro
