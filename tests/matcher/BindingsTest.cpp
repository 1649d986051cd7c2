// Names bound at any depth: how they flow through the combinators, a host's relation that keeps
// the Bindings contract, and the finder, which groups them per match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestMatchers.h"
#include "query/matcher/Bindings.h"
#include "query/matcher/MatchFinder.h"
#include "tavro/IRReader.h"

namespace {

using namespace testmatchers;
using tavro::query::matcher::Bindings;
using tavro::query::matcher::boundNames;
using tavro::query::matcher::MatchFinder;
using Op = DynMatcher::VariadicOperator;

// Matches operations whose name starts with `prefix`; the two-argument form inserts nothing,
// as a host's leaf does.
class PrefixLeaf : public MatcherBase {
 public:
  // The text is kept as an owned string, so a matcher built from a temporary stays valid after the
  // call that made it.
  explicit PrefixLeaf(std::string prefix) : prefix_(std::move(prefix)) {}
  bool match(Operation* op) override { return op->getName().startswith(prefix_); }
  bool match(Operation* op, SetVector&) override { return match(op); }

 private:
  std::string prefix_;
};

// A host's relation as the Bindings contract asks: it binds every child its inner matcher
// matches, with what the inner matcher bound there; an inner match that failed has undone its
// own bindings.
class EachChild : public MatcherBase {
 public:
  explicit EachChild(DynMatcher inner) : inner_(std::move(inner)) {}
  // There is no set to report children through in this form, so it answers false even for an
  // operation whose children would match.
  bool match(Operation*) override { return false; }
  bool match(Operation* op, SetVector& set) override {
    // Runs the same walk as matchAndBind and throws the names away, so the two forms cannot
    // disagree on the result or on what goes into set.
    Bindings unused;
    return matchAndBind(op, set, unused);
  }
  // Looks only at direct children, never deeper, and succeeds if at least one matched. op itself
  // is not inserted: for b with children c2 c3 d and an inner prefix "c", set gets c2 and c3.
  bool matchAndBind(Operation* op, SetVector& set, Bindings& bindings) override {
    bool found = false;
    for (const auto& region : op->getRegions())
      for (const auto& block : region->getBlocks())
        for (Operation* child : block->getOperations()) {
          // A fresh set per child keeps whatever a failed inner match inserted out of the result.
          // bindings has no such buffer: it is handed straight down, which relies on a failing
          // inner matcher to undo its own names.
          SetVector innerOps;
          if (!inner_.matchAndBind(child, innerOps, bindings)) continue;
          found = true;
          // The child goes in ahead of what was matched beneath it. This gives the order
          // a,c1,b,c2,c3 in the three-level case below.
          set.insert(child);
          for (Operation* bound : innerOps) set.insert(bound);
        }
    return found;
  }
  // Exposes the inner matcher so that boundNames can find the names under this relation.
  pelko::ArrayRef<DynMatcher> bindingInnerMatchers() const override { return inner_; }

 private:
  DynMatcher inner_;
};

DynMatcher prefix(const char* text) { return DynMatcher(new PrefixLeaf(text)); }
DynMatcher anything() { return DynMatcher(new ScriptedMatcher("any", true, nullptr)); }
DynMatcher children(DynMatcher inner) { return DynMatcher(new EachChild(std::move(inner))); }
// The name covers the whole matcher passed in: around an allOf it binds what the allOf as a whole
// matched, next to the names its parts bind.
DynMatcher as(DynMatcher matcher, const char* name) {
  matcher.setFunctionName(name);
  return matcher;
}
DynMatcher allOf(std::vector<DynMatcher> inner) {
  return DynMatcher::makeVariadic(Op::AllOf, std::move(inner));
}
DynMatcher anyOf(std::vector<DynMatcher> inner) {
  return DynMatcher::makeVariadic(Op::AnyOf, std::move(inner));
}

std::string joined(const std::vector<Operation*>& ops) {
  std::string text;
  // The comma is written before an operation once there is text, so {c2, c3} gives "c2,c3" and no
  // operations give an empty string.
  for (Operation* op : ops) text += (text.empty() ? "" : ",") + op->getName().str();
  return text;
}

// Post-order: c1 a c2 c3 d b root.
const char kTree[] =
    "root {\n"
    "  a { c1 }\n"
    "  b { c2 c3 d }\n"
    "}\n";

// Each test gets its own parse of kTree. The matches hold plain pointers to operations, so root_
// has to outlive them.
class BindingsTest : public testing::Test {
 protected:
  BindingsTest() {
    tavro::IRError error;
    root_ = tavro::parseIR(kTree, "tree.ir", error);
  }

  // Each match as "op:[matched] name=[ops] ...", in the finder's order, separated by "; ".
  std::string matches(const DynMatcher& matcher) {
    std::string shown;
    for (const MatchFinder::BoundMatch& match :
         MatchFinder().collectBoundMatches(root_.get(), matcher)) {
      shown += (shown.empty() ? "" : "; ") + match.rootOp->getName().str() + ":[" +
               joined(match.matchedOps) + "]";
      for (const MatchFinder::NamedOperations& binding : match.bindings)
        shown += " " + *binding.name + "=[" + joined(binding.ops) + "]";
    }
    return shown;
  }

