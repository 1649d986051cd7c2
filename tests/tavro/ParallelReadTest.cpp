// Reading a text in slices on several threads must give exactly what reading it in one pass
// gives: the same tree, down to its values, uses, labels, locations and shared records, or the
// same error at the same place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Slicing.h"
#include "pelko/raw_ostream.h"
#include "tavro/IRPrinter.h"
#include "tavro/IRReader.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"
#include "tavro/query/QuerySession.h"

namespace tavro {
namespace {

// Every part of a tree that reading decides, written out: values by the order of their
// definitions, successors by their block's place in the region.
class Description {
 public:
  explicit Description(const Operation& root) {
    number(root);
    describe(root, 0);
  }
  const std::string& text() const { return text_; }

 private:
  void number(const Operation& op) {
    for (const Value* result : op.getResults()) ids_[result] = ids_.size();
    for (Region* region : op.getRegions())
      for (Block* block : region->getBlocks()) {
        for (const Value* argument : block->getArguments()) ids_[argument] = ids_.size();
        for (const Operation* nested : block->getOperations()) number(*nested);
      }
  }

  std::string value(const Value* value) {
    std::string text = "v" + std::to_string(ids_.at(value)) + " " + value->getName().str() + ":" +
                       value->getType().str() + " uses";
    for (const Use& use : value->getUses())
      text += " " + use.getUser()->getName().str() + "@" +
              std::to_string(FileLineColLoc::cast(use.getUser()->getLoc()).getLine()) + "/" +
              std::to_string(use.isSuccessorArgument()) + "." +
              std::to_string(use.getSuccessorIndex()) + "." + std::to_string(use.getPosition());
    return text;
  }

  void describe(const Operation& op, unsigned depth) {
    FileLineColLoc loc = FileLineColLoc::cast(op.getLoc());
    std::string indent(2 * depth, ' ');
    text_ += indent + op.getName().str() + " at " + loc.getFilename().str() + ":" +
             std::to_string(loc.getLine()) + ":" + std::to_string(loc.getColumn());
    for (const NamedAttribute& attr : op.getAttrs())
      text_ += " " + attr.key.str() + "=" + attr.value.str();
    text_ += "\n";
    for (const Value* result : op.getResults()) text_ += indent + " result " + value(result) + "\n";
    for (const Value* operand : op.getOperands())
      text_ += indent + " operand v" + std::to_string(ids_.at(operand)) + "\n";
    for (const Successor& successor : op.getSuccessors()) {
      const auto& blocks = successor.getBlock()->getParent()->getBlocks();
      auto index = std::find(blocks.begin(), blocks.end(), successor.getBlock()) - blocks.begin();
      text_ += indent + " successor " + std::to_string(index);
      for (const Value* argument : successor.getArguments())
        text_ += " v" + std::to_string(ids_.at(argument));
      text_ += "\n";
    }
    for (Region* region : op.getRegions()) {
      EXPECT_EQ(region->getParentOp(), &op);
      text_ += indent + " region\n";
      for (Block* block : region->getBlocks()) {
        EXPECT_EQ(block->getParent(), region);
        text_ += indent + "  block ^" + block->getLabel().str() + "\n";
        for (const Value* argument : block->getArguments())
          text_ += indent + "   argument " + value(argument) + "\n";
        for (const Operation* nested : block->getOperations()) {
          EXPECT_EQ(nested->getBlock(), block);
          describe(*nested, depth + 2);
        }
      }
    }
  }

