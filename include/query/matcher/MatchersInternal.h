#ifndef QUERY_MATCHER_MATCHERSINTERNAL_H
#define QUERY_MATCHER_MATCHERSINTERNAL_H

#include <atomic>
#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/DenseSet.h"
#include "pelko/SetVector.h"
#include "pelko/SmallVector.h"
#include "pelko/StringRef.h"
#include "query/matcher/Export.h"
#include "tavro/Operation.h"

namespace tavro::query::matcher {

class Bindings;
class DynMatcher;
struct ParserValue;

/// What a matcher value costs: how many matcher calls it nests (1 + its deepest matcher
/// argument, counting the calls inside the named values it was built from), and how many it
/// runs per operation at worst (itself and all its matcher arguments, a value used twice
/// counted twice). Both saturate at the largest 32-bit number. Every `VariantMatcher` and every
/// `DynMatcher` handle knows its own, so that the parser's bounds hold whichever of the two a
/// host keeps and wraps again.
struct MatcherCost {
  uint32_t nesting = 0;
  uint32_t size = 0;

  /// The cost of a call over `args`: one level deeper than its deepest matcher argument, and
  /// one call more than all of them together.
  QUERY_MATCHER_API static MatcherCost ofCall(pelko::ArrayRef<ParserValue> args);
  /// The cost of a call over `inner`, counted alike.
  QUERY_MATCHER_API static MatcherCost ofCall(pelko::ArrayRef<DynMatcher> inner);
  /// This cost of a call grown by one more matcher argument that costs `argument`.
  QUERY_MATCHER_API MatcherCost withArgument(MatcherCost argument) const;
  /// The larger of each figure of the two.
  QUERY_MATCHER_API static MatcherCost atLeast(MatcherCost a, MatcherCost b);
};

/// The operations that make up one match, in order of first insertion and without repeats. The
/// match finder owns one for a whole walk and clears it after each operation.
using SetVector = pelko::SetVector<tavro::Operation*, pelko::SmallVector<tavro::Operation*, 0>,
                                   pelko::DenseSet<tavro::Operation*>>;

/// A matcher's answers in the walk running on this thread, asked in the finder's order: `leave`
/// at every operation, after the operations nested in it, and `enter` before those at each
/// operation that holds regions whose nested operations the finder visits through the stream.
/// One call per operation where the finder would call both matches, for a matcher that gathers
/// its answers as the walk goes, such as a relation over an operation's descendants.
/// `MatcherBase::streamInWalk` gives it.
class WalkStream {
 public:
  /// `op`, which holds regions, is entered: the operations nested in it are left next.
  virtual void enter(tavro::Operation* op) = 0;
  /// Whether the two-argument match succeeds at `op`; if so, it has inserted into
  /// `matchedOps`, given to it empty, what that match would. Answering false, it leaves the set
  /// as it is. An operation left without being entered had its nested operations visited
  /// earlier in the walk some other way: the parallel finder's operations above its parts.
  virtual bool leave(tavro::Operation* op, SetVector& matchedOps) = 0;

 protected:
  ~WalkStream() = default;
};

/// The abstract matcher implementation. Hosts derive their leaf matchers from it, create them
/// with `new` and hand them at once to `DynMatcher`, whose handles own them together through
/// the count kept here; the last handle deletes it. An implementation must not change after it
/// is made: handles to it may live on several threads. It should copy any text it keeps, since
/// the expression text it was built from need not outlive it.
class QUERY_MATCHER_API MatcherBase {
 public:
  /// What an implementation's two-argument match may do beyond its one-argument match.
  enum class Binding : uint8_t {
    /// It may insert operations into the set, or answer otherwise: the match finder asks it
    /// wherever the one-argument match fails. The default.
    MayBind,
    /// It never inserts and always answers as the one-argument match does. The match finder
    /// then never asks it, which saves a second call per operation that does not match.
    None,
  };

  MatcherBase() = default;
  /// Declares what the two-argument match does. `None` holds for the implementation's whole
  /// life; `MayBind` may still turn into `None` when a `FixedArgumentsDescriptor` that says so
  /// built it.
  explicit MatcherBase(Binding binding) : binding_(binding) {}
  MatcherBase(const MatcherBase&) = delete;
  MatcherBase& operator=(const MatcherBase&) = delete;
  virtual ~MatcherBase();

  /// Whether `op` matches; collects nothing.
  virtual bool match(tavro::Operation* op) = 0;
  /// Whether `op` matches; may insert into `matchedOps` the operations that make up the match.
  virtual bool match(tavro::Operation* op, SetVector& matchedOps) = 0;

