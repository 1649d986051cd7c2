#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "HostMatchers.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"
#include "query/matcher/RegistryManager.h"
#include "tavro/IRReader.h"
#include "tavro/Operation.h"

namespace tavro::query::host {
namespace {

using matcher::DynMatcher;
using matcher::internal::Diagnostics;
using matcher::internal::Parser;
using tavro::IRError;
using tavro::parseIR;

// Every name is unique, so that a match reads as the names of its operations. In post-order:
// a c e d b g f x module.
const char kTree[] =
    "module {\n"
    "  f(k = \"v\") {\n"
    "    a\n"
    "    b(k = \"w\") { c d { e } }\n"
    "  } {\n"
    "    g\n"
    "  }\n"
    "  x\n"
    "}\n";

class HostMatchersTest : public ::testing::Test {
 protected:
  HostMatchersTest() {
    registerHostMatchers(registry_);
    IRError error;
    root_ = parseIR(kTree, "tree.ir", error);
  }

  // The matches of `expression` under `from` (the whole tree by default) as "root:[bound,...]",
  // in the finder's order; or the printed diagnostics when it does not parse.
  std::string matches(std::string expression, tavro::Operation* from = nullptr) {
    pelko::StringRef text(expression);
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed =
        Parser::parseMatcherExpression(text, registry_, nullptr, &diagnostics);
    if (!parsed) return diagnostics.toString();
    std::string shown;
    for (const auto& match :
         matcher::MatchFinder().collectMatches(from ? from : root_.get(), *parsed)) {
      shown += (shown.empty() ? "" : " ") + match.rootOp->getName().str() + ":[";
      for (size_t i = 0; i < match.matchedOps.size(); ++i)
        shown += (i ? "," : "") + match.matchedOps[i]->getName().str();
      shown += "]";
    }
    return shown;
  }

  tavro::Operation* opB() const {
    tavro::Operation* f = root_->getRegion(0).getBlocks()[0]->getOperations()[0];
    return f->getRegion(0).getBlocks()[0]->getOperations()[1];
  }