  std::map<const Value*, size_t> ids_;
  std::string text_;
};

// Each text the tree holds once, under every use of it: names, attribute keys, types, labels
// and value names; and one shared record of name and attributes per distinct pair.
void expectStoredOnce(const Operation& root) {
  std::map<std::string, const char*> texts;
  std::map<std::string, const NamedAttribute*> infos;
  auto once = [&](pelko::StringRef text) {
    if (text.empty()) return;
    auto entry = texts.emplace(text.str(), text.data());
    EXPECT_EQ(entry.first->second, text.data()) << "'" << text.str() << "' is stored twice";
  };
  auto visit = [&](const Operation& op, auto& self) -> void {
    once(op.getName());
    std::string info = op.getName().str();
    for (const NamedAttribute& attr : op.getAttrs()) {
      once(attr.key);
      info += "\n" + attr.key.str() + "=" + attr.value.str();
    }
    if (!op.getAttrs().empty()) {
      auto entry = infos.emplace(info, op.getAttrs().data());
      EXPECT_EQ(entry.first->second, op.getAttrs().data()) << info << " is not shared";
    }
    for (const Value* result : op.getResults()) {
      once(result->getName());
      once(result->getType());
    }
    for (Region* region : op.getRegions())
      for (Block* block : region->getBlocks()) {
        once(block->getLabel());
        for (const Value* argument : block->getArguments()) {
          once(argument->getName());
          once(argument->getType());
        }
        for (const Operation* nested : block->getOperations()) self(*nested, self);
      }
  };
  visit(root, visit);
}

std::string printed(const Operation& op) {
  std::string text;
  pelko::raw_string_ostream os(text);
  printOperation(os, op);
  return text;
}

// Reads `text` in one pass and in slices of `sliceBytes` on each thread count, and expects the
// same tree or the same error; returns the most slices any reading joined.
size_t expectSameAsOnePass(const std::string& text, size_t sliceBytes = 32) {
  IRError serialError;
  std::unique_ptr<Operation> serial = parseIR(text, "t.ir", serialError);
  std::string serialPrint = serial ? printed(*serial) : "";
  std::string serialTree = serial ? Description(*serial).text() : "";
  size_t most = 0;
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    IRError error;
    size_t joined = 0;
    std::unique_ptr<Operation> sliced =
        detail::parseIRInSlices(text, "t.ir", error, threads, sliceBytes, joined);
    most = std::max(most, joined);
    if (threads == 1) {
      EXPECT_EQ(joined, 0u);
    }
    EXPECT_EQ(!sliced, !serial) << error.message;
    if (!sliced != !serial) continue;
    if (!serial) {
      EXPECT_EQ(error.message, serialError.message);
      EXPECT_EQ(error.offset, serialError.offset);
      EXPECT_EQ(error.line, serialError.line);
      EXPECT_EQ(error.column, serialError.column);
      continue;
    }
    EXPECT_EQ(printed(*sliced), serialPrint);
    EXPECT_EQ(Description(*sliced).text(), serialTree);
    expectStoredOnce(*sliced);
  }
  return most;
}

// A function of every construct: arguments, results with and without types, several results,
// a value used twice by one operation and by nested regions, a loop carrying a value, branches
// passing values, labels, an empty region, an operation of two regions, strings with escapes,
// integers written other than canonically, comments, a head broken over lines, and lines that
// repeat with other values.
std::string function(unsigned n) {
  std::string id = std::to_string(n);
  return "  func.def(name = \"f" + id +
         "\\t\\\"q\\\"\") {\n"
         "  ^entry(%a: mem.ref, %n: i64):   # arguments\n"
         "    %zero = arith.const(value = 00" +
         id +
         ") : i32\n"
         "    %one = arith.const(value = 1) : i32\n"
         "    %sq = arith.mul(%zero, %zero) : i32\n"
         "    %sum = ctl.loop(%zero, lower = 0, step = 1) : i32 {\n"
         "      ^body(%i: i64, %acc: i32):\n"
         "        %x = mem.load(%a, %i) : i32\n"
         "        %y = mem.load(%a, %n) : i32\n"
         "        %p = arith.mul(%x, %y) : i32\n"
         "        %s = arith.add(%acc, %p) : i32\n"
         "        ctl.yield(%s)\n"
         "    }\n"
         "    %q, %r = arith.divrem(%sum, %one)\n"
         "    %c = cmp.lt(%sum,\n"
         "                %zero)\n"
         "      : i1\n"
         "    ctl.cond_br(%c, ^neg, ^done(%q))\n"
         "  ^neg:\n"
         "    %m = arith.sub(%zero, %sum) : i32\n"
         "    ctl.br(^done(%m))\n"
         "  ^done(%res: i32):\n"
         "    ctl.if(%res) {} {\n"
         "      mem.store(%res, %a, note = \"a # in a string {\")\n"
         "    }\n"
         "    func.ret(%res)\n"
         "  }\n";
}

std::string repeated(const char* text, unsigned times) {
  std::string all;
  for (unsigned i = 0; i < times; ++i) all += text;
  return all;
}

std::string module(unsigned functions, const std::string& middle = "", unsigned at = 0) {
  std::string text = "# a module of many functions\nmodule {\n";
  for (unsigned i = 0; i < functions; ++i) {
    if (i == at) text += middle;
    text += function(i);
  }
  return text + "}\n";
}

TEST(ParallelReadTest, ReadsEveryConstructAsInOnePass) {
  struct Case {
    const char* name;
    std::string text;
    size_t sliceBytes;
    size_t joined;  // at least, on some thread count
  };
  const Case cases[] = {
      {"many slices", module(16), 32, 15},
      {"slices of several functions", module(16), 2000, 4},
      {"fewer split points than threads", module(3), 32, 2},
      {"one function", module(1), 32, 0},
      {"a bare operation between functions", module(12, "  top.level(k = \"v\")\n", 6), 32, 11},
      {"a function at the left margin", module(12, "func.def {\n}\n", 6), 32, 11},
      {"an empty module", "module {\n}\n", 1, 0},
      {"comments between the functions", module(8, "  # a comment\n\n  # another\n", 4), 32, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(expectSameAsOnePass(c.text, c.sliceBytes), c.joined);
  }
}

// The builder works on a joined tree as on one read in one pass: it finds the tree's values by
// name, refuses a name in use in a slice's function, and gives an operation that shares its
// record with others of other slices a record of its own.
TEST(ParallelReadTest, TheBuilderBuildsOnAJoinedTree) {
  IRError error;
  size_t joined = 0;
  std::unique_ptr<Operation> root =
      detail::parseIRInSlices(module(8), "t.ir", error, 4, 32, joined);
  ASSERT_TRUE(root) << error.message;
  ASSERT_GE(joined, 7u);
  Block& module = *root->getRegion(0).getBlocks()[0];
  Operation* last = module.getOperations().back();
  Block& entry = *last->getRegion(0).getBlocks()[0];
  Value* a = entry.getArguments()[0];
  std::string refusal;
  EXPECT_FALSE(entry.append("new.op", {{{"zero", "i32"}}, {a}, {}}, refusal));
  EXPECT_EQ(refusal.substr(0, 30), "expected a value name not in u");
  std::string none;
  Operation* added = entry.append("new.op", {{{"fresh", "i32"}}, {a, a}, {}}, none);
  ASSERT_TRUE(added) << none;
  EXPECT_EQ(added->getResults()[0]->getName(), "fresh");
  EXPECT_EQ(a->getNumUses(), 5u);  // two loads, a store and the new operation's two
  Operation* firstConst =
      module.getOperations()[1]->getRegion(0).getBlocks()[0]->getOperations()[1];
  Operation* lastConst = entry.getOperations()[1];
  ASSERT_EQ(firstConst->getAttrs().data(), lastConst->getAttrs().data());
  lastConst->setAttr("value", "changed");
  EXPECT_EQ(firstConst->getAttr("value"), pelko::StringRef("1"));
  EXPECT_EQ(lastConst->getAttr("value"), pelko::StringRef("changed"));
  expectStoredOnce(*root);
}

// Where a slice cannot be read alone, or the text holds an error, the text is read in one pass
// (from where the slices would have begun), with the same tree or error as ever.
TEST(ParallelReadTest, WhatASliceCannotSettleReadsAsInOnePass) {
  const std::pair<const char*, std::string> cases[] = {
      {"a value of the module used across functions",
       "module {\n  %g = arith.const(value = 1) : i32\n" + function(0) +
           "  func.def {\n    mem.use(%g)\n  }\n" + function(1) + function(2) +
           "  func.def {\n    mem.use(%g)\n  }\n}\n"},
      {"a value of the module after the first split", module(10, "  %g = top.value\n", 5)},
      {"a numbered value of the module", module(10, "  %0 = top.value\n", 5)},
      {"labels in the module's region", module(10, "  ^later:\n", 5)},
      {"a branch in the module's region", "module {\n^a:\n" + function(0) + function(1) +
                                              "  ctl.br(^a)\n" + function(2) + function(3) + "}\n"},
      {"a use of a value of another function", module(10, "  f {\n    g(%zero)\n  }\n", 5)},
      {"an undefined value in a function", module(10, "  f {\n    g(%nowhere)\n  }\n", 6)},
      {"a split point just before an error", module(10, "  @\n", 5)},
      {"an error in the last function", module(10, "  f(k = 1 k = 2)\n", 9)},
      {"an unclosed string", module(10, "  f(k = \"open)\n", 3)},
      {"an unknown label", module(10, "  f {\n    ctl.br(^nowhere)\n  }\n", 4)},
      {"the module left open", module(10).substr(0, module(10).size() - 2)},
      {"text after the module", module(10) + "  trailing\n"},
      {"a second module", module(10) + "module {\n}\n"},
      {"a function closed early", module(10, "  }\n", 5)},
      {"a region closed by the next function", module(10, "  f {\n", 5)},
      {"nesting past the bound",
       module(4, "  f" + repeated(" { g", 256) + std::string(256, '}') + "\n", 2)},
      {"the module with results", "%r = " + module(8).substr(29)},
      {"nesting at the bound",
       module(4, "  f" + repeated(" { g", 255) + std::string(255, '}') + "\n", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    expectSameAsOnePass(c.second);
  }
  // A second definition of a module's value in a later slice is refused as in one pass.
  std::string twice = module(10, "  %g = top.value\n", 2);
  size_t later = twice.find("func.def(name = \"f8");
  twice.insert(twice.rfind('\n', later) + 1, "  %g = top.value\n");
  IRError error;
  size_t joined = 0;
  EXPECT_FALSE(detail::parseIRInSlices(twice, "t.ir", error, 4, 32, joined));
  EXPECT_EQ(error.message.substr(0, 47), "expected a value name not in use, found '%g', d");
  expectSameAsOnePass(twice);
}

// A file is read in slices mapped, the reader giving back the pages of each slice as it goes,
// and through the session's form. The file is in canonical form, so that it prints as it reads.
TEST(ParallelReadTest, ReadsAFileOnSeveralThreads) {
  IRError error;
  std::string one = printed(*parseIR(module(1), "t.ir", error));
  std::string function = one.substr(one.find('\n') + 1, one.rfind('}') - one.find('\n') - 1);
  std::string text = "module {\n";
  for (int i = 0; i < 40; ++i) text += function;
  text += "}\n";
  char path[] = "/tmp/tavro-parallel-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  size_t joined = 0;
  std::unique_ptr<Operation> sliced = detail::readIRFileInSlices(path, error, 4, 4096, joined);
  ASSERT_TRUE(sliced) << error.message;
  EXPECT_EQ(printed(*sliced), text);
  EXPECT_GE(joined, 4u);
  query::QuerySession session;
  std::string errors;
  pelko::raw_string_ostream os(errors);
  std::unique_ptr<Operation> parallel = readIRFile(path, session, os, 4);
  ::unlink(path);
  ASSERT_TRUE(parallel) << errors;
  EXPECT_EQ(printed(*parallel), text);
}

}  // namespace
}  // namespace tavro