  /// Answers and inserts as the two-argument match does, and records in `bindings` what the
  /// named matchers inside this one bound; answering false, it leaves `bindings` as it found
  /// them (Bindings.h). The default asks the two-argument match and binds no names, which is
  /// right for an implementation without inner matchers. One over inner matchers overrides
  /// it, matches them through `DynMatcher::matchAndBind` so that their names reach the match,
  /// and lists them in `bindingInnerMatchers`.
  virtual bool matchAndBind(tavro::Operation* op, SetVector& matchedOps, Bindings& bindings);
  /// The inner matchers whose names `matchAndBind` can bind, for `boundNames`; none by default.
  virtual pelko::ArrayRef<DynMatcher> bindingInnerMatchers() const;

  /// Whether this implementation declared `Binding::None`.
  bool bindsNothing() const { return binding_.load(std::memory_order_relaxed) == Binding::None; }

  /// Whether the answers come from what is kept for the whole walk, here or in an inner matcher
  /// at any depth: an index of the walked tree and answers about all of it. Every thread of a
  /// parallel match would build all of that for itself, which costs more time and memory than
  /// the threads save, so `MatchFinder` matches such a matcher on the calling thread alone.
  /// False by default. An implementation that keeps such memory answers true; one over inner
  /// matchers answers as they do (`internal::anyRemembersWalk`). The answer must not change.
  virtual bool remembersWalk() const;

  /// The operation names this implementation matches by, when both matches answer exactly
  /// whether `op->getName()` is one of them and insert nothing; none otherwise, the default.
  /// The combinators and the match finder compare such names with the operation's themselves
  /// instead of calling the matcher: an any-of of eight names then costs no call at all. The
  /// texts live as long as the implementation, and the answer must not change.
  virtual pelko::ArrayRef<pelko::StringRef> matchedNames() const;

  /// What answers for this implementation in the walk running on this thread
  /// (`tavro::currentWalkLocal`), asked by the match finder as it begins each part of the walk;
  /// null, the default, where the finder is to call the matches at each operation. Only an
  /// implementation whose one-argument match answers false everywhere, as a relation's does,
  /// may give one. The stream answers as the two-argument match would in the finder's order,
  /// and keeps for the walk what the matches would have kept, so that what is asked through
  /// them later in the walk is answered alike. It lives as long as the walk.
  virtual WalkStream* streamInWalk();

 private:
  friend class DynMatcher;
  // Declares `Binding::None` for what a host's build function makes, when the host says so.
  friend class FixedArgumentsDescriptor;
  std::atomic<uint32_t> refCount_{0};
  // Set at construction, or later to `None` only, by the descriptor above: the declaration is
  // a fact about the implementation, so setting it where others share the implementation
  // changes no answer. Atomic, since those others may be matching on other threads.
  std::atomic<Binding> binding_{Binding::MayBind};
};

/// A copyable handle to a shared `MatcherBase`, with the function name that a chained extract
/// call binds and the cost of the value it came from. Copies share the implementation (the
/// last one deletes it) and carry the name and the cost.
/// Handles may be copied and destroyed on several threads at once; matching through one handle
/// is not synchronised.
class QUERY_MATCHER_API DynMatcher {
 public:
  /// The combinators that `makeVariadic` builds.
  enum class VariadicOperator : uint32_t { AllOf = 0, AnyOf = 1 };

  /// Shares `implementation`, which must not be null (an assertion in debug builds; in release
  /// builds a null gives a handle like a moved-from one); the name starts empty.
  explicit DynMatcher(MatcherBase* implementation);
  DynMatcher(const DynMatcher& other);
  /// Leaves `other` without implementation: it may then only be destroyed or assigned to.
  DynMatcher(DynMatcher&& other) noexcept;
  DynMatcher& operator=(const DynMatcher& other);
  DynMatcher& operator=(DynMatcher&& other) noexcept;
  ~DynMatcher();

  /// A new all-of or any-of over `inner`, with an empty function name and the cost of a call
  /// over `inner`; the inner matchers keep theirs. Over nothing, all-of matches every operation
  /// and any-of none.
  static DynMatcher makeVariadic(VariadicOperator op, std::vector<DynMatcher> inner);

