// The words that let one query say more: negation, and what names bind below the top. Each
// case gives the exact operations and bindings the query must find over one small file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "HostMatchers.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"
#include "tavro/IRReader.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"

namespace tavro::query::host {
namespace {

using matcher::DynMatcher;
using matcher::MatchFinder;
using matcher::internal::Diagnostics;
using matcher::internal::Parser;

// Operations are shown as name@line, since names repeat. Lines:
//  1 module {
//  2   func.def(name = "f") {
//  3     ctl.loop(lower = -5, upper = 200) {
//  4       mem.load(align = 16)
//  5       arith.add
//  6       mem.load(align = "16")
//  7     }
//  8     func.call
//  9     ctl.if {
// 10       arith.mul
// 11     } {
// 12       mem.store(align = 8)
// 13       arith.sub(align = "016")
// 14     }
// 15   }
// 16   func.def(name = "g") {
// 17     ctl.loop(lower = 0, upper = 100) {
// 18       mem.load(align = 4)
// 19       func.call
// 20     }
// 21     func.ret(big = 9223372036854775807, small = -9223372036854775808,
//                  huge = "9223372036854775808")
// 22   }
// 23 }
const char kFile[] =
    "module {\n"
    "  func.def(name = \"f\") {\n"
    "    ctl.loop(lower = -5, upper = 200) {\n"
    "      mem.load(align = 16)\n"
    "      arith.add\n"
    "      mem.load(align = \"16\")\n"
    "    }\n"
    "    func.call\n"
    "    ctl.if {\n"
    "      arith.mul\n"
    "    } {\n"
    "      mem.store(align = 8)\n"
    "      arith.sub(align = \"016\")\n"
    "    }\n"
    "  }\n"
    "  func.def(name = \"g\") {\n"
    "    ctl.loop(lower = 0, upper = 100) {\n"
    "      mem.load(align = 4)\n"
    "      func.call\n"
    "    }\n"
    "    func.ret(big = 9223372036854775807, small = -9223372036854775808, "
    "huge = \"9223372036854775808\")\n"
    "  }\n"
    "}\n";

class QueryWordsTest : public ::testing::Test {
 protected:
  QueryWordsTest() {
    registerHostMatchers(registry_);
    IRError error;
    root_ = parseIR(kFile, "words.ir", error);
  }

  static std::string shown(tavro::Operation* op) {
    return op->getName().str() + "@" +
           std::to_string(tavro::FileLineColLoc::findIn(op->getLoc())->getLine());
  }
  static std::string shown(const std::vector<tavro::Operation*>& ops) {
    std::string text;
    for (tavro::Operation* op : ops) text += (text.empty() ? "" : ",") + shown(op);
    return text;
  }

  // The matches with their bindings of an expression that must parse.
  std::vector<MatchFinder::BoundMatch> boundMatches(tavro::Operation* root,
                                                    pelko::StringRef expression) {
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed =
        Parser::parseMatcherExpression(expression, registry_, nullptr, &diagnostics);
    EXPECT_TRUE(parsed) << diagnostics.toString();
    if (!parsed) return {};
    return MatchFinder().collectBoundMatches(root, *parsed);
  }

  // The matches of `expression` as "op@line:[matched] name=[bound]", separated by "; " in the
  // finder's order; or the printed diagnostics when it does not parse.
  std::string matches(std::string expression) {
    pelko::StringRef text(expression);
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed =
        Parser::parseMatcherExpression(text, registry_, nullptr, &diagnostics);
    if (!parsed) return diagnostics.toString();
    std::string out;
    for (const MatchFinder::BoundMatch& match :
         MatchFinder().collectBoundMatches(root_.get(), *parsed)) {
      out += (out.empty() ? "" : "; ") + shown(match.rootOp) + ":[" + shown(match.matchedOps) + "]";
      for (const MatchFinder::NamedOperations& binding : match.bindings)
        out += " " + *binding.name + "=[" + shown(binding.ops) + "]";
    }
    return out;
  }

  struct Case {
    const char* expression;
    const char* expected;
  };
  void expectAll(pelko::ArrayRef<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expression);
      EXPECT_EQ(matches(c.expression), c.expected);
    }
  }

  matcher::Registry registry_;
  std::unique_ptr<tavro::Operation> root_;
};

