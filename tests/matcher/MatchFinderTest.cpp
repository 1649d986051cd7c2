/*
 * Checks how MatchFinder walks a tree, which form of match it calls on each operation, what it
 * records, and how it prints a match. For an operation the finder first tries the plain match;
 * only if that fails, and the matcher may bind something, does it try the form that fills a set.
 * The matchers defined here log those calls, so the tests can compare the exact sequence of
 * questions and not just the results. Most expectations depend on the fixture's small tree and its
 * post-order walk: y, x, z, root.
 */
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

// Puts a space after every name, the last one included, so expected strings end in a space: {y, z}
// gives "y z ".
std::string names(const std::vector<Operation*>& ops) {
  std::string out;
  for (Operation* op : ops) out += op->getName().str() + " ";
  return out;
}

// root { x { y } z }, every operation in one block of one region.
class MatchFinderTest : public testing::Test {
 protected:
  // root is already set when this body runs, because its member initializer comes first. x is
  // appended before z, and the expected orders below depend on that.
  MatchFinderTest() {
    tavro::Block& body = root->addRegion().addBlock();
    x = body.append("x");
    y = x->addRegion().addBlock().append("y");
    z = body.append("z");
  }

  // Holds the whole tree; x, y and z are plain pointers into it and are of use only while root
  // lives.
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
    // When the plain match succeeds, the operation itself is the only one recorded as matched.
    EXPECT_EQ(result.matchedOps, std::vector<Operation*>{result.rootOp});
  }
  EXPECT_EQ(names(order), "y x z root ");

  // An operation without regions is still tested itself, so the walk covers the root even when
  // there is nothing below it.
  auto lone = Operation::create("lone");
  EXPECT_EQ(finder.collectMatches(lone.get(), named("nope")).size(), 0u);
  EXPECT_EQ(finder.collectMatches(lone.get(), named("lone")).size(), 1u);
}

// A leaf whose set-less match succeeds only at `direct`, and whose two-argument match inserts
// a script of operations and answers `bindAnswer`; it counts two-argument calls.
class BindingMatcher : public MatcherBase {
 public:
  // No binding is passed to MatcherBase, and with that default the finder does call the
  // two-argument form, as the sizes recorded in the test below show.
  BindingMatcher(Operation* direct, Operation* binder, std::vector<Operation*> inserts,
                 bool bindAnswer, std::vector<size_t>* setSizesSeen)
      : direct_(direct),
        binder_(binder),
        inserts_(std::move(inserts)),
        bindAnswer_(bindAnswer),
        setSizesSeen_(setSizesSeen) {}
  bool match(Operation* op) override { return op == direct_; }
  bool match(Operation* op, SetVector& set) override {
    // The size is taken before anything is inserted, so operations left over from an earlier call
    // would show up as a number other than 0.
    setSizesSeen_->push_back(set.size());
    if (op == direct_) ADD_FAILURE() << "asked to bind where the plain match succeeded";
    // The inserts happen even when the answer is false. A rejected operation thus leaves a filled
    // set behind, which must not leak into the next match.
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
  // At y the plain match fails and the second form answers false, so its inserts are dropped. At x
  // it answers true and the set becomes the result. At z the plain match succeeds and no set is
  // requested. At root both forms fail.
  std::vector<size_t> setSizes;
  // Every two-argument call inserts y, z, y; only at x does it answer true.
  DynMatcher matcher(new BindingMatcher(z, x, {y, z, y}, true, &setSizes));
  auto results = finder.collectMatches(root.get(), matcher);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].rootOp, x);
  // The second insert of y changes nothing and the order of first insertion is kept. x is the
  // rootOp of this result but is not added to its matchedOps, since the matcher did not insert it.
  EXPECT_EQ(names(results[0].matchedOps), "y z ");
  EXPECT_EQ(results[1].rootOp, z);
  EXPECT_EQ(names(results[1].matchedOps), "z ");
  // Asked at y, x and root (not z), each time with an empty set, although every call inserted.
  EXPECT_EQ(setSizes, (std::vector<size_t>{0, 0, 0}));
  // Counting counts x, found through the two-argument match, and asks as collecting did.
  setSizes.clear();
  EXPECT_EQ(finder.countMatches(root.get(), matcher), 2u);
  EXPECT_EQ(setSizes, (std::vector<size_t>{0, 0, 0}));
}

