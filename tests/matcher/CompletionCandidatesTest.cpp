/*
 * Checks the two completion queries of RegistryManager: which matcher candidates a registry
 * offers, and which argument kinds the open calls around a point accept. The descriptors are fakes
 * built from a Signature that write each call into a log owned by the test, so the tables can
 * compare both the produced text and the exact sequence of calls. The log is borrowed through a
 * raw pointer and has to stay alive while descriptors are being asked. Further tests cover a
 * registry of mixed arities and several threads reading one registry, where the descriptors get no
 * log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "query/matcher/Registry.h"
#include "query/matcher/RegistryManager.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::matcher {
// Readable kinds in failure messages; internal, so that no other test file can clash with it.
static void PrintTo(ArgKind kind, std::ostream* os) { *os << argKindName(kind); }
}  // namespace tavro::query::matcher

namespace {

using namespace tavro::query::matcher;
using internal::MatcherDescriptor;

constexpr ArgKind B = ArgKind::Boolean;
constexpr ArgKind M = ArgKind::Matcher;
constexpr ArgKind Sg = ArgKind::Signed;
constexpr ArgKind S = ArgKind::String;

// What a descriptor accepts: the kinds of each position; a variadic one repeats its last list
// for every later position, and a fixed one takes as many arguments as it has lists.
struct Signature {
  bool variadic;
  // An inner list may be empty: the position then exists but names no kind, and shows as a gap, as
  // in "gamma(Boolean, )".
  std::vector<std::vector<ArgKind>> positions;
};

// Logs every call it gets, with its position and the length of the list it is handed, unless
// it has no log.
class RecordingDescriptor : public MatcherDescriptor {
 public:
  // log is borrowed, not owned, and may be null, which turns recording off.
  explicit RecordingDescriptor(Signature signature, std::vector<std::string>* log = nullptr)
      : signature_(std::move(signature)), log_(log) {}

  VariantMatcher buildMatcher(internal::SourceRange, pelko::ArrayRef<ParserValue>,
                              internal::Diagnostics*) const override {
    // Completion has no reason to build a matcher. Recording the call makes one appear as an extra
    // entry wherever a test compares the whole log.
    record("buildMatcher");
    return VariantMatcher();
  }
  bool hasVariadicArgs() const override {
    record("hasVariadicArgs");
    return signature_.variadic;
  }
  unsigned getArgCount() const override {
    record("getArgCount");
    // For a variadic signature this still counts the lists, though the expected logs show that the
    // count is not asked for then.
    return static_cast<unsigned>(signature_.positions.size());
  }
  void appendArgKinds(unsigned position, std::vector<ArgKind>& kinds) const override {
    // The size is taken before anything is appended, so "onto 0" means the caller handed over an
    // empty list and "onto 1" means it reused one that already held a kind.
    record("appendArgKinds(" + std::to_string(position) + ") onto " + std::to_string(kinds.size()));
    const auto& positions = signature_.positions;
    // back() on an empty vector is undefined, so a signature without positions has to leave here.
    if (positions.empty()) return;
    // A position past the end falls back to the last list: with {{B}, {S}}, position 9 yields
    // String. That holds for fixed signatures too, so it is up to the caller to compare the
    // position with the count first.
    const auto& accepted = position < positions.size() ? positions[position] : positions.back();
    kinds.insert(kinds.end(), accepted.begin(), accepted.end());
  }

 private:
  void record(std::string call) const {
    // The methods are const, yet they can append because only the pointer is const here, not the
    // vector it points at.
    if (log_) log_->push_back(std::move(call));
  }

  Signature signature_;
  std::vector<std::string>* log_;
};

// The candidates of a registry holding one recording matcher "foo", whose calls go to `log`.
std::vector<MatcherCompletion> completionsOfFoo(const Signature& signature,
                                                const std::vector<ArgKind>& accepted,
                                                std::vector<std::string>& log) {
  // The registry and its descriptor are destroyed on return, so the candidates handed back must
  // not refer to them. log belongs to the caller and survives.
  Registry registry;
  registry.registerMatcherDescriptor("foo", std::make_unique<RecordingDescriptor>(signature, &log));
  return RegistryManager::getMatcherCompletions(accepted, registry);
}

TEST(MatcherCompletions, WriteTheSignatureAndTheTextToInsert) {
  struct Case {
    const char* what;
    Signature signature;
    std::vector<ArgKind> accepted;
    const char* insertText;
    const char* displayText;
  };
  const std::vector<ArgKind> withMatcher{M};
  const std::vector<ArgKind> withoutMatcher{B, S};
  // The rows show two rules. The inserted text ends in an opening quote only when the first kind
  // of the first position is String, so {S, M} gives foo(" but {Sg, S} gives foo( alone. The
  // accepted list does not filter the matcher out: without Matcher in it the positions are never
  // asked, and their kinds stay blank, as in "foo(, )".
  const Case cases[] = {
      {"no arguments", {false, {}}, withMatcher, "foo()", "Matcher: foo()"},
      {"one String", {false, {{S}}}, withMatcher, "foo(\"", "Matcher: foo(String)"},
      {"Signed|String, Matcher",
       {false, {{Sg, S}, {M}}},
       withMatcher,
       "foo(",
       "Matcher: foo(Signed|String, Matcher)"},
      {"variadic Matcher", {true, {{M}}}, withMatcher, "foo(", "Matcher: foo(Matcher,...)"},

      {"no arguments, Matcher not accepted",
       {false, {}},
       withoutMatcher,
       "foo()",
       "Matcher: foo()"},
      {"one String, Matcher not accepted",
       {false, {{S}}},
       withoutMatcher,
       "foo(",
       "Matcher: foo()"},
      {"two arguments, Matcher not accepted",
       {false, {{Sg, S}, {M}}},
       withoutMatcher,
       "foo(",
       "Matcher: foo(, )"},
      {"variadic, Matcher not accepted",
       {true, {{M}}},
       withoutMatcher,
       "foo(",
       "Matcher: foo(,...)"},
      {"nothing accepted", {false, {{S}}}, {}, "foo(", "Matcher: foo()"},

      {"empty first list", {false, {{}, {S}}}, withMatcher, "foo(", "Matcher: foo(, String)"},
      {"String only second",
       {false, {{M}, {S}}},
       withMatcher,
       "foo(",
       "Matcher: foo(Matcher, String)"},
      {"same kind twice", {false, {{Sg, Sg}}}, withMatcher, "foo(", "Matcher: foo(Signed|Signed)"},
      {"variadic String first",
       {true, {{S, M}}},
       withMatcher,
       "foo(\"",
       "Matcher: foo(String|Matcher,...)"},
      {"three arguments",
       {false, {{B}, {Sg}, {M, B}}},
       {B, M, S},
       "foo(",
       "Matcher: foo(Boolean, Signed, Matcher|Boolean)"},
      // Each Matcher in the accepted list asks every position once more, into the same lists.
      {"Matcher accepted twice",
       {false, {{S}, {B}}},
       {M, S, M},
       "foo(\"",
       "Matcher: foo(String|String, Boolean|Boolean)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    std::vector<MatcherCompletion> completions = completionsOfFoo(c.signature, c.accepted, log);
    // One candidate is due even when nothing is accepted, and the lines below index it, so any
    // other number ends the test.
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].insertText, c.insertText);
    EXPECT_EQ(completions[0].displayText, c.displayText);
  }
}

TEST(MatcherCompletions, AskEachDescriptorInTheContractsOrder) {
  struct Case {
    const char* what;
    Signature signature;
    std::vector<ArgKind> accepted;
    std::vector<std::string> calls;
  };
  // The first hasVariadicArgs settles how many positions there are: one if variadic, otherwise
  // getArgCount. Then comes one pass over the positions for each Matcher in the accepted list, and
  // hasVariadicArgs once more at the end. With {M, B, M} the second pass finds one kind already in
  // each list, hence "onto 1".
  const Case cases[] = {
      {"fixed",
       {false, {{S}, {M}}},
       {M},
       {"hasVariadicArgs", "getArgCount", "appendArgKinds(0) onto 0", "appendArgKinds(1) onto 0",
        "hasVariadicArgs"}},
      {"variadic: one position, count not asked",
       {true, {{M}}},
       {M},
       {"hasVariadicArgs", "appendArgKinds(0) onto 0", "hasVariadicArgs"}},
      {"no arguments", {false, {}}, {M}, {"hasVariadicArgs", "getArgCount", "hasVariadicArgs"}},
      {"Matcher not accepted",
       {false, {{S}, {M}}},
       {B, S},
       {"hasVariadicArgs", "getArgCount", "hasVariadicArgs"}},
      {"Matcher accepted twice",
       {false, {{S}, {M}}},
       {M, B, M},
       {"hasVariadicArgs", "getArgCount", "appendArgKinds(0) onto 0", "appendArgKinds(1) onto 0",
        "appendArgKinds(0) onto 1", "appendArgKinds(1) onto 1", "hasVariadicArgs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    // Only the calls matter here, so the returned candidates are dropped.
    completionsOfFoo(c.signature, c.accepted, log);
    EXPECT_EQ(log, c.calls);
  }
}

TEST(MatcherCompletions, OfferEveryRegisteredMatcherOnce) {
  Registry registry;
  // With nothing registered there is nothing to offer, whatever is accepted.
  EXPECT_TRUE(RegistryManager::getMatcherCompletions({M}, registry).empty());

  // Arities that grow and shrink from one matcher to the next, whatever the map's order.
  const std::pair<const char*, Signature> registered[] = {
      {"", {false, {}}},
      {"alpha", {false, {{S}}}},
      {"beta", {false, {{Sg, S}, {M}, {B}}}},
      {"Beta", {true, {{M}}}},
      {"gamma", {false, {{B}, {}}}},
  };
  std::vector<std::string> log;
  for (const auto& [name, signature] : registered)
    registry.registerMatcherDescriptor(name,
                                       std::make_unique<RecordingDescriptor>(signature, &log));

  // Keyed by the display text because the registry's order is not fixed. "beta" and "Beta" are
  // separate matchers, and an empty name is offered like the others.
  const std::map<std::string, std::string> expected = {
      {"Matcher: ()", "()"},
      {"Matcher: alpha(String)", "alpha(\""},
      {"Matcher: beta(Signed|String, Matcher, Boolean)", "beta("},
      {"Matcher: Beta(Matcher,...)", "Beta("},
      {"Matcher: gamma(Boolean, )", "gamma("},
  };
  std::vector<MatcherCompletion> completions =
      RegistryManager::getMatcherCompletions({M}, registry);
  // emplace reports false for a key that is already there, so a matcher offered twice fails in the
  // loop instead of silently replacing its first entry. The map comparison then finds the missing
  // and the unexpected ones.
  std::map<std::string, std::string> offered;
  for (const MatcherCompletion& completion : completions)
    EXPECT_TRUE(offered.emplace(completion.displayText, completion.insertText).second)
        << completion.displayText;
  EXPECT_EQ(offered, expected);

  // Every matcher starts from empty lists, whatever the one before it appended.
  for (const std::string& call : log) {
    // rfind with start 0 can only match at the front, which makes this a test for the prefix. The
    // other calls carry no list length.
    if (call.rfind("appendArgKinds", 0) == 0) {
      // Matcher is accepted once, so each position is asked once per matcher, and any other length
      // would be kinds left over from the matcher before.
      EXPECT_THAT(call, testing::EndsWith(" onto 0"));
    }
  }

  // An unchanged registry lists its matchers in the same order every time.
  EXPECT_EQ(RegistryManager::getMatcherCompletions({M}, registry), completions);
}

// A registry that is no longer registered into may be read by several threads at once, so
// completion must keep no state of its own between calls.
TEST(MatcherCompletions, AreTheSameOnThreadsSharingARegistry) {
  Registry registry;
  // Mixes variadic and fixed matchers with one to three positions. For i = 5 the matcher is fixed
  // with all three lists; for i = 4 it is variadic and keeps two.
  for (int i = 0; i < 50; ++i) {
    Signature signature{i % 4 == 0, {{S}, {Sg, B}, {M}}};
    signature.positions.resize(static_cast<size_t>(i % 3 + 1));
    // No log is passed: push_back from several threads into one vector would be a data race.
    registry.registerMatcherDescriptor("m" + std::to_string(i),
                                       std::make_unique<RecordingDescriptor>(std::move(signature)));
  }
  // Computed on this thread after the last registration and before any reader starts, as the
  // reference for the rest.
  const std::vector<MatcherCompletion> expected =
      RegistryManager::getMatcherCompletions({M}, registry);

  // Sized up front because the threads hold references to the elements; growing the vector while
  // they run would leave those dangling.
  std::vector<std::vector<MatcherCompletion>> results(4);
  std::vector<std::thread> threads;
  // result is itself a reference, so capturing it by reference reaches the vector's element and
  // stays valid after this iteration ends. Each thread writes to its own element.
  for (auto& result : results)
    threads.emplace_back([&registry, &result] {
      for (int round = 0; round < 20; ++round)
        result = RegistryManager::getMatcherCompletions({M}, registry);
    });
  // The results may be read only after the joins, and destroying a thread that is still joinable
  // would terminate the program.
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

struct Level {
  Signature signature;
  // Zero-based index of the argument being completed; it may lie at or beyond the number of
  // positions.
  unsigned position;
};

// Runs getAcceptedCompletionTypes over one recording descriptor per level, all logging into
// `log`.
std::vector<ArgKind> acceptedAt(const std::vector<Level>& levels, std::vector<std::string>& log) {
  // Owns the descriptors for the length of the query. When this vector grows it moves the
  // unique_ptrs but not the objects, so the raw pointers in context stay valid.
  std::vector<std::unique_ptr<RecordingDescriptor>> descriptors;
  std::vector<std::pair<const MatcherDescriptor*, unsigned>> context;
  for (const Level& level : levels) {
    descriptors.push_back(std::make_unique<RecordingDescriptor>(level.signature, &log));
    context.emplace_back(descriptors.back().get(), level.position);
  }
  return RegistryManager::getAcceptedCompletionTypes(context);
}

TEST(AcceptedCompletionTypes, AreTheUnionOverAllOpenCallsAscending) {
  struct Case {
    const char* what;
    std::vector<Level> context;
    std::vector<ArgKind> accepted;
  };
  // Matcher is in each expected list, even for an empty context or a level that takes only String.
  // The lists follow the order Boolean, Matcher, Signed, String. A fixed level adds nothing at or
  // past its count: {{S}} at position 1 leaves just Matcher.
  const Case cases[] = {
      {"empty context", {}, {M}},
      {"one level", {{{false, {{S}}}, 0}}, {M, S}},
      {"union over levels", {{{false, {{S}}}, 0}, {{false, {{M}, {B}}}, 1}}, {B, M, S}},
      {"repeats held once", {{{false, {{Sg, Sg, M}}}, 0}, {{true, {{Sg}}}, 4}}, {M, Sg}},
      {"descending kinds", {{{false, {{S, Sg, B}}}, 0}}, {B, M, Sg, S}},
      {"position at the count", {{{false, {{S}}}, 1}}, {M}},
      {"position past the count", {{{false, {{S}}}, 5}, {{false, {{B}}}, 0}}, {B, M}},
      {"variadic, any position", {{{true, {{B}, {S}}}, 9}}, {M, S}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    EXPECT_EQ(acceptedAt(c.context, log), c.accepted);
  }
}

TEST(AcceptedCompletionTypes, AskEachLevelInTheContractsOrder) {
  struct Case {
    const char* what;
    std::vector<Level> context;
    std::vector<std::string> calls;
  };
  // Unlike the candidate query, a variadic level is asked for the real position, 7 here, and not
  // for position 0. A fixed level has its count read first, so position 2 of two lists ends there
  // with no request for kinds.
  const Case cases[] = {
      {"variadic: count not asked",
       {{{true, {{S}}}, 7}},
       {"hasVariadicArgs", "appendArgKinds(7) onto 0"}},
      {"below the count",
       {{{false, {{S}, {B}}}, 1}},
       {"hasVariadicArgs", "getArgCount", "appendArgKinds(1) onto 0"}},
      {"at the count", {{{false, {{S}, {B}}}, 2}}, {"hasVariadicArgs", "getArgCount"}},
      {"outermost first, each level from an empty list",
       {{{false, {{S, B}}}, 0}, {{true, {{Sg}}}, 3}},
       {"hasVariadicArgs", "getArgCount", "appendArgKinds(0) onto 0", "hasVariadicArgs",
        "appendArgKinds(3) onto 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    acceptedAt(c.context, log);
    EXPECT_EQ(log, c.calls);
  }
}

}  // namespace