TEST_F(QueryWordsTest, NegationAndAnything) {
  const Case cases[] = {
      // Loops that contain no call, and functions that call nothing directly.
      {"allOf(hasName(\"ctl.loop\"), unless(hasDescendant(hasName(\"func.call\"))))",
       "ctl.loop@3:[ctl.loop@3]"},
      {"allOf(hasName(\"func.def\"), unless(hasChild(hasName(\"func.call\"))))",
       "func.def@16:[func.def@16]"},
      // A relation's own answer is false without a set; unless must still see its match.
      {"allOf(isLeaf(), unless(hasParent(hasName(\"ctl.loop\"))))",
       "func.call@8:[func.call@8]; arith.mul@10:[arith.mul@10]; mem.store@12:[mem.store@12]; "
       "arith.sub@13:[arith.sub@13]; func.ret@21:[func.ret@21]"},
      // What the inner matcher would bind, and its names, stay out of the match.
      {"allOf(hasName(\"func.def\"), unless(hasDescendant(hasName(\"mem.store\").extract(\"s\"))))",
       "func.def@16:[func.def@16]"},
      {"unless(unless(hasName(\"func.ret\")))", "func.ret@21:[func.ret@21]"},
      {"unless(anything())", ""},
      {"allOf(anything(), hasName(\"module\"))", "module@1:[module@1]"},
      {"unless()", "1:1: Incorrect argument count. (Expected = 1) != (Actual = 0)"},
      {"unless(\"x\")", "1:8: Incorrect type for arg 1. (Expected = Matcher) != (Actual = String)"},
      {"anything(isLeaf())", "1:1: Incorrect argument count. (Expected = 0) != (Actual = 1)"},
  };
  expectAll(cases);
}

TEST_F(QueryWordsTest, PatternsOverNamesAndAttributeValues) {
  const Case cases[] = {
      // Names in arith.*: the pattern is found anywhere unless anchored.
      {"hasNameMatching(\"^arith[.]\")",
       "arith.add@5:[arith.add@5]; arith.mul@10:[arith.mul@10]; arith.sub@13:[arith.sub@13]"},
      {"hasNameMatching(\"[.]l\")",
       "mem.load@4:[mem.load@4]; mem.load@6:[mem.load@6]; ctl.loop@3:[ctl.loop@3]; "
       "mem.load@18:[mem.load@18]; ctl.loop@17:[ctl.loop@17]"},
      {"hasNameMatching(\"^(mem|ctl)[.][^l]\")",
       "mem.store@12:[mem.store@12]; ctl.if@9:[ctl.if@9]"},
      {"hasNameMatching(\"^arith$\")", ""},
      // A quoted and an unquoted 16 are the same value.
      {"attrMatching(\"align\", \"^1[0-9]$\")", "mem.load@4:[mem.load@4]; mem.load@6:[mem.load@6]"},
      {"attrMatching(\"name\", \"^[fg]$\")", "func.def@2:[func.def@2]; func.def@16:[func.def@16]"},
      // The empty pattern is found in every value, and never without the attribute.
      {"attrMatching(\"upper\", \"\")", "ctl.loop@3:[ctl.loop@3]; ctl.loop@17:[ctl.loop@17]"},
      {"attrMatching(\"missing\", \"\")", ""},
      // A pattern that does not compile is refused at its argument, with the reason.
      {"hasNameMatching(\"(\")", "1:17: Failed to build matcher: invalid pattern: missing ): (."},
      {"attrMatching(\"align\", \"[1-\")",
       "1:23: Failed to build matcher: invalid pattern: missing ]: [1-."},
      {"anyOf(isLeaf(), hasNameMatching(\"a**\"))",
       "1:33: Failed to build matcher: invalid pattern: bad repetition operator: **."},
      // Escapes reach the pattern as written. This one needs more memory than a pattern may take.
      {"hasNameMatching(\"\\pL{1000}\")",
       "1:17: Failed to build matcher: invalid pattern: pattern too large - compile failed."},
  };
  expectAll(cases);
  EXPECT_EQ(matches("hasNameMatching(\"" + std::string(kMaxPatternBytes, 'a') + "\")"), "");
  EXPECT_EQ(matches("hasNameMatching(\"" + std::string(kMaxPatternBytes + 1, 'a') + "\")"),
            "1:17: Failed to build matcher: a pattern may be at most 4096 bytes long.");
}