// A leaf that matches operations of one name, answers both forms alike, declares it or not,
// and logs each call as "<label>:<op>" or "<label>+set:<op>".
class RecordingLeaf : public MatcherBase {
 public:
  RecordingLeaf(Binding binding, std::string label, std::string name, std::string* log)
      : MatcherBase(binding), label_(std::move(label)), name_(std::move(name)), log_(log) {}
  bool match(Operation* op) override { return record(op, ""); }
  bool match(Operation* op, SetVector&) override { return record(op, "+set"); }

 private:
  // Logs before comparing, so questions answered with false appear in the log as well.
  bool record(Operation* op, const char* form) {
    *log_ += label_ + form + ":" + op->getName().str() + " ";
    return op->getName() == pelko::StringRef(name_);
  }
  std::string label_, name_;
  std::string* log_;
};

TEST_F(MatchFinderTest, AsksTheTwoArgumentMatchOnlyWhereSomethingMayBind) {
  using Binding = MatcherBase::Binding;
  using Op = DynMatcher::VariadicOperator;
  // All leaves of all cases write to this one log, which is why it is cleared before each run.
  std::string log;
  auto leaf = [&](Binding binding, const char* label, const char* name) {
    return DynMatcher(new RecordingLeaf(binding, label, name, &log));
  };
  // Binding::None declares that the leaf never binds, which spares it the second question after a
  // failed plain match.
  auto declaring = [&](const char* label, const char* name) {
    return leaf(Binding::None, label, name);
  };
  auto plain = [&](const char* label, const char* name) {
    return leaf(Binding::MayBind, label, name);
  };
  // An extract name makes even a declaring leaf count as one that may bind.
  auto extracted = [](DynMatcher matcher) {
    matcher.setFunctionName("v");
    return matcher;
  };

  struct Case {
    const char* name;
    DynMatcher matcher;
    const char* calls;
    const char* matched;
  };
  // Read each log operation by operation. In the mixed any-of, y fails a and b, so the whole
  // combination is asked again with a set, the declaring leaf included. At x the leaf a succeeds,
  // so b is not asked and no second round follows. In the all-of cases a failing first leaf ends
  // the round, which is why b is missing from the log at y. An all-of over nothing holds for every
  // operation without asking any leaf.
  const Case cases[] = {
      {"declaring leaf", declaring("a", "x"), "a:y a:x a:z a:root ", "x "},
      {"plain leaf", plain("a", "x"), "a:y a+set:y a:x a:z a+set:z a:root a+set:root ", "x "},
      {"declaring leaf with an extract name", extracted(declaring("a", "x")),
       "a:y a+set:y a:x a:z a+set:z a:root a+set:root ", "x "},
      {"any-of over declaring leaves",
       DynMatcher::makeVariadic(Op::AnyOf, {declaring("a", "x"), declaring("b", "z")}),
       "a:y b:y a:x a:z b:z a:root b:root ", "x z "},
      {"all-of over declaring leaves, one named",
       DynMatcher::makeVariadic(Op::AllOf, {declaring("a", "x"), extracted(declaring("b", "x"))}),
       "a:y a+set:y a:x b:x a:z a+set:z a:root a+set:root ", "x "},
      {"any-of mixing a declaring and a plain leaf",
       DynMatcher::makeVariadic(Op::AnyOf, {declaring("a", "x"), plain("b", "z")}),
       "a:y b:y a+set:y b+set:y a:x a:z b:z a:root b:root a+set:root b+set:root ", "x z "},
      {"declaring any-of inside a plain all-of",
       DynMatcher::makeVariadic(
           Op::AllOf,
           {plain("a", "z"), DynMatcher::makeVariadic(Op::AnyOf, {declaring("b", "z")})}),
       "a:y a+set:y a:x a+set:x a:z b:z a:root a+set:root ", "z "},
      {"all-of over nothing", DynMatcher::makeVariadic(Op::AllOf, {}), "", "y x z root "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    std::vector<Operation*> matched;
    for (const auto& result : finder.collectMatches(root.get(), c.matcher)) {
      EXPECT_EQ(result.matchedOps, std::vector<Operation*>{result.rootOp});
      matched.push_back(result.rootOp);
    }
    EXPECT_EQ(log, c.calls);
    EXPECT_EQ(names(matched), c.matched);
    // Counting asks exactly what collecting asked.
    log.clear();
    EXPECT_EQ(finder.countMatches(root.get(), c.matcher), matched.size());
    EXPECT_EQ(log, c.calls);
  }
}

TEST_F(MatchFinderTest, ComparesTheNameOfAMatcherThatMatchesByItsNameItself) {
  // Gives the tree a second y below z, so the walk becomes y, x, y, z, root.
  Operation* secondY = z->addRegion().addBlock().append("y");
  std::vector<std::string> log;
  DynMatcher byName(new NameLeaf("y", &log));
  // Generic because it has to accept the results of both collectMatches and collectBoundMatches;
  // all it needs is a rootOp in each element.
  auto roots = [](const auto& results) {
    std::vector<Operation*> ops;
    for (const auto& result : results) ops.push_back(result.rootOp);
    return ops;
  };
  const std::vector<Operation*> bothYs{y, secondY};
  EXPECT_EQ(roots(finder.collectMatches(root.get(), byName)), bothYs);
  EXPECT_EQ(roots(finder.collectBoundMatches(root.get(), byName)), bothYs);
  DynMatcher either = DynMatcher::makeVariadic(DynMatcher::VariadicOperator::AnyOf,
                                               {DynMatcher(new NameLeaf("z", &log)), byName});
  // The results follow the walk and not the order of the alternatives: z is named first but comes
  // last, after its own child.
  EXPECT_EQ(roots(finder.collectMatches(root.get(), either)),
            (std::vector<Operation*>{y, secondY, z}));
  // Both leaves share this log. It is still empty after three searches, so the names were compared
  // without calling either leaf.
  EXPECT_TRUE(log.empty());
  // With an extract name it may bind, so it is asked.
  byName.setFunctionName("n");
  EXPECT_EQ(roots(finder.collectMatches(root.get(), byName)), bothYs);
  EXPECT_FALSE(log.empty());
}

TEST_F(MatchFinderTest, FlattensInResultOrderKeepingRepeats) {
  std::vector<MatchFinder::MatchResult> none;
  EXPECT_TRUE(finder.flattenMatchedOps(none).empty());
  // Only matchedOps are joined. The rootOp y of the second result does not appear, and x appears
  // twice because both results list it.
  std::vector<MatchFinder::MatchResult> results{{x, {x}}, {y, {z, x}}};
  EXPECT_EQ(finder.flattenMatchedOps(results), (std::vector<Operation*>{x, z, x}));
}

TEST(MatchFinderPrint, PrintsANoteAtTheFirstFileLineColumnLocation) {
  tavro::query::QuerySession session;
  session.loadBuffer("module {\n  arith.add\n}\n", "in.ir");
  // The name location is skipped and 2:3 is chosen because it comes first among the file
  // positions, although 1:1 lies earlier in the file.
  auto op = Operation::create(
      "arith.add",
      tavro::FusedLoc::get({tavro::NameLoc::get("v"), tavro::FileLineColLoc::get("in.ir", 2, 3),
                            tavro::FileLineColLoc::get("in.ir", 1, 1)}));
  // Has no file position at all, and for such an operation printMatch writes nothing, with or
  // without a binding.
  auto unlocated = Operation::create("x", tavro::NameLoc::get("only a name"));
  MatchFinder finder;

  struct Case {
    Operation* op;
    // An empty string is not the same as null: it still prints a note, with nothing between the
    // quotes.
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
