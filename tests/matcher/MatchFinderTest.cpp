#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestMatchers.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/MatchFinder.h"
#include "tavro/Location.h"
#include "tavro/query/QuerySession.h"

namespace {

using namespace testmatchers;
using tavro::query::matcher::MatchFinder;

std::string names(const std::vector<Operation*>& ops) {
  std::string out;
  for (Operation* op : ops) out += op->getName().str() + " ";
  return out;
}

// root { x { y } z }, every operation in one block of one region.
class MatchFinderTest : public testing::Test {
 protected:
  MatchFinderTest() {
    tavro::Block& body = root->addRegion().addBlock();
    x = body.append("x");
    y = x->addRegion().addBlock().append("y");
    z = body.append("z");
  }

  std::unique_ptr<Operation> root = Operation::create("root");
  Operation* x;
  Operation* y;
  Operation* z;
  MatchFinder finder;
};

TEST_F(MatchFinderTest, RecordsEveryMatchInPostOrderWithTheRootLast) {
  DynMatcher everything(new PredicateMatcher([](Operation*) { return true; }));
  auto results = finder.collectMatches(root.get(), everything);
  ASSERT_EQ(results.size(), 4u);
  std::vector<Operation*> order;
  for (const auto& result : results) {
    order.push_back(result.rootOp);
    EXPECT_EQ(result.matchedOps, std::vector<Operation*>{result.rootOp});
  }
  EXPECT_EQ(names(order), "y x z root ");

  auto lone = Operation::create("lone");
  EXPECT_EQ(finder.collectMatches(lone.get(), named("nope")).size(), 0u);
  EXPECT_EQ(finder.collectMatches(lone.get(), named("lone")).size(), 1u);
}

// A leaf whose set-less match succeeds only at `direct`, and whose two-argument match inserts
// a script of operations and answers `bindAnswer`; it counts two-argument calls.
class BindingMatcher : public MatcherBase {
 public:
  BindingMatcher(Operation* direct, Operation* binder, std::vector<Operation*> inserts,
                 bool bindAnswer, std::vector<size_t>* setSizesSeen)
      : direct_(direct),
        binder_(binder),
        inserts_(std::move(inserts)),
        bindAnswer_(bindAnswer),
        setSizesSeen_(setSizesSeen) {}
  bool match(Operation* op) override { return op == direct_; }
  bool match(Operation* op, SetVector& set) override {
    setSizesSeen_->push_back(set.size());
    if (op == direct_) ADD_FAILURE() << "asked to bind where the plain match succeeded";
    for (Operation* insert : inserts_) set.insert(insert);
    return op == binder_ && bindAnswer_;
  }

 private:
  Operation* direct_;
  Operation* binder_;
  std::vector<Operation*> inserts_;
  bool bindAnswer_;
  std::vector<size_t>* setSizesSeen_;
};

TEST_F(MatchFinderTest, BindsThroughTheTwoArgumentMatchOnlyWhenThePlainOneFails) {
  std::vector<size_t> setSizes;
  // Every two-argument call inserts y, z, y; only at x does it answer true.
  DynMatcher matcher(new BindingMatcher(z, x, {y, z, y}, true, &setSizes));
  auto results = finder.collectMatches(root.get(), matcher);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].rootOp, x);
  EXPECT_EQ(names(results[0].matchedOps), "y z ");
  EXPECT_EQ(results[1].rootOp, z);
  EXPECT_EQ(names(results[1].matchedOps), "z ");
  // Asked at y, x and root (not z), each time with an empty set, although every call inserted.
  EXPECT_EQ(setSizes, (std::vector<size_t>{0, 0, 0}));
}

TEST_F(MatchFinderTest, FlattensInResultOrderKeepingRepeats) {
  std::vector<MatchFinder::MatchResult> none;
  EXPECT_TRUE(finder.flattenMatchedOps(none).empty());
  std::vector<MatchFinder::MatchResult> results{{x, {x}}, {y, {z, x}}};
  EXPECT_EQ(finder.flattenMatchedOps(results), (std::vector<Operation*>{x, z, x}));
}

TEST(MatchFinderPrint, PrintsANoteAtTheFirstFileLineColumnLocation) {
  tavro::query::QuerySession session;
  session.loadBuffer("module {\n  arith.add\n}\n", "in.ir");
  auto op = Operation::create(
      "arith.add",
      tavro::FusedLoc::get({tavro::NameLoc::get("v"), tavro::FileLineColLoc::get("in.ir", 2, 3),
                            tavro::FileLineColLoc::get("in.ir", 1, 1)}));
  auto unlocated = Operation::create("x", tavro::NameLoc::get("only a name"));
  MatchFinder finder;

  struct Case {
    Operation* op;
    const char* binding;  // null for the three-argument form
    const char* expected;
  };
  const Case cases[] = {
      {op.get(), nullptr, "in.ir:2:3: \n  arith.add\n  ^\n"},
      {op.get(), "x", "in.ir:2:3: note: \"x\" binds here\n  arith.add\n  ^\n"},
      {op.get(), "", "in.ir:2:3: note: \"\" binds here\n  arith.add\n  ^\n"},
      {unlocated.get(), nullptr, ""},
      {unlocated.get(), "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binding ? c.binding : "(no binding)");
    std::string out;
    pelko::raw_string_ostream os(out);
    if (c.binding)
      finder.printMatch(os, session, c.op, c.binding);
    else
      finder.printMatch(os, session, c.op);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(MatchFinderPrint, APositionOutsideTheBufferPrintsOnlyTheMessage) {
  tavro::query::QuerySession session;
  session.loadBuffer("one line\n", "in.ir");
  auto op = Operation::create("x", tavro::FileLineColLoc::get("in.ir", 40, 2));
  std::string out;
  pelko::raw_string_ostream os(out);
  MatchFinder().printMatch(os, session, op.get(), "v");
  EXPECT_EQ(out, "note: \"v\" binds here\n");
}

}  // namespace