TEST_F(QueryWordsTest, IntegerAttributesAndComparisons) {
  const Case cases[] = {
      // A quoted and an unquoted 16 are one integer; "016" is a string.
      {"attrIs(\"align\", 16)", "mem.load@4:[mem.load@4]; mem.load@6:[mem.load@6]"},
      {"attrIs(\"align\", \"16\")", "mem.load@4:[mem.load@4]; mem.load@6:[mem.load@6]"},
      {"attrIs(\"align\", \"016\")", "arith.sub@13:[arith.sub@13]"},
      {"attrIs(\"name\", 0)", ""},
      // upper > 100, and both ends of a comparison.
      {"attrCompare(\"upper\", \">\", 100)", "ctl.loop@3:[ctl.loop@3]"},
      {"attrCompare(\"upper\", \">=\", 100)", "ctl.loop@3:[ctl.loop@3]; ctl.loop@17:[ctl.loop@17]"},
      {"attrCompare(\"upper\", \"<\", 200)", "ctl.loop@17:[ctl.loop@17]"},
      {"attrCompare(\"upper\", \"<=\", 200)", "ctl.loop@3:[ctl.loop@3]; ctl.loop@17:[ctl.loop@17]"},
      {"attrCompare(\"lower\", \"==\", \"-5\")", "ctl.loop@3:[ctl.loop@3]"},
      {"attrCompare(\"lower\", \"!=\", \"-5\")", "ctl.loop@17:[ctl.loop@17]"},
      // The ends of the 64-bit range, as the bound and as the attribute.
      {"attrCompare(\"big\", \"==\", \"9223372036854775807\")", "func.ret@21:[func.ret@21]"},
      {"attrCompare(\"big\", \">\", \"9223372036854775806\")", "func.ret@21:[func.ret@21]"},
      {"attrCompare(\"small\", \"<=\", \"-9223372036854775808\")", "func.ret@21:[func.ret@21]"},
      {"attrCompare(\"small\", \">\", \"-9223372036854775808\")", ""},
      // Past the range the text is no integer: the attribute does not match, the bound is
      // refused.
      {"attrCompare(\"huge\", \">\", 0)", ""},
      {"attrCompare(\"big\", \"<\", \"9223372036854775808\")",
       "1:25: Failed to build matcher: '9223372036854775808' is not a 64-bit integer."},
      {"attrCompare(\"upper\", \">\", \"ten\")",
       "1:27: Failed to build matcher: 'ten' is not a 64-bit integer."},
      {"attrCompare(\"upper\", \"<>\", 1)",
       "1:22: Failed to build matcher: unknown comparison '<>': expected <, <=, >, >=, == or !=."},
      {"attrCompare(\"upper\", \">\", true)",
       "1:27: Incorrect type for arg 3. (Expected = Signed) != (Actual = Boolean)"},
      {"attrCompare(\"upper\", 1, 2)",
       "1:22: Incorrect type for arg 2. (Expected = String) != (Actual = Signed)"},
      {"attrIs(\"align\", true)",
       "1:17: Incorrect type for arg 2. (Expected = String) != (Actual = Boolean)"},
      {"attrIs(\"align\")", "1:1: Incorrect argument count. (Expected = 2) != (Actual = 1)"},
  };
  expectAll(cases);
}

