/*
 * Checks that printed IR has one canonical form and loses nothing when it is read back. The trees
 * come from text given to the reader, from calls that build them directly, and from the
 * pseudo-random draws of TreeMaker. expectRoundTrip ties the helpers together: it prints a tree,
 * reads the text, prints again, and compares both the two texts and the two trees as shapeOf
 * describes them. Trees whose blocks need a made-up label are compared by text alone, since such a
 * label is a real one after reading.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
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

// A failure is recorded with its position and the whole text, but the null pointer is still
// returned, because gtest's ASSERT macros cannot be used in a function that returns a value.
// Callers must therefore assert the result before they use it.
std::unique_ptr<Operation> read(const std::string& text) {
  IRError error;
  std::unique_ptr<Operation> root = parseIR(text, "t.ir", error);
  EXPECT_TRUE(root) << error.line << ":" << error.column << ": " << error.message << "\n" << text;
  return root;
}

// Everything a reader of the tree can see but locations, one line per operation in pre-order:
// its results with their types and uses, its name, operands, successors and attributes, and the
// label, arguments and number of operations of each block of each region. A use shows its user
// by its place in pre-order.
std::vector<std::string> shapeOf(Operation& root) {
  // Each operation maps to the number of operations visited before it, so the root is 0. The whole
  // tree is numbered before anything is described, because users come later in pre-order than the
  // value they use and order.at() throws for an operation not yet entered.
  std::map<const Operation*, size_t> order;
  detail::walk<ForwardIterator>(
      &root, [&order](Operation* op) { order.emplace(op, order.size()); }, WalkOrder::PreOrder);
  // An operand use reads like "2@0": user number 2, position 0. For a successor argument, "s" and
  // the successor's index stand before the "@". Uses are listed in the order getUses() gives them,
  // so two trees match only if that order matches too.
  auto describe = [&order](const Value* value) {
    std::string text = "%" + value->getName().str() + ":" + value->getType().str() + "[";
    for (const Use& use : value->getUses())
      text += " " + std::to_string(order.at(use.getUser())) +
              (use.isSuccessorArgument() ? "s" + std::to_string(use.getSuccessorIndex()) : "") +
              "@" + std::to_string(use.getPosition());
    return text + " ]";
  };
  std::vector<std::string> shape;
  detail::walk<ForwardIterator>(
      &root,
      [&](Operation* op) {
        std::string line;
        for (const Value* result : op->getResults()) line += describe(result) + " ";
        line += op->getName().str();
        for (const Value* operand : op->getOperands()) line += " %" + operand->getName().str();
        for (const Successor& successor : op->getSuccessors()) {
          line += " ^" + successor.getBlock()->getLabel().str();
          for (const Value* argument : successor.getArguments())
            line += " %" + argument->getName().str();
        }
        for (const NamedAttribute& attr : op->getAttrs())
          line += " " + attr.key.str() + "=" + attr.value.str();
        for (const auto& region : op->getRegions()) {
          line += " {";
          for (const auto& block : region->getBlocks()) {
            line += " ^" + block->getLabel().str();
            for (const Value* argument : block->getArguments()) line += " " + describe(argument);
            // The operations get lines of their own later in the walk. Without the count, moving
            // the last operation of one block to the start of the next would leave the shape
            // unchanged.
            line += " " + std::to_string(block->getOperations().size());
          }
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
  // Equal text is not enough: something that the printer leaves out would be missing from both
  // texts. The shape looks at the trees themselves, including the use lists, which are never
  // printed.
  EXPECT_EQ(shapeOf(*again), shapeOf(root));
}

struct Canonical {
  const char* name;
  std::string text;
  std::string printed;
};

// The attribute case shows that the text of a value decides its form, not how it was written: s =
// "7" loses its quotes, while "-0" is not canonical and 9223372036854775808 is one past the signed
// 64-bit maximum, so both keep theirs. Repeated labels in one region are kept as they are.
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
      {"regions and blocks, labels kept", "m {} { ^x: } { ^entry: a ^l: ^k: b } {} { a ^l: ^l: }",
       "m {} {\n"
       "  ^x:\n"
       "} {\n"
       "  ^entry:\n"
       "  a\n"
       "  ^l:\n"
       "  ^k:\n"
       "  b\n"
       "} {} {\n"
       "  a\n"
       "  ^l:\n"
       "  ^l:\n"
       "}\n"},
      {"values, types and successors",
       "%r,%q=m:t,u.v{^e(%a:i1,%0:i64):%s=x(%a,%0,^e(%a,%0),^f,k=1):i1 ^f:y(%s,%r)}",
       "%r, %q = m : t, u.v {\n"
       "  ^e(%a: i1, %0: i64):\n"
       "  %s = x(%a, %0, ^e(%a, %0), ^f, k = 1) : i1\n"
       "  ^f:\n"
       "  y(%s, %r)\n"
       "}\n"},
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
  std::unique_ptr<Operation> root =
      read("m(a = 1, b = \"x y\") { ^l(%v: i1): c  %p, %q = d(%v, ^l(%v), k = 2) : i1, i2 { e } }");
  ASSERT_TRUE(root);
  std::string line;
  pelko::raw_string_ostream os(line);
  // The root, c and d are printed, two of them with regions. The "|" after each shows that the
  // line ends without a brace or a newline, and e, inside d, must not appear.
  for (const Operation* op : {root.get(), root->getRegion(0).getBlocks()[0]->getOperations()[0],
                              root->getRegion(0).getBlocks()[0]->getOperations()[1]}) {
    printOperationLine(os, *op);
    os << "|";
  }
  EXPECT_EQ(line, "m(a = 1, b = \"x y\")|c|%p, %q = d(%v, ^l(%v), k = 2) : i1, i2|");
}

// A block without a label is written with one made from its index wherever it needs one.
TEST(IRPrinterTest, LabelsABlockWithoutOneByItsIndex) {
  // The first block of the first region is empty and that of the second has an argument, so
  // neither can go without a label: an empty "{}" would read as a region without blocks. The index
  // starts again at 0 in each region.
  std::unique_ptr<Operation> root = Operation::create("m");
  Region& region = root->addRegion();
  region.addBlock();
  std::string error;
  ASSERT_TRUE(region.addBlock("", {{"a", "i1"}}, error)) << error;
  region.addBlock().append("x");
  Region& second = root->addRegion();
  ASSERT_TRUE(second.addBlock("", {{"b", "i1"}}, error)) << error;
  EXPECT_EQ(print(*root),
            "m {\n"
            "  ^bb0:\n"
            "  ^bb1(%a: i1):\n"
            "  ^bb2:\n"
            "  x\n"
            "} {\n"
            "  ^bb0(%b: i1):\n"
            "}\n");
  // One made up must not take the label of a block that a successor names.
  Region& third = root->addRegion();
  // This first block holds an operation and has no arguments, so it is written without a label.
  // The next one has index 1 and would become ^bb1, but the third block already has that name, so
  // it is written as ^bb1_.
  third.addBlock().append("y");
  third.addBlock();
  Block* named = third.addBlock("bb1", {}, error);
  ASSERT_TRUE(named) << error;
  ASSERT_TRUE(named->append("ctl.br", {{}, {}, {{named, {}}}}, error)) << error;
  std::string printed = print(*root);
  EXPECT_NE(printed.find("} {\n  y\n  ^bb1_:\n  ^bb1:\n  ctl.br(^bb1)\n}\n"), std::string::npos)
      << printed;
  std::unique_ptr<Operation> again = read(printed);
  ASSERT_TRUE(again);
  EXPECT_EQ(print(*again), printed);
  // Had both blocks been written as ^bb1, the branch could have been tied to the wrong one. The
  // successor must be the third block itself.
  Block* target = again->getRegion(2).getBlocks()[2];
  EXPECT_EQ(target->getOperations()[0]->getSuccessors()[0].getBlock(), target);
}

TEST(IRPrinterTest, SamplesRoundTrip) {
  for (const char* sample : {"dataflow.ir", "kernels.ir", "loops.ir"}) {
    SCOPED_TRACE(sample);
    std::ifstream file(std::string(EXAMPLES_DIR) + "/" + sample);
    std::stringstream text;
    text << file.rdbuf();
    // A sample that cannot be opened leaves the stream empty, so this catches a wrong path before
    // the reader reports a misleading error.
    ASSERT_FALSE(text.str().empty());
    std::unique_ptr<Operation> root = read(text.str());
    ASSERT_TRUE(root);
    expectRoundTrip(*root);
  }
}

// Builds trees of every shape the format can hold from a fixed seed: empty regions, empty
// blocks in any position, several regions, every kind of attribute value, results with and
// without types, operands and successor arguments from every place a visible value comes from
// (an earlier operation, an enclosing region, a block argument, the operation's own results in
// its regions), values used many times or never, and successors to blocks before and after.
class TreeMaker {
 public:
  // The state is odd and so never starts at zero, from which the shifts and xors in below() could
  // not leave. Seed 0 gives state 1.
  explicit TreeMaker(uint64_t seed) : state_(seed * 2 + 1) {}

  std::unique_ptr<Operation> make(unsigned depth) {
    std::unique_ptr<Operation> root = Operation::create("root");
    fill(*root, depth);
    return root;
  }

 private:
  // Gives a number from 0 to bound - 1; bound must not be zero. Each call advances the state, so
  // adding, removing or reordering calls changes every tree drawn afterwards.
  uint64_t below(uint64_t bound) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return (state_ * 2685821657736338717ULL >> 11) % bound;
  }

  // One counter serves all prefixes, so no two values or labels in a tree share a name.
  std::string fresh(const char* prefix) { return prefix + std::to_string(names_++); }

  // Picks with repetition, so one value may appear several times. The result has exactly count
  // values, or none if nothing is visible yet.
  std::vector<Value*> someVisible(uint64_t count) {
    std::vector<Value*> values;
    for (; count > 0 && !visible_.empty(); --count)
      values.push_back(visible_[below(visible_.size())]);
    return values;
  }

  void fill(Operation& op, unsigned depth) {
    // Several of these only resemble integers. "007" has to be printed in quotes, because without
    // them it would read back as 7.
    static const char* const kValues[] = {
        "0",  "-1", "42", "-9223372036854775808", "007", "", "7 ", "a\"", "\\", "line\nbreak\ttab",
        "\r", "-",  "-0", "9223372036854775808"};
    for (uint64_t i = below(4); i > 0; --i)
      op.setAttr("k" + std::to_string(below(6)),
                 kValues[below(sizeof(kValues) / sizeof(*kValues))]);
    // Operations at the last level get attributes but no regions, which ends the recursion between
    // fill() and append().
    if (depth == 0) return;
    for (uint64_t r = below(3); r > 0; --r) {
      Region& region = op.addRegion();
      size_t scope = visible_.size();
      // All blocks first, so that successors may name blocks after their own. Every block but
      // a first one that holds something has a label: the printer would make one up.
      std::vector<std::pair<Block*, uint64_t>> blocks;
      for (uint64_t b = below(3); b > 0; --b) {
        uint64_t count = below(4);
        std::vector<std::string> names;
        for (uint64_t a = below(3); a > 0; --a) names.push_back(fresh("a"));
        std::vector<ValueDef> arguments;
        for (const std::string& name : names) arguments.push_back(ValueDef{name, "i1"});
        // shapeOf compares labels, so a made-up one would differ from the empty label of the
        // original. Only a first block with operations and no arguments may go unlabelled, and a
        // draw decides that.
        bool labelled = !blocks.empty() || count == 0 || !arguments.empty() || below(2);
        std::string label = labelled ? fresh("l") : "";
        Block* block = region.addBlock(label, arguments, error_);
        ASSERT_TRUE(block) << error_;
        blocks.emplace_back(block, count);
      }
      for (const auto& [block, count] : blocks) {
        // Arguments become visible only when their block is reached, so earlier blocks cannot use
        // them but later blocks of the region can.
        for (Value* argument : block->getArguments()) visible_.push_back(argument);
        for (uint64_t o = count; o > 0; --o) append(*block, blocks, depth);
      }
      // Drops all that was defined in this region, nested regions included, since the reader
      // accepts only values from the same region or an enclosing one. With 3 values visible before
      // and 5 added, the first 3 remain.
      visible_.resize(scope);
    }
  }

  void append(Block& block, const std::vector<std::pair<Block*, uint64_t>>& blocks,
              unsigned depth) {
    std::vector<std::string> names;
    for (uint64_t i = below(3); i > 0; --i) names.push_back(fresh("v"));
    // One draw covers all results, so an operation has a type for each of them or for none.
    bool typed = below(2);
    std::vector<ValueDef> results;
    for (const std::string& name : names) results.push_back(ValueDef{name, typed ? "t.x" : ""});
    std::vector<Value*> operands = someVisible(below(4));
    std::vector<Block*> targets;
    std::vector<std::vector<Value*>> arguments;
    for (uint64_t s = below(3); s > 0; --s) {
      Block* target = blocks[below(blocks.size())].first;
      std::vector<Value*> passed = someVisible(target->getArguments().size());
      // An unlabelled target would force the printer to make up a label. The counts differ when
      // the target takes arguments but no value is visible yet. Either way the successor is
      // dropped, so an operation may get fewer than were drawn.
      if (target->getLabel().empty() || passed.size() != target->getArguments().size()) continue;
      targets.push_back(target);
      arguments.push_back(std::move(passed));
    }
    std::vector<SuccessorDef> successors;
    for (size_t i = 0; i < targets.size(); ++i)
      successors.push_back(SuccessorDef{targets[i], arguments[i]});
    Operation* op =
        block.append("op.n" + std::to_string(below(5)), {results, operands, successors}, error_);
    ASSERT_TRUE(op) << error_;
    // Added after the operation is built, so that it cannot take its own results as operands, and
    // before fill(), so that its regions can use them. The depth is at least 1 here, so depth - 1
    // does not wrap.
    for (Value* result : op->getResults()) visible_.push_back(result);
    fill(*op, depth - 1);
  }

  uint64_t state_;
  uint64_t names_ = 0;
  std::vector<Value*> visible_;
  std::string error_;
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
  // The root is not counted, so the innermost operation lies exactly kMaxIRNesting levels below
  // it. One more level would print but be refused on reading.
  for (unsigned level = 0; level < kMaxIRNesting; ++level)
    innermost = innermost->addRegion().addBlock().append("level");
  expectRoundTrip(*deep);
}

}  // namespace
}  // namespace tavro