  matcher::Registry registry_;
  std::unique_ptr<tavro::Operation> root_;
};

struct Case {
  const char* expression;
  const char* expected;
};

TEST_F(HostMatchersTest, LeafMatchersLookAtTheOperationAlone) {
  const Case cases[] = {
      {"hasName(\"c\")", "c:[c]"},       {"hasName(\"C\")", ""},
      {"hasAttr(\"k\")", "b:[b] f:[f]"}, {"attrIs(\"k\", \"w\")", "b:[b]"},
      {"attrIs(\"k\", \"\")", ""},       {"isLeaf()", "a:[a] c:[c] e:[e] g:[g] x:[x]"},
      {"regionCount(2)", "f:[f]"},       {"regionCount(0)", "a:[a] c:[c] e:[e] g:[g] x:[x]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(matches(c.expression), c.expected);
  }
}

TEST_F(HostMatchersTest, RelationalMatchersBindEveryRelatedMatch) {
  const Case cases[] = {
      {"hasChild(hasName(\"d\"))", "b:[d]"},
      // Children in document order: f has two leaves, in its two regions.
      {"hasChild(isLeaf())", "d:[e] b:[c] f:[a,g] module:[x]"},
      {"hasChild(anyOf(hasName(\"d\"), hasName(\"c\")))", "b:[c,d]"},
      // Descendants in the finder's order, each after those nested in it.
      {"hasDescendant(isLeaf())", "d:[e] b:[c,e] f:[a,c,e,g] module:[a,c,e,g,x]"},
      {"hasDescendant(hasAttr(\"k\"))", "f:[b] module:[b,f]"},
      {"hasDescendant(hasName(\"g\"))", "f:[g] module:[g]"},
      {"hasDescendant(anyOf(hasName(\"e\"), hasName(\"c\")))",
       "d:[e] b:[c,e] f:[c,e] module:[c,e]"},
      {"hasParent(hasName(\"b\"))", "c:[b] d:[b]"},
      {"hasParent(isLeaf())", ""},
      // Ancestors nearest first.
      {"hasAncestor(hasAttr(\"k\"))", "a:[f] c:[b,f] e:[b,f] d:[b,f] b:[f] g:[f]"},
      // What the inner matcher binds follows each related operation.
      {"hasChild(hasChild(isLeaf()))", "b:[d,e] f:[b,c] module:[f,a,g]"},
      {"hasParent(hasParent(hasName(\"f\")))", "c:[b,f] d:[b,f]"},
      {"hasAncestor(hasChild(hasName(\"x\")))",
       "a:[module,x] c:[module,x] e:[module,x] d:[module,x] b:[module,x] g:[module,x] "
       "f:[module,x] x:[module,x]"},
      {"hasDescendant(hasParent(hasChild(hasName(\"g\"))))", "f:[a,f,g,b] module:[a,f,g,b]"},
      // b binds c for its hasChild and is then rejected by hasName; none of that may remain.
      {"hasDescendant(allOf(hasChild(isLeaf()), hasName(\"d\")))", "b:[d,e] f:[d,e] module:[d,e]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(matches(c.expression), c.expected);
  }
}

// A walk from inside a larger tree sees the ancestors of where it began, and what they hold.
TEST_F(HostMatchersTest, RelationsLookOutsideAWalkThatBeginsInsideTheTree) {
  tavro::Operation* b = opB();
  const Case cases[] = {
      {"hasAncestor(hasName(\"module\"))", "c:[module] e:[module] d:[module] b:[module]"},
      {"hasParent(hasChild(hasName(\"g\")))", "b:[f,g]"},
      {"hasAncestor(hasDescendant(hasName(\"x\")))",
       "c:[module,x] e:[module,x] d:[module,x] b:[module,x]"},
      {"hasDescendant(hasName(\"e\"))", "d:[e] b:[e]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(matches(c.expression, b), c.expected);
  }
}

// Names inside a relation bind at every related operation that binds, and only there.
TEST_F(HostMatchersTest, NamesInsideARelationBindAtEachRelatedMatch) {
  const Case cases[] = {
      // f's two leaf children, in its two regions, both bind.
      {"hasChild(isLeaf().extract(\"l\"))", "d:l=e b:l=c f:l=a,g module:l=x"},
      // c is rejected after its name bound it.
      {"hasChild(allOf(isLeaf().extract(\"l\"), hasName(\"g\")))", "f:l=g"},
      {"allOf(hasAncestor(hasName(\"f\").extract(\"fn\")), "
       "hasAncestor(hasAttr(\"k\").extract(\"k\")))",
       "a:fn=f;k=f c:fn=f;k=b,f e:fn=f;k=b,f d:fn=f;k=b,f b:fn=f;k=f g:fn=f;k=f"},
      // Two and three levels deep.
      {"hasDescendant(hasChild(hasName(\"e\").extract(\"e\")).extract(\"p\"))",
       "b:e=e;p=e f:e=e;p=e module:e=e;p=e"},
      {"hasParent(hasParent(hasChild(isLeaf().extract(\"l\"))))",
       "a:l=x c:l=a,g e:l=c d:l=a,g b:l=x g:l=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    pelko::StringRef text(c.expression);
    Diagnostics diagnostics;
    std::optional<DynMatcher> parsed =
        Parser::parseMatcherExpression(text, registry_, nullptr, &diagnostics);
    ASSERT_TRUE(parsed) << diagnostics.toString();
    std::string shown;
    for (const auto& match : matcher::MatchFinder().collectBoundMatches(root_.get(), *parsed)) {
      shown += (shown.empty() ? "" : " ") + match.rootOp->getName().str() + ":";
      for (size_t i = 0; i < match.bindings.size(); ++i) {
        shown += (i ? ";" : "") + *match.bindings[i].name + "=";
        for (size_t j = 0; j < match.bindings[i].ops.size(); ++j)
          shown += (j ? "," : "") + match.bindings[i].ops[j]->getName().str();
      }
    }
    EXPECT_EQ(shown, c.expected);
  }
}

TEST_F(HostMatchersTest, CombinatorsJoinLeafAndRelationalMatchers) {
  const Case cases[] = {
      {"allOf(hasAttr(\"k\"), hasChild(hasName(\"c\")))", "b:[c]"},
      // a matches by its name without binding; b only through the relation, with its child.
      {"anyOf(hasName(\"a\"), hasChild(hasName(\"c\")))", "a:[a] b:[c]"},
      {"allOf(isLeaf(), hasParent(hasName(\"module\")))", "x:[module]"},
      {"allOf()", "a:[a] c:[c] e:[e] d:[d] b:[b] g:[g] f:[f] x:[x] module:[module]"},
      {"anyOf()", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(matches(c.expression), c.expected);
  }
}

TEST_F(HostMatchersTest, RelationalMatchersAnswerFalseWithoutASet) {
  pelko::StringRef text("hasChild(hasName(\"d\"))");
  Diagnostics diagnostics;
  std::optional<DynMatcher> parsed =
      Parser::parseMatcherExpression(text, registry_, nullptr, &diagnostics);
  ASSERT_TRUE(parsed);
  tavro::Operation* b = opB();
  EXPECT_FALSE(parsed->match(b));
  matcher::SetVector bound;
  EXPECT_TRUE(parsed->match(b, bound));
  EXPECT_EQ(bound.size(), 1u);
}

TEST_F(HostMatchersTest, ChecksArgumentCountsAndKinds) {
  const Case cases[] = {
      {"hasName()", "1:1: Incorrect argument count. (Expected = 1) != (Actual = 0)"},
      {"isLeaf(1)", "1:1: Incorrect argument count. (Expected = 0) != (Actual = 1)"},
      {"attrIs(\"a\")", "1:1: Incorrect argument count. (Expected = 2) != (Actual = 1)"},
      {"hasParent(isLeaf(), isLeaf())",
       "1:1: Incorrect argument count. (Expected = 1) != (Actual = 2)"},
      {"hasName(1)", "1:9: Incorrect type for arg 1. (Expected = String) != (Actual = Signed)"},
      {"hasAttr(isLeaf())",
       "1:9: Incorrect type for arg 1. (Expected = String) != (Actual = Matcher)"},
      {"attrIs(\"a\", true)",
       "1:13: Incorrect type for arg 2. (Expected = String) != (Actual = Boolean)"},
      {"regionCount(\"2\")",
       "1:13: Incorrect type for arg 1. (Expected = Signed) != (Actual = String)"},
      {"hasDescendant(\"x\")",
       "1:15: Incorrect type for arg 1. (Expected = Matcher) != (Actual = String)"},
      {"anyOf(isLeaf(), 2)",
       "1:17: Incorrect type for arg 2. (Expected = Matcher) != (Actual = Signed)"},
      // Inside a relation the inner call's own error is the one reported.
      {"hasChild(hasName(true))",
       "1:18: Incorrect type for arg 1. (Expected = String) != (Actual = Boolean)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(matches(c.expression), c.expected);
  }
}

TEST(HostMatcherDocsTest, DescribesEveryRegisteredMatcherWithItsSignatureAndAWorkingExample) {
  matcher::Registry registry;
  registerHostMatchers(registry);
  std::vector<matcher::MatcherCompletion> registered =
      matcher::RegistryManager::getMatcherCompletions({matcher::ArgKind::Matcher}, registry);
  ASSERT_EQ(hostMatcherDocs().size(), registered.size());
  for (const matcher::MatcherCompletion& candidate : registered) {
    SCOPED_TRACE(candidate.displayText);
    std::string name = candidate.insertText.substr(0, candidate.insertText.find('('));
    const HostMatcherDoc* doc = findHostMatcherDoc(name);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->name, name);
    EXPECT_EQ("Matcher: " + doc->signature.str(), candidate.displayText);
    EXPECT_FALSE(doc->description.empty());
    pelko::StringRef example = doc->example;
    Diagnostics diagnostics;
    EXPECT_TRUE(Parser::parseMatcherExpression(example, registry, nullptr, &diagnostics))
        << diagnostics.toString();
  }
  EXPECT_EQ(findHostMatcherDoc("hasNam"), nullptr);
  EXPECT_EQ(findHostMatcherDoc(""), nullptr);
}

}  // namespace
}  // namespace tavro::query::host
