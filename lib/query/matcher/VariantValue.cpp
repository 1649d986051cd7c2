#include "query/matcher/VariantValue.h"

#include <cassert>
#include <cstdint>
#include <utility>

namespace tavro::query::matcher {

// The two combinators `DynMatcher::makeVariadic` builds; the header declares them extern so that
// every user shares these instances.
template class VariadicMatcher<&internal::allOfVariadicOperator>;
template class VariadicMatcher<&internal::anyOfVariadicOperator>;

// Booleans and integers live inline; only strings and matchers take a separate allocation.
static_assert(sizeof(void*) != 8 || sizeof(VariantValue) == 16,
              "a VariantValue is a 32-bit kind and one 8-byte member");

const char* argKindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::Boolean:
      return "Boolean";
    case ArgKind::Matcher:
      return "Matcher";
    case ArgKind::Signed:
      return "Signed";
    case ArgKind::String:
      return "String";
  }
  // Only a number cast to `ArgKind` by hand gets here.
  return "<Unknown>";
}

// --- VariantMatcher -----------------------------------------------------------------------------

namespace {

enum class UnusableArgument { Skip, Refuse };

// The matchers of `args` in order. An argument that yields none is left out, or, with `Refuse`,
// makes the whole list fail.
std::optional<std::vector<DynMatcher>> collectMatchers(pelko::ArrayRef<VariantMatcher> args,
                                                       UnusableArgument unusable) {
  std::vector<DynMatcher> matchers;
  matchers.reserve(args.size());
  for (const VariantMatcher& arg : args) {
    std::optional<DynMatcher> matcher = arg.getDynMatcher();
    if (matcher)
      matchers.push_back(std::move(*matcher));
    else if (unusable == UnusableArgument::Refuse)
      return std::nullopt;
  }
  return matchers;
}

}  // namespace

VariantMatcher::Payload::~Payload() = default;

std::optional<DynMatcher> VariantMatcher::SinglePayload::getDynMatcher() const { return matcher; }

std::string VariantMatcher::SinglePayload::getTypeAsString() const { return "Matcher"; }

VariantMatcher::VariadicOpPayload::VariadicOpPayload(DynMatcher::VariadicOperator variadicOp,
                                                     std::vector<VariantMatcher> inner)
    : op(variadicOp),
      args(std::move(inner)),
      // Skipping never fails, so the list is always there. Built here, never later: the payload
      // is immutable and shared across threads.
      combined(DynMatcher::makeVariadic(op, *collectMatchers(args, UnusableArgument::Skip))) {}

std::optional<DynMatcher> VariantMatcher::VariadicOpPayload::getDynMatcher() const {
  return combined;
}

std::string VariantMatcher::VariadicOpPayload::getTypeAsString() const {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i != 0) text += " & ";
    text += args[i].getTypeAsString();
  }
  return text;
}

std::optional<DynMatcher> VariantMatcher::MatcherOps::constructVariadicOperator(
    DynMatcher::VariadicOperator op, pelko::ArrayRef<VariantMatcher> inner) const {
  std::optional<std::vector<DynMatcher>> matchers =
      collectMatchers(inner, UnusableArgument::Refuse);
  if (!matchers) return std::nullopt;
  return DynMatcher::makeVariadic(op, std::move(*matchers));
}

MatcherCost MatcherCost::ofCall(pelko::ArrayRef<ParserValue> args) {
  MatcherCost cost{1, 1};
  for (const ParserValue& arg : args)
    if (arg.value.isMatcher()) cost = cost.withArgument(arg.value.getMatcher().getCost());
  return cost;
}

void VariantMatcher::raiseCost(MatcherCost atLeast) { cost = MatcherCost::atLeast(cost, atLeast); }

VariantMatcher VariantMatcher::SingleMatcher(DynMatcher matcher) {
  MatcherCost cost = matcher.getCost();
  // make_shared puts the count and the payload in one allocation.
  return VariantMatcher(std::make_shared<const SinglePayload>(std::move(matcher)), cost);
}