  /// Matching through a moved-from handle asserts in debug builds and answers false in
  /// release builds.
  bool match(tavro::Operation* op) const {
    assert(implementation_ && "matching through a moved-from DynMatcher");
    return implementation_ && implementation_->match(op);
  }
  bool match(tavro::Operation* op, SetVector& matchedOps) const {
    assert(implementation_ && "matching through a moved-from DynMatcher");
    return implementation_ && implementation_->match(op, matchedOps);
  }
  /// The implementation's `matchAndBind`; with a function name, the operations it matched
  /// are also bound under that name (Bindings.h).
  bool matchAndBind(tavro::Operation* op, SetVector& matchedOps, Bindings& bindings) const;

  /// Whether matching through this handle can bind nothing: the implementation declares
  /// `MatcherBase::Binding::None` and no extract name is attached, since a host may bind the
  /// operations that a named matcher matches.
  bool bindsNothing() const {
    return implementation_ && implementation_->bindsNothing() && functionName_.empty();
  }

  /// Whether the implementation answers from what it keeps for the whole walk
  /// (`MatcherBase::remembersWalk`); false for a moved-from handle.
  bool remembersWalk() const { return implementation_ && implementation_->remembersWalk(); }

  /// Replaces the function name by a copy of `name`.
  void setFunctionName(pelko::StringRef name);
  /// The name bound by a chained extract call; empty when there is none.
  const std::string& getFunctionName() const { return functionName_; }
  /// The shared implementation; null only in a moved-from handle.
  MatcherBase* getImplementation() const { return implementation_; }

  /// What the value this handle came from costs: a handle from a parse carries the cost the
  /// parser counted, and `VariantMatcher::SingleMatcher` starts from it, so that a host that
  /// keeps the handle and wraps it again is still held to the parser's bounds.
  MatcherCost getCost() const { return cost_; }
  /// Raises the cost to at least `atLeast`, never lowering it. A host that builds an
  /// implementation over handles of its own, outside a descriptor, raises its handle's cost to
  /// `MatcherCost::ofCall` over them.
  void raiseCost(MatcherCost atLeast) { cost_ = MatcherCost::atLeast(cost_, atLeast); }

 private:
  static void retain(MatcherBase* implementation);
  static void release(MatcherBase* implementation);

  MatcherBase* implementation_;
  std::string functionName_;
  MatcherCost cost_{1, 1};
};

/// The signature of a combinator function: the operation, the matched-operation set or null
/// when the caller collects nothing, and the inner matchers.
using VariadicOperatorFunction = bool (*)(tavro::Operation* op, SetVector* matchedOps,
                                          pelko::ArrayRef<DynMatcher> inner);

// The operator functions are defined here, so that a caller's loop over inner matchers runs in
// place instead of calling out at every operation. Each loop is written twice, with and without
// a set, so that the choice is made once per combinator call rather than once per inner matcher.
namespace internal {
/// True when every inner matcher matches, trying them in order and stopping at the first that
/// fails. Every inner matcher called gets the same set, or none when `matchedOps` is null; what
/// they insert stays, whatever the outcome.
QUERY_MATCHER_API inline bool allOfVariadicOperator(tavro::Operation* op, SetVector* matchedOps,
                                                    pelko::ArrayRef<DynMatcher> inner) {
  if (matchedOps) {
    for (const DynMatcher& matcher : inner)
      if (!matcher.match(op, *matchedOps)) return false;
    return true;
  }
  for (const DynMatcher& matcher : inner)
    if (!matcher.match(op)) return false;
  return true;
}
/// True when some inner matcher matches, trying them in order and stopping at the first that
/// does. The set is handled as by `allOfVariadicOperator`.
QUERY_MATCHER_API inline bool anyOfVariadicOperator(tavro::Operation* op, SetVector* matchedOps,
                                                    pelko::ArrayRef<DynMatcher> inner) {
  if (matchedOps) {
    for (const DynMatcher& matcher : inner)
      if (matcher.match(op, *matchedOps)) return true;
    return false;
  }
  for (const DynMatcher& matcher : inner)
    if (matcher.match(op)) return true;
  return false;
}
/// What a combinator over `inner` declares: `Binding::None` when every inner matcher binds
/// nothing (and so over no inner matchers), else `Binding::MayBind`.
QUERY_MATCHER_API MatcherBase::Binding combinedBinding(pelko::ArrayRef<DynMatcher> inner);
/// What a matcher over `inner` answers to `MatcherBase::remembersWalk`: whether any of them
/// remembers the walk.
QUERY_MATCHER_API bool anyRemembersWalk(pelko::ArrayRef<DynMatcher> inner);
/// The combinators' `matchAndBind`: they answer and share the set as the operator functions
/// above do. All-of undoes the bindings of the inner matchers that matched when a later one
/// fails, so a rejected candidate binds nothing.
QUERY_MATCHER_API bool allOfMatchAndBind(tavro::Operation* op, SetVector& matchedOps,
                                         Bindings& bindings, pelko::ArrayRef<DynMatcher> inner);
QUERY_MATCHER_API bool anyOfMatchAndBind(tavro::Operation* op, SetVector& matchedOps,
                                         Bindings& bindings, pelko::ArrayRef<DynMatcher> inner);

/// A combinator's inner matchers as its two matches run them: each run of consecutive inner
/// matchers that match by names alone (`MatcherBase::matchedNames`) is one step that compares
/// the operation's name with theirs in place, and every other inner matcher a step of its own,
/// called as the operator functions call it. In an all-of, only a matcher of one name joins a
/// run. The answers, and the calls made to the matchers that are called, are the operator
/// functions' own; the names' matchers are never called. Points into the inner matchers it was
/// made from, which must outlive it unchanged.
class QUERY_MATCHER_API InnerSteps {
 public:
  InnerSteps(bool any, pelko::ArrayRef<DynMatcher> inner);