TEST_F(QueryWordsTest, CountsOrderAndPlace) {
  const Case cases[] = {
      // A ctl.if's children are those of both its regions.
      {"childCount(\"==\", 3)",
       "ctl.loop@3:[ctl.loop@3]; ctl.if@9:[ctl.if@9]; func.def@2:[func.def@2]"},
      {"childCount(\"<\", 1)",
       "mem.load@4:[mem.load@4]; arith.add@5:[arith.add@5]; mem.load@6:[mem.load@6]; "
       "func.call@8:[func.call@8]; arith.mul@10:[arith.mul@10]; mem.store@12:[mem.store@12]; "
       "arith.sub@13:[arith.sub@13]; mem.load@18:[mem.load@18]; func.call@19:[func.call@19]; "
       "func.ret@21:[func.ret@21]"},
      // Functions with more than eight operations.
      {"allOf(hasName(\"func.def\"), descendantCount(anything(), \">\", 8))",
       "func.def@2:[func.def@2]"},
      {"descendantCount(hasName(\"mem.load\"), \"==\", 2)",
       "ctl.loop@3:[ctl.loop@3]; func.def@2:[func.def@2]"},
      // A relation inside is judged as the finder judges it.
      {"descendantCount(hasChild(hasName(\"mem.load\")), \">=\", 1)",
       "func.def@2:[func.def@2]; func.def@16:[func.def@16]; module@1:[module@1]"},
      // The first and the last operation of each block, and a region's block apart from the
      // next region's.
      {"follows(anything())",
       "arith.add@5:[arith.add@5]; mem.load@6:[mem.load@6]; func.call@8:[func.call@8]; "
       "arith.sub@13:[arith.sub@13]; ctl.if@9:[ctl.if@9]; func.call@19:[func.call@19]; "
       "func.ret@21:[func.ret@21]; func.def@16:[func.def@16]"},
      {"precedes(anything())",
       "mem.load@4:[mem.load@4]; arith.add@5:[arith.add@5]; ctl.loop@3:[ctl.loop@3]; "
       "func.call@8:[func.call@8]; mem.store@12:[mem.store@12]; func.def@2:[func.def@2]; "
       "mem.load@18:[mem.load@18]; ctl.loop@17:[ctl.loop@17]"},
      {"follows(hasName(\"mem.load\"))",
       "arith.add@5:[arith.add@5]; mem.load@6:[mem.load@6]; func.call@19:[func.call@19]"},
      {"precedes(hasName(\"mem.load\"))", "mem.load@4:[mem.load@4]; arith.add@5:[arith.add@5]"},
      {"follows(hasName(\"arith.mul\"))", ""},
      {"follows(hasDescendant(hasName(\"mem.load\")))",
       "func.call@8:[func.call@8]; ctl.if@9:[ctl.if@9]; func.ret@21:[func.ret@21]; "
       "func.def@16:[func.def@16]"},
      // The else region of ctl.if.
      {"inRegion(1)", "mem.store@12:[mem.store@12]; arith.sub@13:[arith.sub@13]"},
      {"allOf(inRegion(0), hasParent(hasName(\"ctl.if\")))", "arith.mul@10:[ctl.if@9]"},
      {"childCount(\"=\", 1)",
       "1:12: Failed to build matcher: unknown comparison '=': expected <, <=, >, >=, == or !=."},
      {"descendantCount(isLeaf(), \"<>\", 1)",
       "1:27: Failed to build matcher: unknown comparison '<>': expected <, <=, >, >=, == or !=."},
      {"descendantCount(\"x\", \">\", 1)",
       "1:17: Incorrect type for arg 1. (Expected = Matcher) != (Actual = String)"},
  };
  expectAll(cases);
}

TEST_F(QueryWordsTest, NamesBindAtAnyDepth) {
  const Case cases[] = {
      // Each load with its loop and its function.
      {"allOf(hasName(\"mem.load\"), hasAncestor(hasName(\"ctl.loop\").extract(\"loop\")), "
       "hasAncestor(hasName(\"func.def\").extract(\"fn\")))",
       "mem.load@4:[ctl.loop@3,func.def@2] loop=[ctl.loop@3] fn=[func.def@2]; "
       "mem.load@6:[ctl.loop@3,func.def@2] loop=[ctl.loop@3] fn=[func.def@2]; "
       "mem.load@18:[ctl.loop@17,func.def@16] loop=[ctl.loop@17] fn=[func.def@16]"},
      // Two matching children both bind, and a child that bound and was then rejected binds
      // nothing.
      {"hasChild(allOf(hasName(\"mem.load\").extract(\"x\"), attrIs(\"align\", 16)))",
       "ctl.loop@3:[mem.load@4,mem.load@6] x=[mem.load@4,mem.load@6]"},
      {"hasChild(allOf(isLeaf().extract(\"leaf\"), hasNameMatching(\"^mem\")))",
       "ctl.loop@3:[mem.load@4,mem.load@6] leaf=[mem.load@4,mem.load@6]; "
       "ctl.if@9:[mem.store@12] leaf=[mem.store@12]; "
       "ctl.loop@17:[mem.load@18] leaf=[mem.load@18]"},
      // Three levels deep, and the outermost name with them: a relation's name binds the
      // operations it related to.
      {"hasChild(hasChild(hasChild(hasName(\"mem.load\").extract(\"load\")).extract(\"loads\")))"
       ".extract(\"all\")",
       "module@1:[func.def@2,ctl.loop@3,mem.load@4,mem.load@6,func.def@16,ctl.loop@17,mem.load@18] "
       "load=[mem.load@4,mem.load@6,mem.load@18] loads=[mem.load@4,mem.load@6,mem.load@18] "
       "all=[func.def@2,ctl.loop@3,mem.load@4,mem.load@6,func.def@16,ctl.loop@17,mem.load@18]"},
      // Counting binds what it counted, negation nothing; the second loop, which counted and was
      // then rejected, leaks nothing.
      {"allOf(hasName(\"ctl.loop\"), descendantCount(isLeaf().extract(\"x\"), \">\", 1), "
       "unless(hasChild(hasName(\"func.call\").extract(\"y\"))))",
       "ctl.loop@3:[ctl.loop@3] x=[mem.load@4,arith.add@5,mem.load@6]"},
  };
  expectAll(cases);
}