VariantMatcher VariantMatcher::VariadicOperatorMatcher(DynMatcher::VariadicOperator op,
                                                       pelko::ArrayRef<VariantMatcher> args) {
  MatcherCost cost{1, 1};
  for (const VariantMatcher& arg : args) cost = cost.withArgument(arg.getCost());
  return VariantMatcher(std::make_shared<const VariadicOpPayload>(op, args.vec()), cost);
}

std::optional<DynMatcher> VariantMatcher::getDynMatcher() const {
  if (!payload) return std::nullopt;
  std::optional<DynMatcher> matcher = payload->getDynMatcher();
  if (matcher) matcher->raiseCost(cost);
  return matcher;
}

std::string VariantMatcher::getTypeAsString() const { return "<Nothing>"; }

// --- VariantValue -------------------------------------------------------------------------------

VariantValue::VariantValue(bool boolean) { setBoolean(boolean); }

VariantValue::VariantValue(int64_t signedValue) { setSigned(signedValue); }

VariantValue::VariantValue(pelko::StringRef string) { setString(string); }

VariantValue::VariantValue(const VariantMatcher& matcher) { setMatcher(matcher); }

VariantValue::VariantValue(const VariantValue& other) : VariantValue() { *this = other; }

VariantValue& VariantValue::operator=(const VariantValue& other) {
  if (this == &other) return *this;
  switch (other.kind) {
    case Kind::Boolean:
      setBoolean(other.value.boolean);
      break;
    case Kind::Signed:
      setSigned(other.value.signedValue);
      break;
    case Kind::String:
      setString(*other.value.string);
      break;
    case Kind::Matcher:
      setMatcher(*other.value.matcher);
      break;
    case Kind::Nothing:
      reset();
      break;
  }
  return *this;
}

void VariantValue::reset() {
  switch (kind) {
    case Kind::String:
      delete value.string;
      break;
    case Kind::Matcher:
      delete value.matcher;
      break;
    case Kind::Boolean:
    case Kind::Nothing:
    case Kind::Signed:
      break;
  }
  kind = Kind::Nothing;
}

// Each getter answers a value of another kind with a fixed empty result instead of reading the
// union as a member it does not hold.

bool VariantValue::getBoolean() const {
  assert(isBoolean() && "getBoolean on a value of another kind");
  return isBoolean() && value.boolean;
}

int64_t VariantValue::getSigned() const {
  assert(isSigned() && "getSigned on a value of another kind");
  return isSigned() ? value.signedValue : 0;
}

const pelko::StringRef& VariantValue::getString() const {
  assert(isString() && "getString on a value of another kind");
  static const pelko::StringRef noString;
  return isString() ? *value.string : noString;
}

const VariantMatcher& VariantValue::getMatcher() const {
  assert(isMatcher() && "getMatcher on a value of another kind");
  static const VariantMatcher noMatcher;
  return isMatcher() ? *value.matcher : noMatcher;
}

void VariantValue::setBoolean(bool boolean) {
  reset();
  value.boolean = boolean;
  kind = Kind::Boolean;
}

void VariantValue::setSigned(int64_t signedValue) {
  reset();
  value.signedValue = signedValue;
  kind = Kind::Signed;
}

// The new copy is made before the old content goes: the argument may be this value's own
// content, as in `value.setString(value.getString())`.

void VariantValue::setString(const pelko::StringRef& string) {
  auto* copy = new pelko::StringRef(string);
  reset();
  value.string = copy;
  kind = Kind::String;
}

void VariantValue::setMatcher(const VariantMatcher& matcher) {
  auto* copy = new VariantMatcher(matcher);
  reset();
  value.matcher = copy;
  kind = Kind::Matcher;
}

std::string VariantValue::getTypeAsString() const {
  switch (kind) {
    case Kind::Boolean:
      return "Boolean";
    case Kind::Matcher:
      return "Matcher";
    case Kind::Nothing:
      return "Nothing";
    case Kind::Signed:
      return "Signed";
    case Kind::String:
      return "String";
  }
  return "Nothing";  // unreachable: only this class sets the kind
}

bool holdsArgKind(const VariantValue& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::Boolean:
      return value.isBoolean();
    case ArgKind::Matcher:
      return value.isMatcher();
    case ArgKind::Signed:
      return value.isSigned();
    case ArgKind::String:
      return value.isString();
  }
  return false;
}

}  // namespace tavro::query::matcher
