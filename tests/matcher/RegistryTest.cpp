/*
 * Checks a registry's name table and the step that turns a descriptor's result into a finished
 * matcher. The first tests register descriptors and look them up again, comparing raw pointers
 * taken before ownership moved into the registry, and use destructor callbacks to see when a
 * descriptor goes. The later ones share a fixture holding one source range, two arguments and one
 * error collector, and pass a descriptor with a preset answer to
 * `RegistryManager::constructMatcher`, with and without a binding name. What reached the
 * descriptor is read back from its build log, and what came out is judged by its payload, its
 * name, the matcher calls it makes and the errors recorded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestMatchers.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Registry.h"
#include "query/matcher/RegistryManager.h"
#include "query/matcher/VariantValue.h"

namespace {

using namespace tavro::query::matcher;
using internal::Diagnostics;
using internal::ErrorType;
using internal::MatcherDescriptor;
using internal::SourceRange;
using testmatchers::ScriptedMatcher;
using Op = DynMatcher::VariadicOperator;

// What one buildMatcher call was given.
struct BuildCall {
  SourceRange range;
  // Owned copies of the argument texts, so a logged call stays readable after the argument array
  // is gone.
  std::vector<std::string> argTexts;
  Diagnostics* diagnostics;
};

// A descriptor that answers a fixed value, optionally records an error of its own first, logs
// each build, and runs `onDestroy` from its destructor.
class FixedDescriptor : public MatcherDescriptor {
 public:
  // The default result is an empty `VariantMatcher`, which is how a descriptor reports that it
  // built nothing.
  explicit FixedDescriptor(VariantMatcher result = VariantMatcher()) : result_(std::move(result)) {}
  ~FixedDescriptor() override {
    if (onDestroy) onDestroy();
  }

  VariantMatcher buildMatcher(SourceRange range, pelko::ArrayRef<ParserValue> args,
                              Diagnostics* diagnostics) const override {
    BuildCall call{range, {}, diagnostics};
    for (const ParserValue& arg : args) call.argTexts.push_back(arg.text.str());
    builds.push_back(call);
    // Recording the error does not change the result: a test that wants a rejection also leaves
    // `result_` empty.
    if (rejectWithError)
      internal::addError(diagnostics, range, ErrorType::WrongArgumentCount, {"1", "0"});
    return result_;
  }
  bool hasVariadicArgs() const override { return false; }
  // The fixture passes two arguments despite this count of 0, and the tests expect both to arrive,
  // so construction itself must not filter arguments by the descriptor's signature.
  unsigned getArgCount() const override { return 0; }
  void appendArgKinds(unsigned, std::vector<ArgKind>&) const override {}

  std::function<void()> onDestroy;
  bool rejectWithError = false;
  // Mutable because `buildMatcher` is const yet has to log its call.
  mutable std::vector<BuildCall> builds;

 private:
  VariantMatcher result_;
};

// Folds "not found" into null, so tests about absence ask `has_value()` on the real lookup
// instead.
const MatcherDescriptor* lookup(pelko::StringRef name, const Registry& registry) {
  return RegistryManager::lookupMatcherCtor(name, registry).value_or(nullptr);
}

// Completion lists one candidate per entry, which makes it the registry's entry count.
size_t entryCount(const Registry& registry) {
  return RegistryManager::getMatcherCompletions({}, registry).size();
}

// The leaf answers true to every match. With a null `log` it records nothing; otherwise it keeps
// the pointer, so the log must outlive the value.
VariantMatcher leafValue(const char* label, std::vector<std::string>* log = nullptr) {
  return VariantMatcher::SingleMatcher(DynMatcher(new ScriptedMatcher(label, true, log)));
}

TEST(Registry, LooksNamesUpByTheirExactBytes) {
  Registry registry;
  EXPECT_FALSE(RegistryManager::lookupMatcherCtor("foo", registry).has_value());
  // The empty name is absent before registration, so finding it below is due to its own entry and
  // not to special treatment.
  EXPECT_FALSE(RegistryManager::lookupMatcherCtor("", registry).has_value());

  const char* const names[] = {"foo", "Foo", "FOO", ""};
  std::vector<const MatcherDescriptor*> registered;
  for (const char* name : names) {
    auto descriptor = std::make_unique<FixedDescriptor>();
    // Taken before the move, after which the unique_ptr is null; the address stays good while the
    // registry owns the descriptor.
    registered.push_back(descriptor.get());
    registry.registerMatcherDescriptor(name, std::move(descriptor));
  }
  EXPECT_EQ(entryCount(registry), 4u);

  struct Case {
    const char* name;
    int registeredIndex;  // -1: not found
  };
  // The misses are a prefix, a longer name, a trailing space and a fourth spelling in mixed case,
  // so neither prefix matching, trimming nor case folding would pass.
  const Case cases[] = {{"foo", 0}, {"Foo", 1},   {"FOO", 2},   {"", 3},
                        {"fo", -1}, {"fooo", -1}, {"foo ", -1}, {"fOo", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    std::optional<const MatcherDescriptor*> found =
        RegistryManager::lookupMatcherCtor(c.name, registry);
    if (c.registeredIndex < 0) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, registered[static_cast<size_t>(c.registeredIndex)]);
    }
  }
}

TEST(Registry, ReplacingDestroysTheEarlierDescriptorOnceTheNewOneIsInPlace) {
  // Declared before the registry so that they outlive it: its destructor runs the callbacks.
  bool firstDestroyed = false;
  bool secondDestroyed = false;
  const MatcherDescriptor* registeredWhenDestroyed = nullptr;
  Registry registry;
  registry.registerMatcherDescriptor("bar", std::make_unique<FixedDescriptor>());

  auto first = std::make_unique<FixedDescriptor>();
  // Looks the name up from inside the destructor. Destroying the old descriptor before storing the
  // new one would leave something other than `secondHandle` here, as would a callback that never
  // ran.
  first->onDestroy = [&] {
    firstDestroyed = true;
    registeredWhenDestroyed = lookup("foo", registry);
  };
  registry.registerMatcherDescriptor("foo", std::move(first));

  auto second = std::make_unique<FixedDescriptor>();
  const MatcherDescriptor* secondHandle = second.get();
  second->onDestroy = [&] { secondDestroyed = true; };
  registry.registerMatcherDescriptor("foo", std::move(second));

  EXPECT_TRUE(firstDestroyed);
  EXPECT_EQ(registeredWhenDestroyed, secondHandle);
  EXPECT_FALSE(secondDestroyed);
  EXPECT_EQ(lookup("foo", registry), secondHandle);
  // "bar" and a single "foo": replacing must not add an entry.
  EXPECT_EQ(entryCount(registry), 2u);
}

TEST(Registry, DestroysEveryDescriptorWithIt) {
  int destroyed = 0;
  {
    Registry registry;
    for (const char* name : {"a", "b", "c"}) {
      auto descriptor = std::make_unique<FixedDescriptor>();
      descriptor->onDestroy = [&] { ++destroyed; };
      registry.registerMatcherDescriptor(name, std::move(descriptor));
    }
    // Still zero after three registrations: distinct names do not displace each other, so the 3
    // below comes from the registry's own destructor.
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 3);
}

TEST(Registry, RefusesANullDescriptorWithoutChangingAnything) {
  Registry registry;
  auto descriptor = std::make_unique<FixedDescriptor>();
  const MatcherDescriptor* handle = descriptor.get();
  registry.registerMatcherDescriptor("foo", std::move(descriptor));

  // Debug builds stop at the assertion; release builds must leave the registry as it was.
  EXPECT_DEBUG_DEATH(registry.registerMatcherDescriptor("foo", nullptr), "null matcher descriptor");
  // "foo" covers replacing an entry and "bar" adding one. Where the assertion is active the call
  // dies in a child process, so the checks below test the refusal itself only in builds without
  // it.
  EXPECT_DEBUG_DEATH(registry.registerMatcherDescriptor("bar", nullptr), "null matcher descriptor");
  EXPECT_EQ(lookup("foo", registry), handle);
  EXPECT_FALSE(RegistryManager::lookupMatcherCtor("bar", registry).has_value());
  EXPECT_EQ(entryCount(registry), 1u);
}

class ConstructMatcherTest : public testing::Test {
 protected:
  VariantMatcher construct(const FixedDescriptor& descriptor, pelko::StringRef bindingName) {
    return RegistryManager::constructMatcher(&descriptor, range, bindingName, args, &diagnostics);
  }

  const SourceRange range{{2, 3}, {2, 11}};
  // Texts keep the source spelling while values are parsed: `"x"` with its quotes spans columns 7
  // to 10, end exclusive, for the value x.
  const std::vector<ParserValue> args{{"\"x\"", {{2, 7}, {2, 10}}, VariantValue("x")},
                                      {"7", {{2, 12}, {2, 13}}, VariantValue(int64_t{7})}};
  Diagnostics diagnostics;
};

TEST_F(ConstructMatcherTest, WithoutBindingReturnsTheDescriptorsValueItself) {
  const VariantMatcher values[] = {
      leafValue("leaf"),
      VariantMatcher::VariadicOperatorMatcher(Op::AllOf, {leafValue("a"), leafValue("b")}),
  };
  for (const VariantMatcher& value : values) {
    FixedDescriptor descriptor(value);
    VariantMatcher built = construct(descriptor, "");

    // The same payload, so a variadic-operator value is not folded into one matcher.
    EXPECT_EQ(built.getPayload(), value.getPayload());
    // Exactly one build per construction; a second call would repeat whatever a descriptor does
    // while building.
    ASSERT_EQ(descriptor.builds.size(), 1u);
    const BuildCall& call = descriptor.builds[0];
    EXPECT_EQ(call.range.start.line, 2u);
    EXPECT_EQ(call.range.start.column, 3u);
    EXPECT_EQ(call.range.end.line, 2u);
    EXPECT_EQ(call.range.end.column, 11u);
    EXPECT_EQ(call.argTexts, (std::vector<std::string>{"\"x\"", "7"}));
    EXPECT_EQ(call.diagnostics, &diagnostics);
  }
  EXPECT_TRUE(diagnostics.getErrors().empty());
}

TEST_F(ConstructMatcherTest, RejectionPassesThroughWithOnlyTheDescriptorsErrors) {
  // With a name given, an empty result must skip the binding step, or a binding error would join
  // the descriptor's own.
  for (const char* bindingName : {"", "x"}) {
    SCOPED_TRACE(std::string("binding \"") + bindingName + "\"");
    // A new collector each round keeps the expected count at one.
    Diagnostics fresh;
    FixedDescriptor descriptor;
    descriptor.rejectWithError = true;
    VariantMatcher built =
        RegistryManager::constructMatcher(&descriptor, range, bindingName, args, &fresh);

    EXPECT_TRUE(built.isEmpty());
    ASSERT_EQ(fresh.getErrors().size(), 1u);
    ASSERT_EQ(fresh.getErrors()[0].messages.size(), 1u);
    EXPECT_EQ(fresh.getErrors()[0].messages[0].type, ErrorType::WrongArgumentCount);
  }
}

TEST_F(ConstructMatcherTest, BindingNamesOneMatcherThatEveryCopyCarries) {
  struct Case {
    const char* what;
    VariantMatcher value;
    std::vector<std::string> callsOnMatch;
  };
  // Declared before the cases because their leaves hold a pointer to it.
  std::vector<std::string> log;
  const Case cases[] = {
      {"single", leafValue("leaf", &log), {"leaf"}},
      {"all-of, folded",
       VariantMatcher::VariadicOperatorMatcher(Op::AllOf,
                                               {leafValue("a", &log), leafValue("b", &log)}),
       {"a", "b"}},
  };
  std::unique_ptr<tavro::Operation> op = tavro::Operation::create("op");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixedDescriptor descriptor(c.value);
    std::string bindingName = "root";
    VariantMatcher built = construct(descriptor, bindingName);
    bindingName = "changed";  // the matcher keeps a copy

    ASSERT_FALSE(built.isEmpty());
    // A name belongs to one matcher, so the all-of value has to come back as a single payload,
    // unlike the unnamed case, which keeps its variadic one.
    EXPECT_NE(dynamic_cast<const VariantMatcher::SinglePayload*>(built.getPayload()), nullptr);
    VariantMatcher copy = built;
    std::optional<DynMatcher> matcher = copy.getDynMatcher();
    ASSERT_TRUE(matcher.has_value());
    EXPECT_EQ(matcher->getFunctionName(), "root");
    EXPECT_EQ(DynMatcher(*matcher).getFunctionName(), "root");

    // Both cases write to the same log, so it is emptied just before the match being measured.
    log.clear();
    EXPECT_TRUE(matcher->match(op.get()));
    // For the all-of case this is a then b: folding keeps the operands' order, and since a answers
    // true, b is asked too.
    EXPECT_EQ(log, c.callsOnMatch);
  }
  EXPECT_TRUE(diagnostics.getErrors().empty());
}

// A host payload that stands for no matcher: binding a name to it cannot work.
class UnresolvedPayload : public VariantMatcher::Payload {
 public:
  std::optional<DynMatcher> getDynMatcher() const override { return std::nullopt; }
  std::string getTypeAsString() const override { return "Unresolved"; }
};

TEST_F(ConstructMatcherTest, BindingAValueWithoutMatcherIsUnsupported) {
  FixedDescriptor descriptor(
      VariantMatcher::fromPayload(std::make_shared<const UnresolvedPayload>()));
  // Not empty although it yields no matcher: emptiness concerns the payload, and without a name
  // nobody needs the matcher. This runs first because both calls share one collector.
  EXPECT_FALSE(construct(descriptor, "").isEmpty()) << "without a binding it passes through";
  EXPECT_TRUE(diagnostics.getErrors().empty());

  EXPECT_TRUE(construct(descriptor, "x").isEmpty());
  ASSERT_EQ(diagnostics.getErrors().size(), 1u);
  const auto& message = diagnostics.getErrors()[0].messages.at(0);
  EXPECT_EQ(message.type, ErrorType::BindingUnsupported);
  EXPECT_TRUE(message.args.empty());
  // The position is the start of the fixture's range, 2:3.
  EXPECT_EQ(diagnostics.toString(), "2:3: Matcher does not support binding.");
}

}  // namespace