  /// The names of an any-of (`any`) of names alone, or of an all-of of one name; else none.
  pelko::ArrayRef<pelko::StringRef> matchedNames(bool any) const;

  /// The any-of (`Any`) or all-of of the inner matchers at `op`, with the set or, when
  /// `matchedOps` is null, without.
  template <bool Any>
  bool run(tavro::Operation* op, SetVector* matchedOps) const {
    for (const Step& step : steps_) {
      bool matched = !step.matcher ? namesMatch<Any>(op->getName(), step.names)
                     : matchedOps  ? step.matcher->match(op, *matchedOps)
                                   : step.matcher->match(op);
      if (matched == Any) return Any;
    }
    return !Any;
  }

 private:
  struct Step {
    const DynMatcher* matcher;  // null for a run of names
    pelko::ArrayRef<pelko::StringRef> names;
  };

  // Some name of the run is `name` (any-of), or every one is (all-of).
  template <bool Any>
  static bool namesMatch(pelko::StringRef name, pelko::ArrayRef<pelko::StringRef> names) {
    for (pelko::StringRef other : names)
      if ((name == other) == Any) return Any;
    return !Any;
  }

  std::vector<Step> steps_;
  std::vector<pelko::StringRef> names_;  // the runs' names, never moved once made
};
}  // namespace internal

/// A combinator over inner matchers, fixed by its operator function. Exactly two instances are
/// built, over `internal::allOfVariadicOperator` and `internal::anyOfVariadicOperator`. It owns
/// handles to its inner matchers and never changes.
template <VariadicOperatorFunction Operator>
class VariadicMatcher : public MatcherBase {
 public:
  explicit VariadicMatcher(std::vector<DynMatcher> inner)
      : MatcherBase(internal::combinedBinding(inner)),
        inner_(std::move(inner)),
        steps_(kAnyOf, inner_),
        remembersWalk_(internal::anyRemembersWalk(inner_)) {}
  // Answers as `Operator(op, set or null, inner)` does, through the steps.
  bool match(tavro::Operation* op) override { return steps_.run<kAnyOf>(op, nullptr); }
  bool match(tavro::Operation* op, SetVector& matchedOps) override {
    return steps_.run<kAnyOf>(op, &matchedOps);
  }
  bool matchAndBind(tavro::Operation* op, SetVector& matchedOps, Bindings& bindings) override {
    if constexpr (kAnyOf)
      return internal::anyOfMatchAndBind(op, matchedOps, bindings, inner_);
    else
      return internal::allOfMatchAndBind(op, matchedOps, bindings, inner_);
  }
  pelko::ArrayRef<DynMatcher> bindingInnerMatchers() const override { return inner_; }
  bool remembersWalk() const override { return remembersWalk_; }
  pelko::ArrayRef<pelko::StringRef> matchedNames() const override {
    return steps_.matchedNames(kAnyOf);
  }

 private:
  static constexpr bool kAnyOf = Operator == &internal::anyOfVariadicOperator;
  std::vector<DynMatcher> inner_;
  internal::InnerSteps steps_;  // over inner_
  bool remembersWalk_;          // asked once: the inner matchers' answers never change
};

extern template class QUERY_MATCHER_API VariadicMatcher<&internal::allOfVariadicOperator>;
extern template class QUERY_MATCHER_API VariadicMatcher<&internal::anyOfVariadicOperator>;

}  // namespace tavro::query::matcher

#endif  // QUERY_MATCHER_MATCHERSINTERNAL_H