  std::unique_ptr<Operation> root_;
};

TEST_F(BindingsTest, NamesBindWhatTheirMatcherMatchedAtAnyDepth) {
  struct Case {
    const char* what;
    DynMatcher matcher;
    const char* expected;
  };
  // Rows follow the post-order walk, which is why d is listed before b. In the row where a child
  // is rejected, "seen" first binds a and b under root, and d under b; prefix "c" then refuses
  // them and each binding is taken back, so root has no match and b keeps c2 and c3.
  const Case cases[] = {
      {"a top-level name binds the matched operations", as(prefix("c"), "x"),
       "c1:[c1] x=[c1]; c2:[c2] x=[c2]; c3:[c3] x=[c3]"},
      {"two matching children both bind, in order", children(as(prefix("c"), "x")),
       "a:[c1] x=[c1]; b:[c2,c3] x=[c2,c3]"},
      {"a child that bound and was then rejected binds nothing",
       children(allOf({as(anything(), "seen"), prefix("c")})),
       "a:[c1] seen=[c1]; b:[c2,c3] seen=[c2,c3]"},
      {"an operation that bound and was then rejected leaves nothing for the next",
       allOf({as(anything(), "seen"), prefix("c")}),
       "c1:[c1] seen=[c1]; c2:[c2] seen=[c2]; c3:[c3] seen=[c3]"},
      {"only the alternative that matched binds",
       anyOf({as(prefix("z"), "z"), as(allOf({as(anything(), "any"), prefix("d")}), "d"),
              as(prefix("b"), "b")}),
       "d:[d] any=[d] d=[d]; b:[b] b=[b]"},
      {"three levels deep, inner names first",
       as(children(as(children(as(prefix("c"), "leaf")), "grandchild")), "top"),
       "root:[a,c1,b,c2,c3] leaf=[c1,c2,c3] grandchild=[c1,c2,c3] top=[a,c1,b,c2,c3]"},
      {"a name used twice binds each operation once",
       allOf({as(prefix("c"), "x"), as(prefix("c3"), "y"), as(anything(), "x")}),
       "c3:[c3] x=[c3] y=[c3]"},
      {"no name, no bindings", children(prefix("c")), "a:[c1]; b:[c2,c3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(matches(c.matcher), c.expected);
  }
}

TEST_F(BindingsTest, TheFindersMatchesStayThoseOfCollectMatches) {
  const DynMatcher matchers[] = {
      as(children(as(prefix("c"), "x")), "top"),
      allOf({as(anything(), "seen"), prefix("c")}),
      anyOf({children(prefix("c")), prefix("d")}),
  };
  for (const DynMatcher& matcher : matchers) {
    auto plain = MatchFinder().collectMatches(root_.get(), matcher);
    auto bound = MatchFinder().collectBoundMatches(root_.get(), matcher);
    // The loop indexes both lists by the size of the first, so a difference in length has to end
    // the test here.
    ASSERT_EQ(plain.size(), bound.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(plain[i].rootOp, bound[i].rootOp);
      EXPECT_EQ(plain[i].matchedOps, bound[i].matchedOps);
    }
  }
}

TEST(BindingsLimitTest, AMatchListsAtMostTheBoundAndCountsTheRest) {
  auto root = Operation::create("root");
  tavro::Block& body = root->addRegion().addBlock();
  // Five more children than one match may list, so the part that is cut off has a known size.
  const size_t count = MatchFinder::kMaxBindingsPerMatch + 5;
  for (size_t i = 0; i < count; ++i) body.append("c");
  // Bound twice under one name and once under another: repeats are not counted.
  DynMatcher matcher = allOf({children(as(prefix("c"), "x")), children(as(prefix("c"), "x")),
                              as(children(prefix("c")), "y")});
  auto found = MatchFinder().collectBoundMatches(root.get(), matcher);
  ASSERT_EQ(found.size(), 1u);
  // The children bound to "x" already fill the whole allowance, so "y" gets no entry of its own
  // and shows up only in the count.
  ASSERT_EQ(found[0].bindings.size(), 1u);
  // The finder was a temporary and is gone by now, so name must point at a string that does not
  // belong to it.
  EXPECT_EQ(*found[0].bindings[0].name, "x");
  EXPECT_EQ(found[0].bindings[0].ops.size(), MatchFinder::kMaxBindingsPerMatch);
  // With a bound of K there are K + 5 children. "x" lists K and leaves 5, its second use adds
  // nothing, and none of the K + 5 under "y" fit: 5 + count in all.
  EXPECT_EQ(found[0].moreBindings, 5u + count);
}

TEST(BoundNamesTest, ListsEachNameOnceInnerFirstLookingThroughSharedValuesOnce) {
  // Reached twice below, once under the name "s" and once bare.
  DynMatcher shared = allOf({as(prefix("a"), "a"), as(prefix("b"), "b")});
  DynMatcher matcher =
      as(anyOf({children(as(shared, "s")), shared, as(prefix("c"), "a"), prefix("d")}), "top");
  // The first branch yields a, b and then s, since a name follows those inside it. The bare shared
  // matcher and the second "a" add nothing, and "top" comes last as the outermost.
  EXPECT_EQ(boundNames(matcher), (std::vector<std::string>{"a", "b", "s", "top"}));
  EXPECT_EQ(boundNames(prefix("c")), std::vector<std::string>{});
  // A host matcher that lists no inner matchers hides their names.
  DynMatcher hidden(new ScriptedMatcher("opaque", true, nullptr));
  EXPECT_EQ(boundNames(hidden), std::vector<std::string>{});
}

}  // namespace
