/*
 * Checks how `makeVariadic` combines matchers and how `DynMatcher` handles share, move and name
 * their implementations. The scripted leaves give a fixed answer and write their label to a log,
 * with "+set" added when they are matched with a set, so the log shows which leaves were asked, in
 * which order and in which way. Combinators pass one set on to their inner matchers and never take
 * back what was inserted. The handle tests count destroyed implementations instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestMatchers.h"
#include "query/matcher/MatchersInternal.h"

namespace {

using namespace testmatchers;
using Op = DynMatcher::VariadicOperator;

class CombinatorTest : public testing::Test {
 protected:
  // The leaf keeps the address of `log`, so tests clear the log rather than replace it, and leaves
  // must not outlive the fixture. The new matcher belongs to the handle and is destroyed with the
  // last handle that shares it.
  DynMatcher leaf(std::string label, bool answer, std::vector<Operation*> inserts = {}) {
    return DynMatcher(new ScriptedMatcher(std::move(label), answer, &log, std::move(inserts)));
  }
  // Copies the set in its iteration order, so that comparisons check the order of insertion as
  // well as the members.
  std::vector<Operation*> setContents() const { return {set.begin(), set.end()}; }

  std::unique_ptr<Operation> op = Operation::create("op");
  std::unique_ptr<Operation> a = Operation::create("a");
  std::unique_ptr<Operation> b = Operation::create("b");
  std::vector<std::string> log;
  SetVector set;
};

TEST_F(CombinatorTest, StopAtTheFirstDecidingInnerMatcher) {
  struct Case {
    Op op;
    std::vector<bool> answers;
    bool result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {Op::AllOf, {}, true, {}},
      {Op::AnyOf, {}, false, {}},
      {Op::AllOf, {true, false, true}, false, {"m0", "m1"}},
      {Op::AllOf, {true, true}, true, {"m0", "m1"}},
      {Op::AnyOf, {false, true, false}, true, {"m0", "m1"}},
      {Op::AnyOf, {false, false}, false, {"m0", "m1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.op == Op::AllOf ? "allOf" : "anyOf") << " of " << c.answers.size());
    std::vector<DynMatcher> inner;
    // Labels follow the position, so the log shows where matching stopped: for allOf of true,
    // false, true it ends at m1, and m2 is never asked.
    for (size_t i = 0; i < c.answers.size(); ++i)
      inner.push_back(leaf("m" + std::to_string(i), c.answers[i]));
    DynMatcher combined = DynMatcher::makeVariadic(c.op, inner);

    log.clear();
    EXPECT_EQ(combined.match(op.get()), c.result);
    EXPECT_EQ(log, c.calls);

    // The same combination is matched again with a set, since the two forms of match must stop at
    // the same leaf. These leaves insert nothing, so the set has to stay empty.
    log.clear();
    EXPECT_EQ(combined.match(op.get(), set), c.result);
    std::vector<std::string> withSet;
    for (const std::string& call : c.calls) withSet.push_back(call + "+set");
    EXPECT_EQ(log, withSet);
    EXPECT_TRUE(set.empty());
  }
}

TEST_F(CombinatorTest, ShareOneSetThatKeepsWhatFailedAlternativesInserted) {
  // anyOf(allOf(insert a, fail), insert b and match): a stays beside b.
  DynMatcher failing =
      DynMatcher::makeVariadic(Op::AllOf, {leaf("x", true, {a.get()}), leaf("y", false)});
  // The leaf inserts b and then a, but a is already there from the failed alternative. It keeps
  // its first place, which gives the order a, b.
  DynMatcher matching = leaf("z", true, {b.get(), a.get()});
  DynMatcher any = DynMatcher::makeVariadic(Op::AnyOf, {failing, matching, leaf("never", true)});
  EXPECT_TRUE(any.match(op.get(), set));
  EXPECT_EQ(setContents(), (std::vector<Operation*>{a.get(), b.get()}));
  EXPECT_EQ(log, (std::vector<std::string>{"x+set", "y+set", "z+set"}));
}

// The set holds a beforehand, and the leaf would insert b if the set reached it. The unchanged
// contents and the log entry without "+set" show that it did not.
TEST_F(CombinatorTest, TheSetLessMatchTouchesNoSet) {
  set.insert(a.get());
  DynMatcher all = DynMatcher::makeVariadic(Op::AllOf, {leaf("x", true, {b.get()})});
  EXPECT_TRUE(all.match(op.get()));
  EXPECT_EQ(setContents(), std::vector<Operation*>{a.get()});
  EXPECT_EQ(log, std::vector<std::string>{"x"});
}

TEST_F(CombinatorTest, CompareTheNamesOfNameMatchersInPlaceAmongTheOthers) {
  // Name leaves get the same log as the scripted ones, yet no row expects an entry from them: the
  // combinator is to compare their names with the operation itself instead of calling them.
  auto name = [&](const char* text) { return DynMatcher(new NameLeaf(text, &log)); };
  struct Case {
    const char* what;
    DynMatcher combined;
    Operation* at;
    bool result;
    std::vector<std::string> calls;
  };
  // The order among the other leaves still counts. In the first row, matched at b, m0 is asked and
  // fails, the name a differs, the name b fits, and m1 is never asked. At op neither name fits, so
  // matching goes on to m1.
  const Case cases[] = {
      {"a later name of a run",
       DynMatcher::makeVariadic(Op::AnyOf,
                                {leaf("m0", false), name("a"), name("b"), leaf("m1", true)}),
       b.get(),
       true,
       {"m0"}},
      {"no name of the run",
       DynMatcher::makeVariadic(Op::AnyOf,
                                {leaf("m0", false), name("a"), name("b"), leaf("m1", true)}),
       op.get(),
       true,
       {"m0", "m1"}},
      {"names only",
       DynMatcher::makeVariadic(Op::AnyOf, {name("b"), name("a")}),
       a.get(),
       true,
       {}},
      {"the same name twice",
       DynMatcher::makeVariadic(Op::AllOf, {name("a"), leaf("m0", true), name("a")}),
       a.get(),
       true,
       {"m0"}},
      {"a first name that fails",
       DynMatcher::makeVariadic(Op::AllOf, {name("a"), leaf("m0", true)}),
       b.get(),
       false,
       {}},
      {"two names in one run",
       DynMatcher::makeVariadic(Op::AllOf, {name("a"), name("b")}),
       a.get(),
       false,
       {}},
      {"a name after a failure",
       DynMatcher::makeVariadic(Op::AllOf, {leaf("m0", false), name("op")}),
       op.get(),
       false,
       {"m0"}},
      {"an any-of of names inside an any-of",
       DynMatcher::makeVariadic(
           Op::AnyOf,
           {leaf("m0", false), DynMatcher::makeVariadic(Op::AnyOf, {name("a"), name("b")})}),
       b.get(),
       true,
       {"m0"}},
      {"an any-of of names inside an all-of",
       DynMatcher::makeVariadic(
           Op::AllOf,
           {DynMatcher::makeVariadic(Op::AnyOf, {name("a"), name("b")}), leaf("m0", true)}),
       b.get(),
       true,
       {"m0"}},
      {"an all-of of one name inside an all-of",
       DynMatcher::makeVariadic(Op::AllOf,
                                {DynMatcher::makeVariadic(Op::AllOf, {name("a")}), name("b")}),
       a.get(),
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    EXPECT_EQ(c.combined.match(c.at), c.result);
    EXPECT_EQ(log, c.calls);
    log.clear();
    EXPECT_EQ(c.combined.match(c.at, set), c.result);
    std::vector<std::string> withSet;
    for (const std::string& call : c.calls) withSet.push_back(call + "+set");
    EXPECT_EQ(log, withSet);
  }
  // A combinator lists the names it matches by where they say it all.
  auto listed = [](const DynMatcher& matcher) {
    // The names are copied into strings so that whole lists can be compared.
    std::vector<std::string> names;
    for (pelko::StringRef text : matcher.getImplementation()->matchedNames())
      names.push_back(text.str());
    return names;
  };
  using Names = std::vector<std::string>;
  // Nested any-ofs are flattened in order and duplicates stay. The list is empty when names alone
  // do not describe the matcher, as for an any-of with another leaf or an all-of of two names,
  // even equal ones. An empty list therefore does not mean that nothing matches.
  EXPECT_EQ(
      listed(DynMatcher::makeVariadic(
          Op::AnyOf, {name("a"), DynMatcher::makeVariadic(Op::AnyOf, {name("b"), name("a")})})),
      (Names{"a", "b", "a"}));
  EXPECT_EQ(listed(DynMatcher::makeVariadic(Op::AllOf, {name("a")})), Names{"a"});
  EXPECT_EQ(listed(DynMatcher::makeVariadic(Op::AllOf, {name("a"), name("a")})), Names{});
  EXPECT_EQ(listed(DynMatcher::makeVariadic(Op::AnyOf, {name("a"), leaf("m0", true)})), Names{});
  EXPECT_EQ(listed(DynMatcher::makeVariadic(Op::AnyOf, {})), Names{});
  // This relies on the last row of the table expecting no calls, since the log is not cleared
  // after the loop. It shows that listing names asks no leaf.
  EXPECT_TRUE(log.empty());
  // What an alternative before a matching name inserted stays.
  DynMatcher any = DynMatcher::makeVariadic(Op::AnyOf, {leaf("x", false, {a.get()}), name("b")});
  EXPECT_TRUE(any.match(b.get(), set));
  EXPECT_EQ(setContents(), std::vector<Operation*>{a.get()});
}

// Three implementations share one counter. Assigning over "other" destroys it, giving 1, and
// moving over "third" gives 2. "m" survives until the outer scope ends, which makes 3. The
// combinator is not counted, as it has no counter.
TEST(DynMatcher, CopiesShareOneImplementationDestroyedOnce) {
  int destroyed = 0;
  auto op = Operation::create("op");
  {
    DynMatcher first(new ScriptedMatcher("m", true, nullptr, {}, &destroyed));
    {
      DynMatcher copy = first;
      DynMatcher assigned(new ScriptedMatcher("other", false, nullptr, {}, &destroyed));
      assigned = copy;
      EXPECT_EQ(destroyed, 1) << "the overwritten implementation had no other handle";
      EXPECT_EQ(assigned.getImplementation(), first.getImplementation());
      DynMatcher& alias = assigned;
      assigned = alias;  // self-assignment keeps the share
      DynMatcher moved = std::move(copy);
      EXPECT_EQ(copy.getImplementation(), nullptr);
      EXPECT_TRUE(moved.match(op.get()));
      // Move-assigning over a handle releases its implementation; a moved-from handle may be
      // assigned to again.
      DynMatcher third(new ScriptedMatcher("third", false, nullptr, {}, &destroyed));
      third = std::move(moved);
      EXPECT_EQ(destroyed, 2);
      copy = std::move(third);
      EXPECT_EQ(copy.getImplementation(), first.getImplementation());
    }
    EXPECT_EQ(destroyed, 2);
    // Inner handles keep an implementation alive after the outer handle is gone.
    DynMatcher all = DynMatcher::makeVariadic(Op::AllOf, {first});
    // `first` now holds the combinator, and "m" is kept only by the inner handle, so the count
    // must stay at 2.
    first = all;
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(first.match(op.get()));
  }
  EXPECT_EQ(destroyed, 3);
}

// The name belongs to the handle and not to the shared implementation: `before` stays unnamed
// although it shares the implementation with `matcher`. A move takes the name along and leaves the
// source without one.
TEST(DynMatcher, TheFunctionNameTravelsWithCopiesMadeAfterItIsSet) {
  DynMatcher matcher(new ScriptedMatcher("m", true, nullptr));
  DynMatcher before = matcher;
  matcher.setFunctionName("x");
  DynMatcher after = matcher;
  EXPECT_EQ(before.getFunctionName(), "");
  EXPECT_EQ(after.getFunctionName(), "x");
  matcher.setFunctionName("y");
  EXPECT_EQ(matcher.getFunctionName(), "y");
  matcher.setFunctionName(pelko::StringRef());
  EXPECT_EQ(matcher.getFunctionName(), "");
  DynMatcher moved = std::move(after);
  EXPECT_EQ(moved.getFunctionName(), "x");
  EXPECT_EQ(after.getFunctionName(), "");
  // A combinator starts unnamed, while its inner matchers keep their names.
  EXPECT_EQ(DynMatcher::makeVariadic(Op::AnyOf, {moved}).getFunctionName(), "");
  EXPECT_EQ(moved.getFunctionName(), "x");
}

// Asserts in debug builds; answers false, without touching a set, in release builds.
TEST(DynMatcherDeathTest, AMovedFromHandleIsNeverMatched) {
  auto op = Operation::create("op");
  DynMatcher matcher(new ScriptedMatcher("m", true, nullptr));
  DynMatcher taken = std::move(matcher);
  SetVector set;
#ifdef NDEBUG
  EXPECT_FALSE(matcher.match(op.get()));
  EXPECT_FALSE(matcher.match(op.get(), set));
  EXPECT_TRUE(set.empty());
#else
  // EXPECT_DEATH runs its statement in a child process, so both forms of match can be checked one
  // after the other. The text must occur in the error output of the assertion.
  EXPECT_DEATH(matcher.match(op.get()), "moved-from");
  EXPECT_DEATH(matcher.match(op.get(), set), "moved-from");
#endif
}

}  // namespace
