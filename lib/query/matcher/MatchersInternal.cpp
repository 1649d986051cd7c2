#include "query/matcher/MatchersInternal.h"

#include <utility>

namespace tavro::query::matcher {

MatcherBase::~MatcherBase() = default;

void DynMatcher::retain(MatcherBase* implementation) {
  // Taking a share needs no ordering: the taker already holds one that keeps it alive.
  implementation->refCount_.fetch_add(1, std::memory_order_relaxed);
}

void DynMatcher::release(MatcherBase* implementation) {
  if (!implementation) return;
  // Release so that every use through this handle happens before the delete; the thread that
  // deletes acquires them all.
  if (implementation->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete implementation;
}

DynMatcher::DynMatcher(MatcherBase* implementation) : implementation_(implementation) {
  assert(implementation && "DynMatcher needs an implementation");
  if (implementation_) retain(implementation_);
}

DynMatcher::DynMatcher(const DynMatcher& other)
    : implementation_(other.implementation_), functionName_(other.functionName_) {
  if (implementation_) retain(implementation_);
}

DynMatcher::DynMatcher(DynMatcher&& other) noexcept
    : implementation_(std::exchange(other.implementation_, nullptr)),
      functionName_(std::move(other.functionName_)) {
  other.functionName_.clear();
}

DynMatcher& DynMatcher::operator=(const DynMatcher& other) {
  if (this == &other) return *this;
  if (other.implementation_) retain(other.implementation_);
  release(implementation_);
  implementation_ = other.implementation_;
  functionName_ = other.functionName_;
  return *this;
}

DynMatcher& DynMatcher::operator=(DynMatcher&& other) noexcept {
  if (this == &other) return *this;
  release(implementation_);
  implementation_ = std::exchange(other.implementation_, nullptr);
  functionName_ = std::move(other.functionName_);
  other.functionName_.clear();
  return *this;
}

DynMatcher::~DynMatcher() { release(implementation_); }

DynMatcher DynMatcher::makeVariadic(VariadicOperator op, std::vector<DynMatcher> inner) {
  if (op == VariadicOperator::AnyOf)
    return DynMatcher(new VariadicMatcher<&internal::anyOfVariadicOperator>(std::move(inner)));
  return DynMatcher(new VariadicMatcher<&internal::allOfVariadicOperator>(std::move(inner)));
}

namespace internal {

MatcherBase::Binding combinedBinding(pelko::ArrayRef<DynMatcher> inner) {
  for (const DynMatcher& matcher : inner)
    if (!matcher.bindsNothing()) return MatcherBase::Binding::MayBind;
  return MatcherBase::Binding::None;
}
}  // namespace internal

}  // namespace tavro::query::matcher
