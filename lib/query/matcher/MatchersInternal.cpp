/*
 * Holds matcher implementations behind shared, reference-counted handles, combines them into
 * all-of and any-of matchers, and bounds their cost. Each DynMatcher owns one share of its
 * MatcherBase, and dropping the last share deletes it. A match enters through the handle, which
 * calls the implementation directly or, when it carries a function name, goes through Bindings.
 * Combinators pass the same matchedOps and Bindings to their inner matchers in order, and rely on
 * a failed matcher leaving no bindings behind. InnerSteps condenses such a list by merging
 * neighbours that report names.
 */
#include "query/matcher/MatchersInternal.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "query/matcher/Bindings.h"

namespace tavro::query::matcher {

namespace {

// Unsigned addition wraps, so a sum below an operand means overflow: UINT32_MAX + 1 gives 0 and is
// returned as UINT32_MAX. A huge cost thus never looks small to a limit check.
uint32_t saturatingSum(uint32_t a, uint32_t b) {
  uint32_t sum = a + b;
  return sum < a ? UINT32_MAX : sum;
}

}  // namespace

// Nesting follows the deepest argument plus one level, while sizes add up: {1, 1} with an argument
// of {2, 3} becomes {3, 4}, and a further argument of {1, 1} makes it {3, 5}.
MatcherCost MatcherCost::withArgument(MatcherCost argument) const {
  return {std::max(nesting, saturatingSum(argument.nesting, 1)),
          saturatingSum(size, argument.size)};
}

MatcherCost MatcherCost::ofCall(pelko::ArrayRef<DynMatcher> inner) {
  MatcherCost cost{1, 1};
  for (const DynMatcher& matcher : inner) cost = cost.withArgument(matcher.getCost());
  return cost;
}

MatcherCost MatcherCost::atLeast(MatcherCost a, MatcherCost b) {
  return {std::max(a.nesting, b.nesting), std::max(a.size, b.size)};
}

MatcherBase::~MatcherBase() = default;

// The default suits a matcher that binds nothing: it drops the bindings and leaves the decision to
// match().
bool MatcherBase::matchAndBind(tavro::Operation* op, SetVector& matchedOps, Bindings&) {
  return match(op, matchedOps);
}

pelko::ArrayRef<DynMatcher> MatcherBase::bindingInnerMatchers() const { return {}; }

bool MatcherBase::remembersWalk() const { return false; }

pelko::ArrayRef<pelko::StringRef> MatcherBase::matchedNames() const { return {}; }

WalkStream* MatcherBase::streamInWalk() { return nullptr; }

bool DynMatcher::matchAndBind(tavro::Operation* op, SetVector& matchedOps,
                              Bindings& bindings) const {
  // With assertions compiled out, an empty handle matches nothing instead of dereferencing null.
  assert(implementation_ && "matching through a moved-from DynMatcher");
  if (!implementation_) return false;
  if (functionName_.empty()) return implementation_->matchAndBind(op, matchedOps, bindings);
  return bindings.matchNamed(*this, op, matchedOps);
}

void DynMatcher::retain(MatcherBase* implementation) {
  // Taking a share needs no ordering: the taker already holds one that keeps it alive.
  implementation->refCount_.fetch_add(1, std::memory_order_relaxed);
}

void DynMatcher::release(MatcherBase* implementation) {
  // Moved-from handles hold null and still reach this point when destroyed or assigned to.
  if (!implementation) return;
  // Release so that every use through this handle happens before the delete; the thread that
  // deletes acquires them all.
  if (implementation->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete implementation;
}

// Adds a share of its own, also for an object fresh from new as in makeVariadic.
DynMatcher::DynMatcher(MatcherBase* implementation) : implementation_(implementation) {
  assert(implementation && "DynMatcher needs an implementation");
  if (implementation_) retain(implementation_);
}

DynMatcher::DynMatcher(const DynMatcher& other)
    : implementation_(other.implementation_),
      functionName_(other.functionName_),
      cost_(other.cost_) {
  if (implementation_) retain(implementation_);
}

DynMatcher::DynMatcher(DynMatcher&& other) noexcept
    : implementation_(std::exchange(other.implementation_, nullptr)),
      functionName_(std::move(other.functionName_)),
      cost_(other.cost_) {
  // A moved-from string need not be empty, so it is cleared explicitly.
  other.functionName_.clear();
}

DynMatcher& DynMatcher::operator=(const DynMatcher& other) {
  if (this == &other) return *this;
  if (other.implementation_) retain(other.implementation_);
  release(implementation_);
  implementation_ = other.implementation_;
  functionName_ = other.functionName_;
  cost_ = other.cost_;
  return *this;
}

DynMatcher& DynMatcher::operator=(DynMatcher&& other) noexcept {
  if (this == &other) return *this;
  release(implementation_);
  implementation_ = std::exchange(other.implementation_, nullptr);
  functionName_ = std::move(other.functionName_);
  other.functionName_.clear();
  cost_ = other.cost_;
  return *this;
}

DynMatcher::~DynMatcher() { release(implementation_); }

DynMatcher DynMatcher::makeVariadic(VariadicOperator op, std::vector<DynMatcher> inner) {
  // Must come before inner is moved into the new matcher, which would leave nothing to count.
  MatcherCost cost = MatcherCost::ofCall(inner);
  DynMatcher combined(
      op == VariadicOperator::AnyOf
          ? static_cast<MatcherBase*>(
                new VariadicMatcher<&internal::anyOfVariadicOperator>(std::move(inner)))
          : new VariadicMatcher<&internal::allOfVariadicOperator>(std::move(inner)));
  combined.raiseCost(cost);
  return combined;
}

namespace internal {

MatcherBase::Binding combinedBinding(pelko::ArrayRef<DynMatcher> inner) {
  for (const DynMatcher& matcher : inner)
    if (!matcher.bindsNothing()) return MatcherBase::Binding::MayBind;
  return MatcherBase::Binding::None;
}

bool anyRemembersWalk(pelko::ArrayRef<DynMatcher> inner) {
  for (const DynMatcher& matcher : inner)
    if (matcher.remembersWalk()) return true;
  return false;
}

// Stops at the first failure and undoes what earlier inner matchers bound, so the caller sees all
// bindings or none. An empty list matches.
bool allOfMatchAndBind(tavro::Operation* op, SetVector& matchedOps, Bindings& bindings,
                       pelko::ArrayRef<DynMatcher> inner) {
  Bindings::Mark before = bindings.mark();
  for (const DynMatcher& matcher : inner) {
    if (!matcher.matchAndBind(op, matchedOps, bindings)) {
      bindings.rollback(before);
      return false;
    }
  }
  return true;
}

namespace {

// The names by which `matcher` joins a run of a combinator's names: any in an any-of, one alone
// in an all-of, which asks that the operation's name be each of the run's.
pelko::ArrayRef<pelko::StringRef> namesJoining(bool any, const DynMatcher& matcher) {
  MatcherBase* implementation = matcher.getImplementation();
  if (!implementation) return {};
  pelko::ArrayRef<pelko::StringRef> names = implementation->matchedNames();
  // Several names are alternatives; merged into an all-of run they would all be required at once,
  // so such a matcher keeps its own step.
  return any || names.size() == 1 ? names : pelko::ArrayRef<pelko::StringRef>();
}

}  // namespace

// Keeps the order of inner and points into it, so that array must outlive the steps. With names
// {a}, {b, c}, none, {d}, an any-of gets three steps: run a b c, the third matcher, run d. An
// all-of gets four, as {b, c} stays a matcher.
InnerSteps::InnerSteps(bool any, pelko::ArrayRef<DynMatcher> inner) {
  size_t total = 0;
  for (const DynMatcher& matcher : inner) total += namesJoining(any, matcher).size();
  names_.reserve(total);  // the steps point into it
  for (const DynMatcher& matcher : inner) {
    pelko::ArrayRef<pelko::StringRef> names = namesJoining(any, matcher);
    if (names.empty()) {
      steps_.push_back({&matcher, {}});
      continue;
    }
    // A run starts empty at the spot where the next names will be appended; a matcher step in
    // between ends the previous run.
    if (steps_.empty() || steps_.back().matcher)
      steps_.push_back({nullptr, {names_.data() + names_.size(), 0}});
    names_.insert(names_.end(), names.begin(), names.end());
    pelko::ArrayRef<pelko::StringRef>& run = steps_.back().names;
    run = {run.data(), run.size() + names.size()};
  }
}

// Names can stand for the whole combinator only if everything merged into one run. For an all-of
// that run must hold a single name, since a b there means both, not either.
pelko::ArrayRef<pelko::StringRef> InnerSteps::matchedNames(bool any) const {
  if (steps_.size() != 1 || steps_[0].matcher) return {};
  return any || steps_[0].names.size() == 1 ? steps_[0].names : pelko::ArrayRef<pelko::StringRef>();
}

bool anyOfMatchAndBind(tavro::Operation* op, SetVector& matchedOps, Bindings& bindings,
                       pelko::ArrayRef<DynMatcher> inner) {
  // An alternative that fails has undone its own bindings.
  for (const DynMatcher& matcher : inner)
    if (matcher.matchAndBind(op, matchedOps, bindings)) return true;
  return false;
}
}  // namespace internal

}  // namespace tavro::query::matcher