TEST_F(QueryWordsTest, NamesInsideCountsAndOrderBindWhatTheyFound) {
  const Case cases[] = {
      // Every earlier (later) operation of the block that matched, in document order; nothing at
      // a block's first (last) place, and nothing across to the other region's block.
      {"follows(isLeaf().extract(\"e\"))",
       "arith.add@5:[arith.add@5] e=[mem.load@4]; mem.load@6:[mem.load@6] "
       "e=[mem.load@4,arith.add@5]; "
       "arith.sub@13:[arith.sub@13] e=[mem.store@12]; ctl.if@9:[ctl.if@9] e=[func.call@8]; "
       "func.call@19:[func.call@19] e=[mem.load@18]"},
      {"precedes(isLeaf().extract(\"l\"))",
       "mem.load@4:[mem.load@4] l=[arith.add@5,mem.load@6]; arith.add@5:[arith.add@5] "
       "l=[mem.load@6]; "
       "ctl.loop@3:[ctl.loop@3] l=[func.call@8]; mem.store@12:[mem.store@12] l=[arith.sub@13]; "
       "mem.load@18:[mem.load@18] l=[func.call@19]; ctl.loop@17:[ctl.loop@17] l=[func.ret@21]"},
      // arith.add@5 binds x and is then rejected: it binds nothing at mem.load@6.
      {"follows(allOf(isLeaf().extract(\"x\"), hasName(\"mem.load\")))",
       "arith.add@5:[arith.add@5] x=[mem.load@4]; mem.load@6:[mem.load@6] x=[mem.load@4]; "
       "func.call@19:[func.call@19] x=[mem.load@18]"},
      // The counted descendants, where the count holds: the second function counts one load and
      // binds nothing, and none of it reaches the module.
      {"descendantCount(hasName(\"mem.load\").extract(\"d\"), \">\", 1)",
       "ctl.loop@3:[ctl.loop@3] d=[mem.load@4,mem.load@6]; "
       "func.def@2:[func.def@2] d=[mem.load@4,mem.load@6]; "
       "module@1:[module@1] d=[mem.load@4,mem.load@6,mem.load@18]"},
      // Not asked at ctl.if@9, the count at func.def@2 looks below it afresh; each binds in the
      // finder's order.
      {"anyOf(hasName(\"ctl.if\"), descendantCount(isLeaf().extract(\"x\"), \">\", 2))",
       "ctl.loop@3:[ctl.loop@3] x=[mem.load@4,arith.add@5,mem.load@6]; ctl.if@9:[ctl.if@9]; "
       "func.def@2:[func.def@2] x=[mem.load@4,arith.add@5,mem.load@6,func.call@8,arith.mul@10,"
       "mem.store@12,arith.sub@13]; "
       "func.def@16:[func.def@16] x=[mem.load@18,func.call@19,func.ret@21]; "
       "module@1:[module@1] x=[mem.load@4,arith.add@5,mem.load@6,func.call@8,arith.mul@10,"
       "mem.store@12,arith.sub@13,mem.load@18,func.call@19,func.ret@21]"},
      {"descendantCount(hasChild(hasName(\"mem.load\").extract(\"c\")), \">=\", 1)",
       "func.def@2:[func.def@2] c=[mem.load@4,mem.load@6]; "
       "func.def@16:[func.def@16] c=[mem.load@18]; "
       "module@1:[module@1] c=[mem.load@4,mem.load@6,mem.load@18]"},
      // Two levels deep: under a relation, and under each other.
      {"allOf(isLeaf(), hasAncestor(follows(hasName(\"func.def\").extract(\"prev\"))))",
       "mem.load@18:[func.def@16] prev=[func.def@2]; func.call@19:[func.def@16] prev=[func.def@2]; "
       "func.ret@21:[func.def@16] prev=[func.def@2]"},
      {"follows(descendantCount(hasName(\"mem.load\").extract(\"load\"), \">\", 0))",
       "func.call@8:[func.call@8] load=[mem.load@4,mem.load@6]; "
       "ctl.if@9:[ctl.if@9] load=[mem.load@4,mem.load@6]; func.ret@21:[func.ret@21] "
       "load=[mem.load@18]; "
       "func.def@16:[func.def@16] load=[mem.load@4,mem.load@6]"},
  };
  expectAll(cases);
}

