#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pelko/raw_ostream.h"
#include "tavro/IRPrinter.h"
#include "tavro/IRReader.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"
#include "tavro/query/QuerySession.h"

namespace tavro {
namespace {

std::unique_ptr<tavro::Operation> parse(const std::string& text, IRError& error) {
  return parseIR(text, "t.ir", error);
}

std::pair<unsigned, unsigned> lineCol(tavro::Operation* op) {
  tavro::FileLineColLoc loc = tavro::FileLineColLoc::cast(op->getLoc());
  return {loc.getLine(), loc.getColumn()};
}

tavro::Operation* opAt(tavro::Operation* op, unsigned region, size_t block, size_t index) {
  return op->getRegion(region).getBlocks()[block]->getOperations()[index];
}

std::vector<std::pair<std::string, std::string>> attrsOf(tavro::Operation* op) {
  std::vector<std::pair<std::string, std::string>> attrs;
  for (const NamedAttribute& attr : op->getAttrs()) attrs.emplace_back(attr.key, attr.value);
  return attrs;
}

TEST(IRReaderTest, ReadsOperationsAttributesRegionsAndBlocks) {
  const std::string text =
      "# a comment before everything\n"
      "module {\n"
      "  func.def(name = \"main\", arity = 007, bias = -0012) {\n"
      "    ^entry:   # the label starts the first block\n"
      "      arith.const(text = \"a\\\"b\\\\c\\n\\t\")\n"
      "    ^exit:\n"
      "      func.ret\r\n"
      "  }\n"
      "\tctl.if { } {\n"
      "    ^only:\n"
      "  } {x}\n"
      "}\n";
  IRError error;
  std::unique_ptr<tavro::Operation> root = parse(text, error);
  ASSERT_TRUE(root) << error.message;

  EXPECT_EQ(root->getName(), "module");
  EXPECT_EQ(lineCol(root.get()), std::make_pair(2u, 1u));
  EXPECT_EQ(tavro::FileLineColLoc::cast(root->getLoc()).getFilename(), "t.ir");
  ASSERT_EQ(root->getNumRegions(), 1u);
  ASSERT_EQ(root->getRegion(0).getBlocks().size(), 1u);  // no label: one unlabelled block
  ASSERT_EQ(root->getRegion(0).getBlocks()[0]->getOperations().size(), 2u);

  tavro::Operation* func = opAt(root.get(), 0, 0, 0);
  EXPECT_EQ(func->getName(), "func.def");
  EXPECT_EQ(lineCol(func), std::make_pair(3u, 3u));
  EXPECT_EQ(func->getParentOp(), root.get());
  // Integers keep their canonical decimal text; attributes keep their order.
  std::vector<std::pair<std::string, std::string>> attrs = {
      {"name", "main"}, {"arity", "7"}, {"bias", "-12"}};
  EXPECT_EQ(attrsOf(func), attrs);
  ASSERT_EQ(func->getRegion(0).getBlocks().size(), 2u);
  tavro::Operation* constant = opAt(func, 0, 0, 0);
  EXPECT_EQ(constant->getAttr("text"), pelko::StringRef("a\"b\\c\n\t"));
  EXPECT_EQ(lineCol(constant), std::make_pair(5u, 7u));
  tavro::Operation* ret = opAt(func, 0, 1, 0);
  EXPECT_EQ(ret->getName(), "func.ret");
  EXPECT_EQ(lineCol(ret), std::make_pair(7u, 7u));

  // A tab is one byte of the column; "{ }" is a region without blocks; a label alone is one
  // empty block.
  tavro::Operation* branch = opAt(root.get(), 0, 0, 1);
  EXPECT_EQ(lineCol(branch), std::make_pair(9u, 2u));
  ASSERT_EQ(branch->getNumRegions(), 3u);
  EXPECT_TRUE(branch->getRegion(0).empty());
  ASSERT_EQ(branch->getRegion(1).getBlocks().size(), 1u);
  EXPECT_TRUE(branch->getRegion(1).getBlocks()[0]->empty());
  EXPECT_EQ(opAt(branch, 2, 0, 0)->getName(), "x");
  EXPECT_EQ(lineCol(opAt(branch, 2, 0, 0)), std::make_pair(11u, 6u));
}

TEST(IRReaderTest, IntegersCoverTheWholeSignedRange) {
  IRError error;
  std::unique_ptr<tavro::Operation> root =
      parse("m(lo = -9223372036854775808, hi = 9223372036854775807, zero = -0)", error);
  ASSERT_TRUE(root) << error.message;
  EXPECT_EQ(root->getAttr("lo"), pelko::StringRef("-9223372036854775808"));
  EXPECT_EQ(root->getAttr("hi"), pelko::StringRef("9223372036854775807"));
  EXPECT_EQ(root->getAttr("zero"), pelko::StringRef("0"));
}

std::string printed(const tavro::Operation& op) {
  std::string text;
  pelko::raw_string_ostream os(text);
  printOperation(os, op);
  os.flush();
  return text;
}

// Lines that repeat earlier ones from the name on, which the reader knows again, read as the
// first did wherever they stand: nested, ending sooner, followed by more on the line, at the end
// of the text.
TEST(IRReaderTest, ALineThatRepeatsReadsTheSame) {
  const std::string text =
      "m {\n"
      "  a(k = \"v\", n = 07) {\n"
      "    a(k = \"v\", n = 07) {\n"
      "    }\n"
      "  }\n"
      "  a(k = \"v\", n = 07)\n"
      "  x {\n"
      "    a(k = \"v\", n = 07) b }\n"
      "    a(k = \"v\", n = 07) b }";
  IRError error;
  std::unique_ptr<tavro::Operation> root = parse(text, error);
  ASSERT_TRUE(root) << error.message;
  EXPECT_EQ(printed(*root),
            "m {\n"
            "  a(k = \"v\", n = 7) {\n"
            "    a(k = \"v\", n = 7) {}\n"
            "  }\n"
            "  a(k = \"v\", n = 7)\n"
            "  x {\n"
            "    a(k = \"v\", n = 7)\n"
            "    b\n"
            "  }\n"
            "  a(k = \"v\", n = 7)\n"
            "  b\n"
            "}\n");
  tavro::Operation* x = opAt(root.get(), 0, 0, 2);
  EXPECT_EQ(lineCol(opAt(opAt(root.get(), 0, 0, 0), 0, 0, 0)), std::make_pair(3u, 5u));
  EXPECT_EQ(lineCol(opAt(root.get(), 0, 0, 1)), std::make_pair(6u, 3u));
  EXPECT_EQ(lineCol(opAt(x, 0, 0, 1)), std::make_pair(8u, 24u));
  EXPECT_EQ(lineCol(opAt(root.get(), 0, 0, 3)), std::make_pair(9u, 5u));
  EXPECT_EQ(lineCol(opAt(root.get(), 0, 0, 4)), std::make_pair(9u, 24u));
}

// A line known from before stands for an operation only where what follows could not go on
// with it: here the second "a" takes the attributes on the line after it.
TEST(IRReaderTest, ARepeatedLineStillTakesWhatFollowsIt) {
  IRError error;
  std::unique_ptr<tavro::Operation> root = parse("m {\n  a\n  a\n  (x = 1)\n}\n", error);
  ASSERT_TRUE(root) << error.line << ":" << error.column << ": " << error.message;
  EXPECT_EQ(printed(*root), "m {\n  a\n  a(x = 1)\n}\n");
  EXPECT_EQ(lineCol(opAt(root.get(), 0, 0, 1)), std::make_pair(3u, 3u));
}

// Whether a text reads, and what it reads as, does not depend on where its lines break: each
// text is read on one line, with a line break between every two tokens, and with one break
// after each token in turn, and every reading must print as the first.
TEST(IRReaderTest, LineBreaksBetweenTokensChangeNothing) {
  const std::vector<std::vector<std::string>> texts = {
      {"m", "{", "a", "a", "(", "x", "=", "1", ")", "a", "(", "x", "=", "1", ")", "}"},
      {"m", "{", "a", "(",     "k", "=", "\"v\"", ")", "{", "b", "}", "a",
       "(", "k", "=", "\"v\"", ")", "{", "b",     "(", ")", "b", "}", "}"},
      {"m",  "{", "^x", ":", "a",    "^y", ":", "a", "(", "n", "=",
       "-3", ",", "s",  "=", "\"\"", ")",  "a", "}", "{", "}"},
  };
  for (const std::vector<std::string>& tokens : texts) {
    auto join = [&tokens](size_t breakAfter) {
      std::string text;
      for (size_t i = 0; i < tokens.size(); ++i)
        text += tokens[i] + (breakAfter == i || breakAfter == tokens.size() ? "\n" : " ");
      return text;
    };
    IRError error;
    std::unique_ptr<tavro::Operation> oneLine = parse(join(tokens.size() + 1), error);
    ASSERT_TRUE(oneLine) << error.message;
    std::string expected = printed(*oneLine);
    for (size_t breakAfter = 0; breakAfter <= tokens.size(); ++breakAfter) {
      std::string text = join(breakAfter);
      SCOPED_TRACE(text);
      std::unique_ptr<tavro::Operation> root = parse(text, error);
      ASSERT_TRUE(root) << error.line << ":" << error.column << ": " << error.message;
      EXPECT_EQ(printed(*root), expected);
    }
  }
}

struct BadText {
  const char* name;
  std::string text;
  unsigned line;
  unsigned column;
  std::string message;
};

TEST(IRReaderTest, ReportsWhatWasExpectedWhereReadingStopped) {
  const BadText cases[] = {
      {"empty", "", 1, 1, "expected an operation name, found end of file"},
      {"only a comment", "# nothing\n", 2, 1, "expected an operation name, found end of file"},
      {"two top-level operations", "a\nb", 2, 1,
       "expected the end of the file after the top-level operation, found name 'b'"},
      {"label outside a region", "^a:", 1, 1, "expected an operation name, found block label '^a'"},
      {"stray character", "m { a % }", 1, 7,
       "expected an operation, a block label or '}', found character '%'"},
      {"control byte", std::string("m {\n\x01}"), 2, 1,
       "expected an operation, a block label or '}', found byte 0x01"},
      {"NUL byte", std::string("m(a = 1\0)", 9), 1, 8,
       "expected ',' or ')' after the attribute value, found byte 0x00"},
      {"high byte", "m \xff", 1, 3,
       "expected the end of the file after the top-level operation, found byte 0xff"},
      {"trailing dot", "a.b.", 1, 4,
       "expected the end of the file after the top-level operation, found character '.'"},
      {"unclosed region", "m {\n  a {\n  }\n", 4, 1,
       "expected '}' to close the region opened at line 1, column 3, found end of file"},
      // The second line repeats the first from the name on, so its region opens where the first
      // one's did on the line before.
      {"unclosed region behind a repeated line", "m {\n  a(k = 1) {\n  a(k = 1) {", 3, 13,
       "expected '}' to close the region opened at line 3, column 12, found end of file"},
      {"label without colon", "m { ^a b }", 1, 8,
       "expected ':' after the block label, found name 'b'"},
      {"attribute name missing", "m(= 1)", 1, 3, "expected an attribute name, found '='"},
      {"trailing comma", "m(a = 1,)", 1, 9, "expected an attribute name, found ')'"},
      {"equals missing", "m(a 1)", 1, 5, "expected '=' after the attribute name, found an integer"},
      {"value missing", "m(a = )", 1, 7,
       "expected a string or an integer as the attribute value, found ')'"},
      {"name as value", "m(a = b)", 1, 7,
       "expected a string or an integer as the attribute value, found name 'b'"},
      {"minus alone", "m(a = -x)", 1, 7,
       "expected a string or an integer as the attribute value, found character '-'"},
      {"comma missing", "m(a = 1 b = 2)", 1, 9,
       "expected ',' or ')' after the attribute value, found name 'b'"},
      {"unclosed attributes", "m(a = \"s\"", 1, 10,
       "expected ',' or ')' after the attribute value, found end of file"},
      {"duplicate attribute", "m(a = 1, a = 2)", 1, 10,
       "expected each attribute once, found 'a' again"},
      {"integer too large", "m(a = 9223372036854775808)", 1, 7,
       "expected an integer from -9223372036854775808 to 9223372036854775807"},
      {"integer too small", "m(a = -9223372036854775809)", 1, 7,
       "expected an integer from -9223372036854775808 to 9223372036854775807"},
      {"string runs into the line end", "m(a = \"abc\n\")", 1, 7,
       "expected '\"' to close the string before the end of the line"},
      {"string runs into the end", "m(a = \"abc\\", 1, 11,
       "expected '\"', '\\', 'n' or 't' after '\\' in a string"},
      {"unknown escape", "m(a = \"a\\qb\")", 1, 9,
       "expected '\"', '\\', 'n' or 't' after '\\' in a string"},
      {"long name is cut", "m " + std::string(50, 'n'), 1, 3,
       "expected the end of the file after the top-level operation, found name '" +
           std::string(40, 'n') + "...'"},
  };
  for (const BadText& bad : cases) {
    SCOPED_TRACE(bad.name);
    IRError error;
    EXPECT_FALSE(parse(bad.text, error));
    EXPECT_EQ(error.message, bad.message);
    EXPECT_EQ(error.line, bad.line);
    EXPECT_EQ(error.column, bad.column);
    // The offset is that of the same byte, so that the shell can point at it.
    size_t lineStart = 0;
    for (unsigned line = 1; line < bad.line; ++line) lineStart = bad.text.find('\n', lineStart) + 1;
    EXPECT_EQ(error.offset, lineStart + bad.column - 1);
  }
}

// The tree keeps what it read in storage of its own, and operations that read the same share
// it: changing one of them through the builder leaves the others as they were, and building on
// a read tree grows its exactly sized lists.
TEST(IRReaderTest, TheTreeOwnsWhatItReadAndBuildsOnIt) {
  std::string text = "m { a(k = \"v\\n\", n = 007) a(k = \"v\\n\", n = 7) }";
  IRError error;
  std::unique_ptr<tavro::Operation> root = parse(text, error);
  ASSERT_TRUE(root) << error.message;
  text.assign(text.size(), '#');  // nothing of the tree may still point into the text

  tavro::Operation* first = opAt(root.get(), 0, 0, 0);
  tavro::Operation* second = opAt(root.get(), 0, 0, 1);
  std::vector<std::pair<std::string, std::string>> read = {{"k", "v\n"}, {"n", "7"}};
  EXPECT_EQ(first->getName(), "a");
  EXPECT_EQ(attrsOf(first), read);
  EXPECT_EQ(attrsOf(second), read);

  first->setAttr("k", "w");
  first->setAttr("extra", "x");
  std::vector<std::pair<std::string, std::string>> changed = {
      {"k", "w"}, {"n", "7"}, {"extra", "x"}};
  EXPECT_EQ(attrsOf(first), changed);
  EXPECT_EQ(attrsOf(second), read);

  tavro::Block& block = *root->getRegion(0).getBlocks()[0];
  tavro::Operation* appended = block.append("b");
  ASSERT_EQ(block.getOperations().size(), 3u);
  EXPECT_EQ(block.getOperations()[0], first);
  EXPECT_EQ(block.getOperations()[2], appended);
  EXPECT_EQ(appended->getParentOp(), root.get());
  appended->addRegion().addBlock().append("c");
  EXPECT_EQ(opAt(appended, 0, 0, 0)->getParentOp(), appended);
}

std::string nested(unsigned levels) {
  std::string text;
  for (unsigned i = 0; i < levels; ++i) text += "a {";
  text += "leaf";
  for (unsigned i = 0; i < levels; ++i) text += "}";
  return text;
}

TEST(IRReaderTest, BoundsNestingAndAttributeCount) {
  IRError error;
  EXPECT_TRUE(parse(nested(kMaxIRNesting), error)) << error.message;
  EXPECT_FALSE(parse(nested(kMaxIRNesting + 1), error));
  EXPECT_EQ(error.message, "expected operations nested at most 256 levels deep, found name 'leaf'");
  EXPECT_EQ(error.column, 3 * (kMaxIRNesting + 1) + 1);
  // A deeper file stops at the same place instead of exhausting the stack.
  EXPECT_FALSE(parse(nested(100000), error));
  EXPECT_EQ(error.column, 3 * (kMaxIRNesting + 1) + 1);

  auto attributes = [](size_t count) {
    std::string text = "m(";
    for (size_t i = 0; i < count; ++i) text += (i ? ", a" : "a") + std::to_string(i) + " = 1";
    return text + ")";
  };
  EXPECT_TRUE(parse(attributes(kMaxIRAttributes), error)) << error.message;
  EXPECT_FALSE(parse(attributes(kMaxIRAttributes + 1), error));
  EXPECT_EQ(error.message, "expected at most 1024 attributes on one operation");
}

// Every cut and every single-byte change of a valid text is either read or rejected with a
// position inside the text; under the sanitizers this also shows that no read leaves it.
TEST(IRReaderTest, SurvivesEveryPrefixAndByteChange) {
  const std::string valid =
      "module { f.g(a = \"s\\n\", b = -12) { ^l: x y(z = 1) {} } # c\n ^m: w }\n";
  const char replacements[] = {'\0', '"', '\\', '{', '}', '(', ')', '^', ':', '-', '#', '\n'};
  auto check = [](const std::string& text) {
    IRError error;
    if (!parse(text, error)) {
      EXPECT_LE(error.offset, text.size()) << text;
      EXPECT_FALSE(error.message.empty()) << text;
      EXPECT_GE(error.line, 1u);
      EXPECT_GE(error.column, 1u);
    }
  };
  for (size_t length = 0; length <= valid.size(); ++length) {
    // A copy of exactly that length, so that a read past it is seen by the address sanitizer.
    check(valid.substr(0, length));
  }
  for (size_t at = 0; at < valid.size(); ++at)
    for (char replacement : replacements) {
      std::string changed = valid;
      changed[at] = replacement;
      check(changed);
    }
}

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ir-reader-test-XXXXXX";
    int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void write(const std::string& text) {
    FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_TRUE(file);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  std::string path_;
};

TEST_F(ReadFileTest, LoadsTheTextIntoTheSessionUnderItsPath) {
  write("m {\n  a\n}\n");
  tavro::query::QuerySession session;
  std::string errors;
  pelko::raw_string_ostream errorStream(errors);
  std::unique_ptr<tavro::Operation> root = readIRFile(path_, session, errorStream);
  ASSERT_TRUE(root) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(session.getSourceManager().getBufferName(session.getBufferId()), path_);
  EXPECT_EQ(session.getSourceManager().getBufferText(session.getBufferId()), "m {\n  a\n}\n");
  EXPECT_EQ(tavro::FileLineColLoc::cast(opAt(root.get(), 0, 0, 0)->getLoc()).getFilename(), path_);
}

TEST_F(ReadFileTest, PrintsTheErrorWithItsSourceLine) {
  write("m {\n  a(b = \"c)\n}\n");
  tavro::query::QuerySession session;
  std::string errors;
  pelko::raw_string_ostream errorStream(errors);
  EXPECT_FALSE(readIRFile(path_, session, errorStream));
  EXPECT_EQ(errors, path_ +
                        ":2:9: error: expected '\"' to close the string before the end of the "
                        "line\n"
                        "  a(b = \"c)\n"
                        "        ^\n");
}

// The session shows the file's lines as the file holds them, and a file cut short after it was
// read leaves zero bytes behind: its lines, found before the cut or after it, still read.
TEST_F(ReadFileTest, TheSessionsTextOutlivesAFileCutShort) {
  write("m {\n  a\n  b\n}\n");
  tavro::query::QuerySession before, after;
  std::string errors;
  pelko::raw_string_ostream errorStream(errors);
  std::unique_ptr<tavro::Operation> first = readIRFile(path_, before, errorStream);
  std::unique_ptr<tavro::Operation> second = readIRFile(path_, after, errorStream);
  ASSERT_TRUE(first && second) << errors;
  const pelko::SourceMgr& lines = before.getSourceManager();
  EXPECT_EQ(lines.getLineText(before.getBufferId(), 3), pelko::StringRef("  b"));
  ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
  EXPECT_EQ(lines.getLineText(before.getBufferId(), 3), pelko::StringRef("\0\0\0", 3));
  EXPECT_EQ(after.getSourceManager().getLineText(after.getBufferId(), 1),
            pelko::StringRef(std::string(14, '\0')));
  EXPECT_FALSE(after.getSourceManager().getLineText(after.getBufferId(), 2));
  EXPECT_EQ(opAt(first.get(), 0, 0, 1)->getName(), "b");
}

// A file of several megabytes, whose first lines the reader has long passed when a value defined
// there is used, and whose last line is wrong: both still read from the file as they stand in
// it, as does any line the session shows later.
TEST_F(ReadFileTest, LinesFarBehindTheReaderStillRead) {
  const std::string filler = "  x # " + std::string(1000, 'a') + "\n";
  std::string text = "m {\n  ^e(%arg: i1):\n";
  for (int i = 0; i < 6000; ++i) text += filler;  // 6 MB
  write(text + "  use(%arg)\n}\n");
  tavro::query::QuerySession session;
  std::string errors;
  pelko::raw_string_ostream errorStream(errors);
  std::unique_ptr<tavro::Operation> root = readIRFile(path_, session, errorStream);
  ASSERT_TRUE(root) << errors;
  tavro::Operation* use = opAt(root.get(), 0, 0, 6000);
  EXPECT_EQ(use->getOperands()[0]->getName(), "arg");
  EXPECT_EQ(session.getSourceManager().getLineText(session.getBufferId(), 2),
            pelko::StringRef("  ^e(%arg: i1):"));

  write(text + "  use(%ar)\n}\n");
  tavro::query::QuerySession refused;
  EXPECT_FALSE(readIRFile(path_, refused, errorStream));
  EXPECT_EQ(errors, path_ +
                        ":6003:7: error: expected a value defined earlier in this region or an "
                        "enclosing one, found value '%ar'\n"
                        "  use(%ar)\n"
                        "      ^\n");
}

TEST_F(ReadFileTest, ReportsAFileThatCannotBeRead) {
  tavro::query::QuerySession session;
  std::string errors;
  pelko::raw_string_ostream errorStream(errors);
  EXPECT_FALSE(readIRFile(path_ + ".missing", session, errorStream));
  EXPECT_EQ(errors, path_ + ".missing: error: cannot open the file: No such file or directory\n");
  errors.clear();
  EXPECT_FALSE(readIRFile("/tmp", session, errorStream));
  EXPECT_EQ(errors, "/tmp: error: cannot read the file: Is a directory\n");
  EXPECT_EQ(session.getSourceManager().getNumBuffers(), 0u);
}

// Without a session: the error as a value, with no position where the file did not read.
TEST_F(ReadFileTest, GivesTheErrorWithItsPosition) {
  write("m {\n  a\n  a(b = \"c)\n}\n");
  IRError error;
  EXPECT_FALSE(readIRFile(path_, error));
  EXPECT_EQ(error.message, "expected '\"' to close the string before the end of the line");
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(error.column, 9u);
  EXPECT_FALSE(readIRFile(path_ + ".missing", error));
  EXPECT_EQ(error.message, "cannot open the file: No such file or directory");
  EXPECT_EQ(error.line, 0u);
  EXPECT_EQ(error.column, 0u);
  write("m {\n  a\n  a\n}\n");
  std::unique_ptr<tavro::Operation> root = readIRFile(path_, error);
  ASSERT_TRUE(root) << error.message;
  EXPECT_EQ(tavro::FileLineColLoc::cast(opAt(root.get(), 0, 0, 1)->getLoc()).getLine(), 3u);
}

}  // namespace
}  // namespace tavro
