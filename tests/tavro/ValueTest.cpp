/*
 * Checks the values of an operation tree, their uses and the successors they are passed to, as the
 * text reader and the builder make them. Texts go through parseIR, and small helpers turn names,
 * types and uses into strings that the tests compare. Some tests expect a tree, some an exact
 * message and position, and one group compares readings of the same text with and without repeated
 * lines. The builder tests make trees through addBlock and append and expect matching results and
 * refusals. The root owns its tree; the operations, blocks and values looked at are borrowed from
 * it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pelko/raw_ostream.h"
#include "tavro/IRPrinter.h"
#include "tavro/IRReader.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"

namespace tavro {
namespace {

// Returns null after a failed reading, having recorded the error's position and message. A
// function that returns a value cannot use ASSERT_TRUE, so the check here lets the test go on, and
// a caller has to stop on a null root itself.
std::unique_ptr<Operation> read(const std::string& text) {
  IRError error;
  std::unique_ptr<Operation> root = parseIR(text, "t.ir", error);
  EXPECT_TRUE(root) << error.line << ":" << error.column << ": " << error.message;
  return root;
}

// Steps down one level by position, with no check on the three indices, so a test must know the
// shape of its text. In kDot, opAt(root, 0, 1, 0) is region 0, block 1 (^neg), operation 0, the
// arith.sub that defines %m.
Operation* opAt(Operation* op, unsigned region, size_t block, size_t index) {
  return op->getRegion(region).getBlocks()[block]->getOperations()[index];
}

// Each use of `value` as "user:operand N" or "user:successor S argument N", in order.
std::vector<std::string> usesOf(const Value* value) {
  std::vector<std::string> uses;
  for (const Use& use : value->getUses()) {
    // Each use must lead back to the value whose list it is in, and the number of uses must match
    // what getNumUses reports. Both are checked at every call, besides what the calling test
    // compares.
    EXPECT_EQ(use.get(), value);
    std::string user = use.getUser()->getName().str();
    // A successor argument is counted within its own successor, so two numbers are needed to place
    // it: in ctl.cond_br(%c, ^neg, ^done(%sum)) the use of %sum is successor 1 argument 0, while
    // %c is operand 0.
    if (use.isSuccessorArgument())
      uses.push_back(user + ":successor " + std::to_string(use.getSuccessorIndex()) + " argument " +
                     std::to_string(use.getPosition()));
    else
      uses.push_back(user + ":operand " + std::to_string(use.getPosition()));
  }
  EXPECT_EQ(uses.size(), value->getNumUses());
  return uses;
}

// Serves lists such as a block's arguments and keeps the type after a colon: %n: i64 gives
// "n:i64", and a value without a type leaves the part after the colon empty.
std::vector<std::string> namesOf(ValueList values) {
  std::vector<std::string> names;
  for (const Value* value : values)
    names.push_back(value->getName().str() + ":" + value->getType().str());
  return names;
}

// The overload for operands and successor arguments gives bare names, so expectations for the two
// kinds of list cannot be exchanged: %zero is "zero" here and would be "zero:i32" above.
std::vector<std::string> namesOf(ValueRange values) {
  std::vector<std::string> names;
  for (const Value* value : values) names.push_back(value->getName().str());
  return names;
}

// The tests index this text by position, so adding or moving a line changes what they find. The
// operations of ^entry are 0 arith.const, 1 ctl.loop, 2 cmp.lt and 3 ctl.cond_br; those in the
// loop's body belong to the inner block and are not counted here.
const char* const kDot =
    "func.def(name = \"dot\") {\n"
    "  ^entry(%a: mem.ref, %b: mem.ref, %n: i64):\n"
    "    %zero = arith.const(value = 0) : i32\n"
    "    %sum = ctl.loop(%zero, lower = 0, step = 1) : i32 {\n"
    "      ^body(%i: i64, %acc: i32):\n"
    "        %x = mem.load(%a, %i) : i32\n"
    "        %y = mem.load(%b, %i) : i32\n"
    "        %p = arith.mul(%x, %y) : i32\n"
    "        %s = arith.add(%acc, %p) : i32\n"
    "        ctl.yield(%s)\n"
    "    }\n"
    "    %c = cmp.lt(%sum, %zero) : i1\n"
    "    ctl.cond_br(%c, ^neg, ^done(%sum))\n"
    "  ^neg:\n"
    "    %m = arith.sub(%zero, %sum) : i32\n"
    "    ctl.br(^done(%m))\n"
    "  ^done(%r: i32):\n"
    "    func.ret(%r)\n"
    "}\n";

TEST(ValueTest, ReadsResultsOperandsTypesArgumentsLabelsAndSuccessors) {
  std::unique_ptr<Operation> root = read(kDot);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->getNumResults(), 0u);
  pelko::ArrayRef<Block*> blocks = root->getRegion(0).getBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0]->getLabel(), "entry");
  EXPECT_EQ(blocks[1]->getLabel(), "neg");
  EXPECT_EQ(blocks[2]->getLabel(), "done");
  EXPECT_EQ(namesOf(blocks[0]->getArguments()),
            (std::vector<std::string>{"a:mem.ref", "b:mem.ref", "n:i64"}));
  EXPECT_TRUE(blocks[1]->getArguments().empty());
  // A value has one of two origins. An argument answers with its owner block and a null defining
  // operation; a result, as checked further down, answers with its defining operation and a null
  // owner block. getParentBlock works for both, giving for a result the block its operation stands
  // in.
  Value* a = blocks[0]->getArguments()[0];
  EXPECT_TRUE(a->isBlockArgument());
  EXPECT_EQ(a->getOwnerBlock(), blocks[0]);
  EXPECT_EQ(a->getParentBlock(), blocks[0]);
  EXPECT_EQ(a->getDefiningOp(), nullptr);
  EXPECT_EQ(blocks[0]->getArguments()[2]->getIndex(), 2u);
  EXPECT_TRUE(blocks[0]->getArguments()[2]->use_empty());  // %n is never used

  Operation* zeroOp = opAt(root.get(), 0, 0, 0);
  Operation* loop = opAt(root.get(), 0, 0, 1);
  ASSERT_EQ(zeroOp->getNumResults(), 1u);
  Value* zero = zeroOp->getResults()[0];
  EXPECT_FALSE(zero->isBlockArgument());
  EXPECT_EQ(zero->getDefiningOp(), zeroOp);
  EXPECT_EQ(zero->getParentBlock(), blocks[0]);
  EXPECT_EQ(zero->getOwnerBlock(), nullptr);
  EXPECT_EQ(zero->getName(), "zero");
  EXPECT_EQ(zero->getType(), "i32");
  // The location is the operation's name, after its results.
  FileLineColLoc loc = FileLineColLoc::cast(zero->getDefiningOp()->getLoc());
  EXPECT_EQ(std::make_pair(loc.getLine(), loc.getColumn()), std::make_pair(3u, 13u));

  // Operands hold only what comes before the successors; attributes keep their own list.
  EXPECT_EQ(namesOf(loop->getOperands()), std::vector<std::string>{"zero"});
  EXPECT_EQ(loop->getAttrs().size(), 2u);
  Operation* branch = opAt(root.get(), 0, 0, 3);
  EXPECT_EQ(namesOf(branch->getOperands()), std::vector<std::string>{"c"});
  ASSERT_EQ(branch->getSuccessors().size(), 2u);
  EXPECT_EQ(branch->getSuccessors()[0].getBlock(), blocks[1]);
  EXPECT_TRUE(branch->getSuccessors()[0].getArguments().empty());
  EXPECT_EQ(branch->getSuccessors()[1].getBlock(), blocks[2]);
  EXPECT_EQ(namesOf(branch->getSuccessors()[1].getArguments()), std::vector<std::string>{"sum"});

  // Uses in text order, through nested regions and successors alike; one operation may use a
  // value twice over.
  EXPECT_EQ(usesOf(zero), (std::vector<std::string>{"ctl.loop:operand 0", "cmp.lt:operand 1",
                                                    "arith.sub:operand 0"}));
  // %sum is used twice in ^entry and once in ^neg. ^done receives it through the branch but works
  // on its own argument %r, so func.ret is no user of %sum.
  EXPECT_EQ(usesOf(loop->getResults()[0]),
            (std::vector<std::string>{"cmp.lt:operand 0", "ctl.cond_br:successor 1 argument 0",
                                      "arith.sub:operand 1"}));
  EXPECT_EQ(usesOf(a), std::vector<std::string>{"mem.load:operand 0"});
  Block* body = loop->getRegion(0).getBlocks()[0];
  EXPECT_EQ(body->getParent(), &loop->getRegion(0));
  // Both loads take %i as their second operand, so the two strings are equal and cannot tell the
  // users apart. The steps below follow the list by getNextUse to show that the users are two
  // operations and that the list ends in null.
  EXPECT_EQ(usesOf(body->getArguments()[0]),
            (std::vector<std::string>{"mem.load:operand 1", "mem.load:operand 1"}));
  const Use* first = body->getArguments()[0]->getFirstUse();
  ASSERT_TRUE(first);
  const Use* second = first->getNextUse();
  ASSERT_TRUE(second);
  EXPECT_NE(first->getUser(), second->getUser());
  EXPECT_EQ(second->getNextUse(), nullptr);
  Value* m = opAt(root.get(), 0, 1, 0)->getResults()[0];
  // Being passed to a block counts as a use like being an operand, so the branch that hands %m to
  // ^done is its one user.
  EXPECT_EQ(usesOf(m), std::vector<std::string>{"ctl.br:successor 0 argument 0"});
  EXPECT_TRUE(m->hasOneUse());
  EXPECT_EQ(m->getFirstUse()->getUser(), opAt(root.get(), 0, 1, 1));
}

TEST(ValueTest, ATreeWithoutValuesHasNone) {
  std::unique_ptr<Operation> root = read("m { ^a: x(k = 1) { y } ^b: z }");
  ASSERT_TRUE(root);
  // Having no values shows as empty lists, and a block written without a label, like the one
  // around y, has the empty string as its label.
  Operation* x = opAt(root.get(), 0, 0, 0);
  EXPECT_TRUE(x->getResults().empty());
  EXPECT_TRUE(x->getOperands().empty());
  EXPECT_TRUE(x->getSuccessors().empty());
  EXPECT_EQ(root->getRegion(0).getBlocks()[1]->getLabel(), "b");
  EXPECT_EQ(x->getRegion(0).getBlocks()[0]->getLabel(), "");
  EXPECT_TRUE(x->getRegion(0).getBlocks()[0]->getArguments().empty());
}

// Values, results of several kinds: more than one result, a top-level operation's results seen
// in its regions, a label that repeats while no successor names it, successors naming blocks
// before and after them, numbered names.
TEST(ValueTest, AcceptsEveryPlaceAValueMayStand) {
  // What is visible follows the order of the text and not the flow of control. In the first text
  // %c is defined in the unlabelled block and used in ^l and in a region nested there, while %a
  // and %b, results of m, are seen within m's own region. In the last text %w may be defined again
  // because the region holding the first %w has closed.
  const char* const texts[] = {
      "%a, %b = m : t.x, u { %c = k(%a, %b) ^l: k(%c, %a) { k(%c) } }",
      "m { ^x: a ^x: b }",
      "m { ^top(%0: i1): ctl.br(^next(%0)) ^next(%1: i1): ctl.br(^top(%1)) }",
      "m { %0 = a() %1 = b(%0, %0, k = 1) }",
      "m { ^l: ctl.br(^l, ^l) }",
      "m { %v = a : i32 { %w = b(%v) } %w = c(%v) }",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(read(text));
  }
  // Acceptance alone would not show that both operands were linked, so the uses are looked at as
  // well: one operation gives two entries, told apart by position.
  std::unique_ptr<Operation> twice = read("m { %0 = a() %1 = b(%0, %0, k = 1) }");
  EXPECT_EQ(usesOf(opAt(twice.get(), 0, 0, 0)->getResults()[0]),
            (std::vector<std::string>{"b:operand 0", "b:operand 1"}));
}

// A line that repeats another but for the names of its values reads as itself: its own
// operands, with strings and comments holding a '%' kept apart from values.
TEST(ValueTest, ARepeatedLineWithOtherValuesReadsItsOwn) {
  std::unique_ptr<Operation> root = read(
      "m {\n"
      "  %a = c : i32\n"
      "  %b = c : i32\n"
      "  %s = add(%a, %b) : i32\n"
      "  %t = add(%b, %a) : i32\n"
      "  %u = add(%s, %t)\n"
      "  f(k = \"%a\")\n"
      "  f(k = \"%b\")\n"
      "  add(%a, %b) # %q\n"
      "  add(%t, %t) # %r\n"
      "}\n");
  ASSERT_TRUE(root);
  pelko::ArrayRef<Operation*> ops = root->getRegion(0).getBlocks()[0]->getOperations();
  // One entry per operation, in text order. Entries 2 and 3 differ only in the order of their
  // operands, and entries 5 and 6 must be empty although their attribute strings hold '%a' and
  // '%b'.
  const std::vector<std::vector<std::string>> operands = {
      {}, {}, {"a", "b"}, {"b", "a"}, {"s", "t"}, {}, {}, {"a", "b"}, {"t", "t"}};
  ASSERT_EQ(ops.size(), operands.size());
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(namesOf(ops[i]->getOperands()), operands[i]);
  EXPECT_EQ(ops[3]->getResults()[0]->getType(), "i32");
  EXPECT_EQ(ops[4]->getResults()[0]->getType(), "");
  EXPECT_EQ(ops[5]->getAttr("k"), pelko::StringRef("%a"));
  EXPECT_EQ(ops[6]->getAttr("k"), pelko::StringRef("%b"));
  // %t is the result of operation 3: %u takes it as its second operand and the last add takes it
  // as both, which gives positions 1, 0 and 1.
  EXPECT_EQ(usesOf(ops[3]->getResults()[0]),
            (std::vector<std::string>{"add:operand 1", "add:operand 0", "add:operand 1"}));
}

// What reading `text` gives, in full: the printed tree with each operation's line and column and
// each value's number of uses, or the error with its position.
std::string readingOf(const std::string& text) {
  // An error is a result like any other here, where read would fail the test, since the texts
  // compared include ones that must be refused. Two readings are equal only if both give the same
  // tree or both are refused with the same message at the same place.
  IRError error;
  std::unique_ptr<Operation> root = parseIR(text, "t.ir", error);
  if (!root)
    return std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message;
  std::string reading;
  pelko::raw_string_ostream os(reading);
  printOperation(os, *root);
  // The lambda calls itself for nested operations, which it can do only through a variable whose
  // type is already known, hence std::function and the capture by reference.
  std::function<void(Operation*)> describe = [&](Operation* op) {
    FileLineColLoc loc = FileLineColLoc::cast(op->getLoc());
    os << op->getName() << "@" << loc.getLine() << ":" << loc.getColumn();
    for (const Value* result : op->getResults()) os << " " << result->getNumUses();
    os << "\n";
    for (Region* region : op->getRegions())
      for (Block* block : region->getBlocks()) {
        for (const Value* argument : block->getArguments()) os << " " << argument->getNumUses();
        for (Operation* nested : block->getOperations()) describe(nested);
      }
  };
  describe(root.get());
  // Whatever the stream may still hold has to be in the string before it is returned.
  os.flush();
  return reading;
}

// `text` with a comment of its own at the end of each line, so that no line repeats another.
std::string withDistinctLines(const std::string& text) {
  std::string distinct;
  size_t line = 0;
  for (char c : text) {
    // The comment goes in before the newline, so every token keeps its line and column and the
    // readings can be compared with positions included. Lines "a" and "b" become "a # 0" and "b #
    // 1"; a last line without a newline gets no comment.
    if (c == '\n') distinct += " # " + std::to_string(line++);
    distinct += c;
  }
  return distinct;
}

// A line that repeats one read before but for the names of its values is taken from the
// reader's table of lines; it must read exactly as it would read anew, accepted or refused, with
// the same positions: here each text read as it is matches it read with no line repeating. A
// short line with enough text after it is scanned many bytes at a time, any other byte by byte:
// each text is also read with blanks after it, so that every one of its short lines is.
TEST(ValueTest, ALineReadBeforeReadsAsIfReadAnew) {
  // Accepted and refused texts stand side by side, as only agreement between readings is tested
  // here. For instance, %z, %z = c has the shape of the line %x, %y = c before it, and must still
  // be refused at its second %z, as a line read for the first time would be.
  const std::string texts[] = {
      kDot,
      // Results, operands, successors with arguments and block heads, each repeated with
      // names of other lengths, so that every position after a value moves.
      "m {\n"
      "  ^a(%x: i32, %y: i1):\n"
      "  %s, %t = f(%x, %y, k = 1) : i32, i1\n"
      "  %s2, %t22 = f(%s, %t, k = 1) : i32, i1\n"
      "  ctl.cond_br(%t, ^a(%x, %t), ^b(%s2))\n"
      "  ctl.cond_br(%t22, ^a(%s, %y), ^b(%x))\n"
      "  ^b(%u: i32):\n"
      "  ^c(%v1: i32, %w: i1):\n"
      "  ^b(%v: i32):\n"
      "}\n",
      // Repeated lines whose values cannot be taken as the first line's were.
      "m {\n  %x = c : i32\n  %y = c : i32\n  %y = c : i32\n}\n",
      "m {\n  %x, %y = c\n  %z, %z = c\n}\n",
      "m {\n  ^a(%x: i1, %y: i1):\n  ^b(%x: i1, %y: i1):\n}\n",
      "m {\n  ^a(%x: i1, %y: i1):\n  ^a(%z: i1, %z: i1):\n}\n",
      "m {\n  %x = c\n  %y = a(%x)\n  %z = a(%z)\n}\n",
      "m {\n  ^a:\n  %x = c\n  ctl.br(^a(%x))\n  ctl.br(^a(%q))\n}\n",
      "m {\n  ^a(%p: i1):\n  %x = c\n  ctl.br(^a(%x))\n  ctl.br(^a(%x))\n  ctl.br(^b(%x))\n}\n",
      // A repeated head that the next line goes on with.
      "m {\n  %x = c\n  %y = c\n  : i32\n}\n",
      "m {\n  %x = c(%x0)\n}\n",
      "m {\n  %x = c : i32\n  %y = c : i32\n  , i1\n  %z = c : i32\n}\n",
      "m {\n  %x = c {\n    %x = c {\n    }\n  }\n}\n",
      // Numbered names: a leading zero makes another name, a closed region's numbers may be
      // defined again, and large numbers read as small ones do.
      "m {\n  %0 = c {\n    %1 = c\n  }\n  %1 = c\n  %2 = a(%1, %0)\n  %01 = a(%1, %0)\n"
      "  %3 = a(%01, %1)\n  %65536 = a(%3, %1)\n  %65537 = a(%65536, %0)\n  %4 = a(%00, %1)\n}\n",
      "m {\n  %65536 = c\n  %7 = a(%65536)\n  %65536 = a(%7)\n}\n",
      // Names of every length and kind, a string holding a '%', lines just under and over the
      // length scanned many bytes at a time, and a '%' that starts no value.
      "m {\n  %12345678 = c\n  %1234567 = a(%12345678)\n  %123456 = a(%1234567, %12345678)\n"
      "  %arg_0 = a(%123456)\n  %9 = a(%arg_0, %arg_0, k = \"%9\")\n"
      "  %10 = a(%9, %9, %9, %9, %9, %9, %9, %9, %9, %9, %9, %9, %9)\n"
      "  %11 = a(%10, %10, %10, %10, %10, %10, %10, %10, %10, %10, %10, %10, %10, %10)\n"
      "  %12 = a(%11, %10)\n  %13 = a(%12, %11)\n  %100 = a(%13)\n  %101 = a(%100)\n"
      "  %102 = a(%101, %100)\n  %103 = a(%102, %101)\n  %arg_1 = a(%103)\n"
      "  %arg_2 = a(%arg_1)\n}\n",
      "m {\n  %1 = c\n  %2 = a(%1)\n  %3 = a(%)\n}\n",
  };
  const std::string blanks(96, ' ');
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The reading with distinct lines is the yardstick for the other two. Trailing blanks add no
    // token, so the same string is expected with and without them; they only change how much text
    // follows the last lines.
    std::string anew = readingOf(withDistinctLines(text));
    EXPECT_EQ(readingOf(text), anew);
    EXPECT_EQ(readingOf(text + blanks), anew);
  }
}

// A text to be refused, with the place and the whole message expected; the name only serves as a
// trace when a check fails.
struct Refused {
  const char* name;
  std::string text;
  unsigned line;
  unsigned column;
  std::string message;
};

TEST(ValueTest, RefusesWhatTheRulesForbid) {
  // The position is that of the token found at fault, which need not be on the operation's own
  // line. With too few types in "m { %x, %y = a : i32 }" the reader goes past i32 and reports the
  // '}' in column 22; where a repeated line has one type too few, the '}' is on the next line, at
  // 4:1. For a name in use, the message also tells where the name was first defined.
  const Refused cases[] = {
      {"use before definition", "m { a(%x) %x = b }", 1, 7,
       "expected a value defined earlier in this region or an enclosing one, found value '%x'"},
      {"use of an operation's own result", "m { %x = a(%x) }", 1, 12,
       "expected a value defined earlier in this region or an enclosing one, found value '%x'"},
      {"use after its region closed", "m { a { %x = b } c(%x) }", 1, 20,
       "expected a value defined earlier in this region or an enclosing one, found value '%x'"},
      {"a block argument after its region closed", "m { a { ^b(%x: i1): } c(%x) }", 1, 25,
       "expected a value defined earlier in this region or an enclosing one, found value '%x'"},
      {"second definition", "m {\n  %x = a\n  %x = b\n}", 3, 3,
       "expected a value name not in use, found '%x', defined at line 2, column 3"},
      {"second definition inside", "m { %x = a { %x = b } }", 1, 14,
       "expected a value name not in use, found '%x', defined at line 1, column 5"},
      {"second definition of a number", "m {\n  %0 = a\n  %0 = b\n}", 3, 3,
       "expected a value name not in use, found '%0', defined at line 2, column 3"},
      {"second definition of a large number", "m { %70000 = a { %70000 = b } }", 1, 18,
       "expected a value name not in use, found '%70000', defined at line 1, column 5"},
      {"a number after its region closed", "m { a { %3 = b } c(%3) }", 1, 20,
       "expected a value defined earlier in this region or an enclosing one, found value '%3'"},
      {"a number with a leading zero", "m { %7 = a b(%07) }", 1, 14,
       "expected a value defined earlier in this region or an enclosing one, found value '%07'"},
      {"two results of one name", "m { %x, %x = a }", 1, 9,
       "expected a value name not in use, found '%x', defined at line 1, column 5"},
      {"argument named as a value above", "m { %x = a ^b(%x: i1): }", 1, 15,
       "expected a value name not in use, found '%x', defined at line 1, column 5"},
      {"operand after an attribute", "m { %x = a b(k = 1, %x) }", 1, 21,
       "expected operands before successors and attributes, found value '%x'"},
      {"operand after a successor", "m { ^l: %x = a ctl.br(^l, %x) }", 1, 27,
       "expected operands before successors and attributes, found value '%x'"},
      {"successor after an attribute", "m { ^l: ctl.br(k = 1, ^l) }", 1, 23,
       "expected successors before attributes, found block label '^l'"},
      {"types without results", "m { a : i32 }", 1, 7,
       "expected no types on an operation without results, found ':'"},
      {"too few types", "m { %x, %y = a : i32 }", 1, 22,
       "expected as many types as results (2), found '}'"},
      {"too many types", "m { %x = a : i32, i64 }", 1, 19,
       "expected as many types as results (1), found name 'i64'"},
      {"type missing", "m { %x = a : }", 1, 14, "expected a type, found '}'"},
      {"results without '='", "m { %x a }", 1, 8,
       "expected ',' or '=' after the result, found name 'a'"},
      {"results without a name", "m { %x = }", 1, 10, "expected an operation name, found '}'"},
      {"unknown label", "m { ctl.br(^nowhere) }", 1, 12,
       "expected a block labelled '^nowhere' in this region, found none"},
      {"label of another region", "m { ^l: a { ctl.br(^l) } }", 1, 20,
       "expected a block labelled '^l' in this region, found none"},
      {"label of several blocks", "m { ^l: ctl.br(^l) ^l: }", 1, 16,
       "expected one block labelled '^l' in this region, found 2"},
      {"too few successor arguments", "m { ^l(%x: i1): ctl.br(^l) }", 1, 24,
       "expected 1 arguments to '^l', as its block has, found 0"},
      {"a successor of the top-level operation", "m(^l)", 1, 3,
       "expected a block labelled '^l' in this region, found none"},
      {"empty successor arguments", "m { ^l: ctl.br(^l()) }", 1, 19,
       "expected a value as the successor's argument, found ')'"},
      {"argument without a type", "m { ^l(%x): }", 1, 10,
       "expected ':' and a type after the block argument, found ')'"},
      {"empty arguments", "m { ^l(): }", 1, 8, "expected a block argument, found ')'"},
      // Each second line repeats the first but for its values, or for what comes after it.
      {"repeated line using a value not defined", "m {\n  %x = c\n  a(%x)\n  a(%y)\n}", 4, 5,
       "expected a value defined earlier in this region or an enclosing one, found value '%y'"},
      {"repeated line with types but no results", "m {\n  %x = c : i32\n  c : i32\n}", 3, 5,
       "expected no types on an operation without results, found ':'"},
      {"repeated line with one type too few", "m {\n  %x = c : i32\n  %y, %z = c : i32\n}", 4, 1,
       "expected as many types as results (2), found '}'"},
      {"repeated line going on with a type", "m {\n  %x = c : i32\n  %y = c : i32\n  , i1\n}", 4, 5,
       "expected as many types as results (1), found name 'i1'"},
      {"a lone '%'", "m { % }", 1, 5,
       "expected an operation, a block label or '}', found character '%'"},
      {"value name too long", "m { %" + std::string(1025, 'v') + " = a }", 1, 5,
       "expected a value name of at most 1024 bytes"},
      {"label too long", "m { ^" + std::string(1025, 'l') + ": }", 1, 5,
       "expected a block label of at most 1024 bytes"},
  };
  for (const Refused& bad : cases) {
    SCOPED_TRACE(bad.name);
    // A new error for each text, so that nothing left by the case before can satisfy the checks.
    IRError error;
    EXPECT_FALSE(parseIR(bad.text, "t.ir", error));
    EXPECT_EQ(error.message, bad.message);
    EXPECT_EQ(error.line, bad.line);
    EXPECT_EQ(error.column, bad.column);
  }
}

// "%v0, %v1, ..." with `suffix` after each.
std::string valueList(size_t count, const char* suffix = "") {
  // valueList(2, ": i1") gives "%v0: i1, %v1: i1", a list of block arguments; without a suffix the
  // same names serve as results or operands. A count of 0 gives an empty text.
  std::string text;
  for (size_t i = 0; i < count; ++i) text += (i ? ", %v" : "%v") + std::to_string(i) + suffix;
  return text;
}

TEST(ValueTest, BoundsTheValuesOfAnOperationOrBlock) {
  // Each bound is tried at kMaxIRValues, which must be accepted, and at one more, which must be
  // refused with the bound written out as 1024 in the message.
  for (size_t count : {kMaxIRValues, kMaxIRValues + 1}) {
    SCOPED_TRACE(count);
    bool fits = count == kMaxIRValues;
    IRError error;
    EXPECT_EQ(bool(parseIR("m { " + valueList(count) + " = a }", "t.ir", error)), fits);
    if (!fits) {
      EXPECT_EQ(error.message, "expected at most 1024 results on one operation");
    }
    // The operands use the results of the operation before, one of them twice when too many.
    std::string operands = "m { " + valueList(kMaxIRValues) + " = a b(" + valueList(kMaxIRValues) +
                           (fits ? "" : ", %v0") + ") }";
    // The results number kMaxIRValues in both rounds, so a refusal here comes from the operands
    // and not from the bound on results.
    EXPECT_EQ(bool(parseIR(operands, "t.ir", error)), fits);
    if (!fits) {
      EXPECT_EQ(error.message, "expected at most 1024 operands on one operation");
    }
    EXPECT_EQ(bool(parseIR("m { ^l(" + valueList(count, ": i1") + "): }", "t.ir", error)), fits);
    if (!fits) {
      EXPECT_EQ(error.message, "expected at most 1024 arguments on one block");
    }
  }
}

// A tree of a million operations with values, each using the one before it and the first of
// its function, reads in one pass and drops at once, without visiting its values or uses.
TEST(ValueTest, ReadsAndDropsAMillionOperationsWithValues) {
  // 1000 functions of 999 operations each, plus the 1000 functions themselves, make the million;
  // the module around them comes on top.
  constexpr size_t kFunctions = 1000;
  constexpr size_t kPerFunction = 999;  // and the function itself
  std::string function = "f {\n%0 = c\n";
  for (size_t i = 1; i < kPerFunction; ++i)
    function += "%" + std::to_string(i) + " = a(%" + std::to_string(i - 1) + ", %0)\n";
  function += "}\n";
  std::string text = "m {\n";
  // The same text is added each time. The names %0 to %998 may be defined again, since the region
  // of one function closes before the next one opens.
  for (size_t i = 0; i < kFunctions; ++i) text += function;
  text += "}\n";
  std::unique_ptr<Operation> root = read(text);
  ASSERT_TRUE(root);
  Block* body = root->getRegion(0).getBlocks()[0];
  ASSERT_EQ(body->getOperations().size(), kFunctions);
  pelko::ArrayRef<Operation*> last =
      body->getOperations().back()->getRegion(0).getBlocks()[0]->getOperations();
  ASSERT_EQ(last.size(), kPerFunction);
  // %0 is both operands of the first a, and the second of every other.
  Value* first = last[0]->getResults()[0];
  // The 998 operations a each use %0 as second operand, and the first of them uses it as first
  // operand too: 998 + 1 = 999, which is kPerFunction.
  EXPECT_EQ(first->getNumUses(), kPerFunction);
  // Follows the uses as second operand: they must come from operations 1, 2, 3 and so on up to 998
  // without a gap, which leaves user at 999. The one use at position 0 belongs to %1 = a(%0, %0)
  // and does not advance it.
  size_t user = 1;
  for (const Use& use : first->getUses()) {
    if (use.getPosition() == 0) {
      EXPECT_EQ(use.getUser(), last[1]);
      continue;
    }
    EXPECT_EQ(use.getUser(), last[user++]);
  }
  EXPECT_EQ(user, kPerFunction);
  // Dropped within the test body, so that the cost of taking the tree down is part of the test.
  // first and last point into the tree and must not be used after this.
  root.reset();
}

// The builder makes what the reader makes: the same values, uses and successors, and the uses
// in the order they were made.
TEST(ValueBuilderTest, MakesValuesUsesAndSuccessors) {
  std::unique_ptr<Operation> root = Operation::create("func.def");
  Region& body = root->addRegion();
  std::string error;
  // A null return means a refusal, with the reason in error, so each block or operation needed
  // later is asserted before the next step uses it. The last append, whose operation is not
  // needed, is checked through error alone.
  Block* entry = body.addBlock("entry", {{"a", "i32"}, {"n", "i64"}}, error);
  ASSERT_TRUE(entry) << error;
  Block* done = body.addBlock("done", {{"r", "i32"}}, error);
  ASSERT_TRUE(done) << error;
  Value* a = entry->getArguments()[0];
  // The three braced lists are the results as name and type, the operands, and the successors,
  // each a block with the values passed to it.
  Operation* loop = entry->append("ctl.loop", {{{"sum", "i32"}}, {a}, {}}, error);
  ASSERT_TRUE(loop) << error;
  Value* sum = loop->getResults()[0];
  // Inside the loop: the outer argument and the loop's own result are both visible.
  Block& inner = loop->addRegion().addBlock();
  // An empty type string makes a result without a type. Both operands come from outside the inner
  // block: %a from the arguments of ^entry, and %sum from the very operation whose region this is.
  Operation* add = inner.append("arith.add", {{{"s", ""}}, {a, sum}, {}}, error);
  ASSERT_TRUE(add) << error;
  EXPECT_EQ(add->getResults()[0]->getType(), "");
  Operation* branch = entry->append("ctl.br", {{}, {}, {{done, {sum}}}}, error);
  ASSERT_TRUE(branch) << error;
  done->append("func.ret", {{}, {done->getArguments()[0], a}, {}}, error);
  ASSERT_TRUE(error.empty()) << error;

  // The uses come in the order of the calls above: ctl.loop, then arith.add inside it, then
  // func.ret in another block.
  EXPECT_EQ(usesOf(a), (std::vector<std::string>{"ctl.loop:operand 0", "arith.add:operand 0",
                                                 "func.ret:operand 1"}));
  EXPECT_EQ(usesOf(sum),
            (std::vector<std::string>{"arith.add:operand 1", "ctl.br:successor 0 argument 0"}));
  EXPECT_EQ(branch->getSuccessors()[0].getBlock(), done);
  EXPECT_EQ(sum->getDefiningOp(), loop);
  EXPECT_EQ(done->getArguments()[0]->getOwnerBlock(), done);
  EXPECT_EQ(entry->getLabel(), "entry");
}

// Each case builds on the tree below and must be refused with the reader's message.
//   root { ^first(%arg: i1): %x = outer { %in = inner }   ^second: %late = later { %deep = d } }
//   other tree: %foreign = o
class BuilderRefusalTest : public ::testing::Test {
 protected:
  // Puts values at different places and depths, so that a case can name one that is earlier,
  // later, nested or of another tree than the place where it appends. error_ is shared by the
  // calls and looked at once, at the end.
  void SetUp() override {
    root_ = Operation::create("root");
    Region& region = root_->addRegion();
    first_ = region.addBlock("first", {{"arg", "i1"}}, error_);
    second_ = region.addBlock("second", {}, error_);
    outer_ = first_->append("outer", {{{"x", ""}}, {}, {}}, error_);
    in_ = outer_->addRegion().addBlock().append("inner", {{{"in", ""}}, {}, {}}, error_);
    late_ = second_->append("later", {{{"late", ""}}, {}, {}}, error_);
    late_->addRegion().addBlock().append("d", {{{"deep", ""}}, {}, {}}, error_);
    other_ = Operation::create("other");
    foreign_ = other_->addRegion().addBlock().append("o", {{{"foreign", ""}}, {}, {}}, error_);
    ASSERT_TRUE(error_.empty()) << error_;
  }

  // The two roots own everything; the plain pointers below point into their trees and are good
  // only as long as those live.
  std::unique_ptr<Operation> root_, other_;
  Block *first_, *second_;
  Operation *outer_, *in_, *late_, *foreign_;
  std::string error_;
};

TEST_F(BuilderRefusalTest, RefusesWhatTheReaderRefuses) {
  auto value = [](Operation* op) { return op->getResults()[0]; };
  std::vector<ValueDef> many(kMaxIRValues + 1, ValueDef{"", "i1"});
  // The name strings are complete in their own vector before one is taken from it, so growth of
  // that vector cannot move a string already handed out, and they last until the final case has
  // run.
  std::vector<std::string> manyNames;
  for (size_t i = 0; i < many.size(); ++i) manyNames.push_back("v" + std::to_string(i));
  for (size_t i = 0; i < many.size(); ++i) many[i].name = manyNames[i];
  struct Case {
    const char* name;
    // Run only in the loop below, after error_ is cleared. The pointer that append or addBlock
    // returns is turned into a bool, null being a refusal.
    std::function<bool()> build;
    std::string message;
  };
  const std::string notVisible =
      "expected a value defined earlier in this region or an enclosing one, found value ";
  // The cases share the tree of SetUp and run in this order, so a change one makes to the tree
  // stays for those after it. For a name in use, the builder's message ends after the name, where
  // the reader's goes on with the line and column of the first definition.
  const Case cases[] = {
      {"use before definition",
       [&] {
         // append adds at the end of ^first, which is still before ^second, so %late comes later
         // in the region than this use of it.
         return first_->append("u", {{}, {value(late_)}, {}}, error_);
       },
       notVisible + "'%late'"},
      {"use after its region closed",
       [&] {
         // %in is defined before this point, but inside the region of outer, which does not
         // enclose the end of ^first.
         return first_->append("u", {{}, {value(in_)}, {}}, error_);
       },
       notVisible + "'%in'"},
      {"use of another tree's value",
       [&] {
         return first_->append("u", {{}, {value(foreign_)}, {}}, error_);
       },
       notVisible + "'%foreign'"},
      {"no value",
       [&] {
         return first_->append("u", {{}, {nullptr}, {}}, error_);
       },
       "expected a value, found none"},
      {"a name visible here",
       [&] {
         return second_->append("u", {{{"x", ""}}, {}, {}}, error_);
       },
       "expected a value name not in use, found '%x'"},
      {"a name defined later in the region",
       [&] {
         // Nothing in ^first can see %late; the clash is the other way round, as a %late defined
         // here would be visible where ^second defines its own.
         return first_->append("u", {{{"late", ""}}, {}, {}}, error_);
       },
       "expected a value name not in use, found '%late'"},
      {"a name defined later, nested",
       [&] {
         // The same holds through nested regions: a %deep at the end of ^first would be visible
         // inside later, where %deep is already defined.
         return first_->append("u", {{{"deep", ""}}, {}, {}}, error_);
       },
       "expected a value name not in use, found '%deep'"},
      {"a name used twice by one operation",
       [&] {
         return second_->append("u", {{{"y", ""}, {"y", ""}}, {}, {}}, error_);
       },
       "expected a value name not in use, found '%y'"},
      {"a name visible inside",
       [&] {
         // %arg belongs to ^first, which encloses the region of outer, so its name is taken in
         // there too.
         return outer_->getRegion(0).getBlocks()[0]->append("u", {{{"arg", ""}}, {}, {}}, error_);
       },
       "expected a value name not in use, found '%arg'"},
      {"types on some results",
       [&] {
         // An empty type is accepted when no result has one, but not next to a result with a type.
         return second_->append("u", {{{"y", "i1"}, {"z", ""}}, {}, {}}, error_);
       },
       "expected a type on every result or on none"},
      {"a name that is not one",
       [&] {
         return second_->append("u", {{{"a b", ""}}, {}, {}}, error_);
       },
       "expected a value name of a word or digits"},
      {"a type that is not one",
       [&] {
         return second_->append("u", {{{"y", "i."}}, {}, {}}, error_);
       },
       "expected a type of words joined by '.'"},
      {"a name too long",
       [&] {
         return second_->append("u", {{{std::string(1025, 'n'), ""}}, {}, {}}, error_);
       },
       "expected a value name of at most 1024 bytes"},
      {"too many results",
       [&] {
         // many is one definition over the bound, and each has its own name and a type, so neither
         // a repeated name nor a missing type can be the ground for refusal.
         return second_->append("u", {many, {}, {}}, error_);
       },
       "expected at most 1024 results on one operation"},
      {"a successor in another region",
       [&] {
         // Successors must be blocks of the operation's own region. An operation inside outer can
         // use values of the enclosing region, but cannot branch to ^second there.
         return outer_->getRegion(0).getBlocks()[0]->append("br", {{}, {}, {{second_, {}}}},
                                                            error_);
       },
       "expected a block of this region as the successor"},
      {"a successor without a label",
       [&] {
         // The block made here stays in root's region for the cases after it. It has no label,
         // arguments or operations, so it brings no name that they could clash with.
         Block& plain = root_->getRegion(0).addBlock();
         return first_->append("br", {{}, {}, {{&plain, {}}}}, error_);
       },
       "expected a labelled block as the successor"},
      {"too many successor arguments",
       [&] {
         // %x is visible from ^second, so both arguments are good as values and only their number
         // is wrong: ^first takes one, %arg.
         return second_->append("br", {{}, {}, {{first_, {value(outer_), value(outer_)}}}}, error_);
       },
       "expected 1 arguments to '^first', as its block has, found 2"},
      {"a successor argument not visible",
       [&] {
         // The count is right this time, one value for %arg, so the refusal comes from visibility,
         // which binds successor arguments as it does operands.
         return first_->append("br", {{}, {}, {{first_, {value(late_)}}}}, error_);
       },
       notVisible + "'%late'"},
      {"a block argument without a type",
       [&] {
         // An empty type, accepted on results, is refused on a block argument.
         return root_->getRegion(0).addBlock("third", {{"t", ""}}, error_);
       },
       "expected a type for the block argument '%t'"},
      {"a block argument named as a value of the region",
       [&] {
         return root_->getRegion(0).addBlock("third", {{"late", "i1"}}, error_);
       },
       "expected a value name not in use, found '%late'"},
      {"a label that is not a word",
       [&] { return root_->getRegion(0).addBlock("1st", {}, error_); },
       "expected a block label of a word"},
      {"a label too long",
       [&] { return root_->getRegion(0).addBlock(std::string(1025, 'l'), {}, error_); },
       "expected a block label of at most 1024 bytes"},
      {"too many block arguments",
       [&] { return root_->getRegion(0).addBlock("third", many, error_); },
       "expected at most 1024 arguments on one block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied so that a refusal that sets no message shows up instead of matching what an earlier
    // case left behind.
    error_.clear();
    EXPECT_FALSE(c.build());
    EXPECT_EQ(error_, c.message);
  }
}

// A successor names its block by label, so the label must stay that block's alone.
TEST_F(BuilderRefusalTest, KeepsTheLabelOfASuccessorsBlockItsOwn) {
  Region& region = root_->getRegion(0);
  ASSERT_TRUE(region.addBlock("first", {}, error_)) << error_;  // no successor names it yet
  // One value for the one argument of ^first, so the count is right and the label is what stands
  // in the way: '^first' now names two blocks, and the successor could mean either.
  EXPECT_FALSE(second_->append("br", {{}, {}, {{first_, {outer_->getResults()[0]}}}}, error_));
  EXPECT_EQ(error_, "expected one block labelled '^first' in this region, found 2");
  // Once this successor names '^second', another block of that label is refused, where the second
  // '^first' above was still accepted.
  ASSERT_TRUE(first_->append("br", {{}, {}, {{second_, {}}}}, error_)) << error_;
  EXPECT_FALSE(region.addBlock("second", {}, error_));
  // error_ has not been cleared since the refusal above, so the exact match also needs addBlock to
  // replace the old message and not add to it.
  EXPECT_EQ(error_, "expected a label that no successor names yet, found '^second'");
}

}  // namespace
}  // namespace tavro