// A block of more matching operations than one match lists: the finder lists the first and
// counts the rest.
TEST_F(QueryWordsTest, OrderBindsNoMoreThanAMatchLists) {
  auto root = tavro::Operation::create("module");
  tavro::Block& block = root->addRegion().addBlock();
  block.append("first");
  for (size_t i = 0; i < MatchFinder::kMaxBindingsPerMatch + 2; ++i) block.append("a");
  block.append("last");
  for (const char* expression :
       {"allOf(hasName(\"last\"), follows(hasName(\"a\").extract(\"e\")))",
        "allOf(hasName(\"first\"), precedes(hasName(\"a\").extract(\"e\")))"}) {
    SCOPED_TRACE(expression);
    std::vector<MatchFinder::BoundMatch> found = boundMatches(root.get(), expression);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].bindings.size(), 1u);
    EXPECT_EQ(found[0].bindings[0].ops.size(), MatchFinder::kMaxBindingsPerMatch);
    EXPECT_EQ(found[0].bindings[0].ops.front(), block.getOperations()[1]);
    EXPECT_EQ(found[0].moreBindings, 2u);
  }
}

// The a's of a block before or after one of its operations, or nested in an operation, in
// document order: what follows, precedes and descendantCount over hasName("a") relate it to.
std::vector<tavro::Operation*> asOf(pelko::ArrayRef<tavro::Operation*> ops) {
  std::vector<tavro::Operation*> found;
  for (tavro::Operation* op : ops)
    if (op->getName() == "a") found.push_back(op);
  return found;
}
std::vector<tavro::Operation*> earlierAs(tavro::Operation* op) {
  pelko::ArrayRef<tavro::Operation*> block = op->getBlock()->getOperations();
  tavro::Operation* const* at = std::find(block.begin(), block.end(), op);
  return asOf(pelko::ArrayRef<tavro::Operation*>(block.begin(), size_t(at - block.begin())));
}
std::vector<tavro::Operation*> laterAs(tavro::Operation* op) {
  pelko::ArrayRef<tavro::Operation*> block = op->getBlock()->getOperations();
  tavro::Operation* const* at = std::find(block.begin(), block.end(), op);
  return asOf(pelko::ArrayRef<tavro::Operation*>(at + 1, size_t(block.end() - at - 1)));
}
std::vector<tavro::Operation*> nestedAs(tavro::Operation* op) {
  std::vector<tavro::Operation*> found;
  for (tavro::Region* region : op->getRegions())
    for (tavro::Block* block : region->getBlocks())
      for (tavro::Operation* child : block->getOperations()) {
        std::vector<tavro::Operation*> below = nestedAs(child);
        found.insert(found.end(), below.begin(), below.end());
        if (child->getName() == "a") found.push_back(child);
      }
  return found;
}
std::vector<tavro::Operation*> asNestedInEarlier(tavro::Operation* op) {
  std::vector<tavro::Operation*> found;
  for (tavro::Operation* sibling : op->getBlock()->getOperations()) {
    if (sibling == op) break;
    std::vector<tavro::Operation*> below = nestedAs(sibling);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

// Runs of related operations just below, at and past what a match lists: each match lists the
// first pairs of its run and counts the rest exactly, where each pair reaches it once. An answer
// records no more pairs than a match lists, so that a match costs that bound, not its run:
// recording each run whole costs n * n / 2 pairs over a block of n operations that all match.
TEST_F(QueryWordsTest, LongRunsListTheBoundAndCountTheRest) {
  const size_t kMax = MatchFinder::kMaxBindingsPerMatch;
  auto appendAll = [](tavro::Block& block, const char* name, size_t count) {
    for (size_t i = 0; i < count; ++i) block.append(name);
  };
  // b's with a's before and after them: kMax - 1, kMax and kMax + 1 before the second, the third
  // and the last two; kMax + 1, 2 and 1 after the first three.
  auto module = tavro::Operation::create("module");
  tavro::Block& block = module->addRegion().addBlock();
  appendAll(block, "b", 1);
  appendAll(block, "a", kMax - 1);
  appendAll(block, "b", 1);
  appendAll(block, "a", 1);
  appendAll(block, "b", 1);
  appendAll(block, "a", 1);
  appendAll(block, "b", 2);
  // Two b's, one in the other, around kMax + 1 a's, and two c's after them.
  auto nest = tavro::Operation::create("nest");
  tavro::Block& nestBlock = nest->addRegion().addBlock();
  tavro::Operation* inner = nestBlock.append("b");
  appendAll(nestBlock, "c", 2);
  inner = inner->addRegion().addBlock().append("b");
  appendAll(inner->addRegion().addBlock(), "a", kMax + 1);

  struct RunCase {
    const char* expression;
    tavro::Operation* root;
    size_t matches;
    std::vector<tavro::Operation*> (*related)(tavro::Operation* op);
    size_t paths;  // how many paths each pair reaches the match by
  };
  const RunCase cases[] = {
      {"allOf(hasName(\"b\"), follows(hasName(\"a\").extract(\"e\")))", module.get(), 4, earlierAs,
       1},
      {"allOf(hasName(\"b\"), precedes(hasName(\"a\").extract(\"e\")))", module.get(), 3, laterAs,
       1},
      // The first branch binds x, with a count, and is then rejected: neither reaches the match.
      // The second binds the same pairs by two paths: those past the listed ones are counted once
      // per path.
      {"anyOf(allOf(hasName(\"b\"), follows(hasName(\"a\").extract(\"x\")), hasName(\"c\")), "
       "allOf(hasName(\"b\"), follows(hasName(\"a\").extract(\"e\")), "
       "follows(hasName(\"a\").extract(\"e\"))))",
       module.get(), 4, earlierAs, 2},
      // The nest and the two b's, each with its descendants' run.
      {"descendantCount(hasName(\"a\").extract(\"e\"), \">\", 0)", nest.get(), 3, nestedAs, 1},
      // The c's, after the outer b: what the count there did not hand over is counted here too.
      {"follows(descendantCount(hasName(\"a\").extract(\"e\"), \">\", 0))", nest.get(), 2,
       asNestedInEarlier, 1},
      // The two b's' parents: a relation hands over what the count below it handed, and passes
      // on the number of the rest.
      {"hasChild(descendantCount(hasName(\"a\").extract(\"e\"), \">\", 0))", nest.get(), 2,
       nestedAs, 1},
  };
  auto started = std::chrono::steady_clock::now();
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.expression);
    std::vector<MatchFinder::BoundMatch> found = boundMatches(c.root, c.expression);
    ASSERT_EQ(found.size(), c.matches);
    for (const MatchFinder::BoundMatch& match : found) {
      std::vector<tavro::Operation*> run = c.related(match.rootOp);
      size_t length = run.size(), listed = std::min(length, kMax);
      SCOPED_TRACE("a run of " + std::to_string(length));
      ASSERT_EQ(match.bindings.size(), 1u);
      EXPECT_EQ(*match.bindings[0].name, "e");
      run.resize(listed);
      EXPECT_EQ(match.bindings[0].ops, run);
      EXPECT_EQ(match.moreBindings, c.paths * (length - listed));
    }
  }
  // Loose: tens of milliseconds, and under a second under valgrind.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tavro::query::host
