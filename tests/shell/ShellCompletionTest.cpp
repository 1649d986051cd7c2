#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HostMatchers.h"
#include "LineEditor.h"
#include "Shell.h"
#include "query/matcher/Registry.h"
#include "tavro/query/QuerySession.h"

namespace tavro::query::shell {
namespace {

using matcher::MatcherCompletion;

class ShellCompletionTest : public ::testing::Test {
 protected:
  ShellCompletionTest() : shell_(out_, errors_) {}

  // The completions at the end of `line`, as "insert|display" items.
  std::vector<std::string> complete(const std::string& line) {
    std::vector<std::string> shown;
    for (const MatcherCompletion& c : shell_.complete(line, line.size()))
      shown.push_back(c.insertText + "|" + c.displayText);
    std::sort(shown.begin(), shown.end());
    return shown;
  }

  std::string outText_, errorText_;
  pelko::raw_string_ostream out_{outText_}, errors_{errorText_};
  QueryShell shell_;
};

TEST_F(ShellCompletionTest, CompletesCommandsThenExpressions) {
  using List = std::vector<std::string>;
  EXPECT_EQ(complete(""), (List{"exit |exit", "files |files", "help |help", "let |let",
                                "load |load", "m |m", "match |match", "quit |quit",
                                "reload |reload", "set |set", "source |source", "unload |unload"}));
  EXPECT_EQ(complete("  ma"), (List{"tch |match"}));
  EXPECT_EQ(complete("match hasD"), (List{"escendant(|Matcher: hasDescendant(Matcher)"}));
  EXPECT_EQ(complete("m hasN"), (List{"ame(\"|Matcher: hasName(String)",
                                      "ameMatching(\"|Matcher: hasNameMatching(String)",
                                      "oUses()|Matcher: hasNoUses()"}));
  EXPECT_EQ(complete("match allOf(isLe"), (List{"af()|Matcher: isLeaf()"}));
  EXPECT_EQ(complete("let v regionC"), (List{"ount(|Matcher: regionCount(Signed)"}));
  // Every matcher fits an empty expression.
  EXPECT_EQ(complete("match   ").size(), host::hostMatcherDocs().size());
  // help takes a matcher's name; the name of a let and unknown commands complete to nothing.
  EXPECT_EQ(complete("help hasD"), (List{"escendant|hasDescendant(Matcher)"}));
  EXPECT_EQ(complete("help e"), (List{"xit|exit", "xtract|extract"}));
  EXPECT_EQ(complete("help ti"), (List{"ming|timing"}));
  // set takes a setting, then one of its values.
  EXPECT_EQ(complete("set "), (List{"max-matches |max-matches", "output |output",
                                    "threads |threads", "timing |timing"}));
  EXPECT_EQ(complete("set output t"), (List{"ree|tree"}));
  EXPECT_EQ(complete("set timing o"), (List{"ff|off", "n|on"}));
  EXPECT_EQ(complete("set max-matches 1"), List{});
  EXPECT_EQ(complete("let v"), List{});
  EXPECT_EQ(complete("frob h"), List{});

  // A named value is offered once it exists.
  ASSERT_EQ(shell_.run("let leafy isLeaf()"), QueryShell::Status::Done);
  ASSERT_EQ(shell_.run("let label \"x\""), QueryShell::Status::Done);
  EXPECT_EQ(complete("m hasChild(le"), (List{"afy|Matcher leafy"}));
  EXPECT_EQ(complete("m hasName(la"), (List{"bel|String label"}));
  // Only what the open call accepts.
  EXPECT_EQ(complete("m hasName("), (List{"label|String label"}));
  EXPECT_EQ(complete("m regionCount("), List{});
  EXPECT_EQ(complete("m hasChild(l"), (List{"eafy|Matcher leafy"}));
  EXPECT_EQ(errorText_, "");
}

TEST(PlanCompletionTest, InsertsWhatAllCandidatesShareAndListsThemWhenSeveral) {
  auto plan = [](std::vector<MatcherCompletion> candidates) {
    CompletionPlan p = planCompletion(candidates);
    std::string shown;
    for (const std::string& s : p.shown) shown += "[" + s + "]";
    return p.insert + "/" + shown;
  };
  EXPECT_EQ(plan({}), "/");
  EXPECT_EQ(plan({{"ame(\"", "Matcher: hasName(String)"}}), "ame(\"/");
  // Listed in the order of their insert texts, whatever order they came in.
  EXPECT_EQ(plan({{"Child(", "C"}, {"Attr(\"", "A"}, {"Ancestor(", "N"}}), "/[N][A][C]");
  EXPECT_EQ(plan({{"ttr(\"", "A"}, {"ncestor(", "N"}, {"ttrIs(", "I"}}), "/[N][A][I]");
  EXPECT_EQ(plan({{"scendant(", "D"}, {"sc(", "S"}}), "sc/[S][D]");
  // A typed name that is already whole completes to nothing more.
  EXPECT_EQ(plan({{"", "Matcher leafy"}}), "/");
}

}  // namespace
}  // namespace tavro::query::shell
