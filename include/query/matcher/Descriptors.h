#ifndef QUERY_MATCHER_DESCRIPTORS_H
#define QUERY_MATCHER_DESCRIPTORS_H

#include <cstddef>
#include <functional>
#include <vector>

#include "pelko/ArrayRef.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Export.h"
#include "query/matcher/MatchersInternal.h"
#include "query/matcher/Registry.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::matcher {

/// Ready descriptors, so that a host writes only what is its own: the matchers and the
/// functions that make them. Each is immutable once made; the registry that holds it may be
/// read by several threads at once.

/// Checks that `arg`, the argument at `position` (from 0), holds `expected`. When it does not,
/// records `ErrorType::WrongArgumentType` at the argument's range, with the position from 1,
/// the name of `expected` and the argument's type text, and returns false.
QUERY_MATCHER_API bool checkArgumentKind(const ParserValue& arg, size_t position, ArgKind expected,
                                         Diagnostics* diagnostics);

/// A matcher with a fixed list of argument kinds. A call with another number of arguments
/// records `ErrorType::WrongArgumentCount` at the call's range (the expected count, then the
/// actual one); an argument of another kind is reported by `checkArgumentKind`, the first in
/// source order only. Either rejects the call. Otherwise `build` makes the matcher from the
/// arguments, which then hold exactly the declared kinds, so it may read them with the getters
/// directly. Completion shows the kinds as the signature, e.g. "Matcher: attrIs(String, String)".
/// Made with `MatcherBase::Binding::None`, it declares for every matcher that `build` makes
/// that its two-argument match binds nothing, so that the match finder asks only the
/// one-argument match; for hosts whose implementations do not declare it themselves. The
/// promise is the host's: a descriptor whose matchers bind must not be made so.
class QUERY_MATCHER_API FixedArgumentsDescriptor : public MatcherDescriptor {
 public:
  /// Makes the matcher from checked arguments. It is called on the parsing thread, and parses
  /// on several threads over one registry call it at once, so it must not change state that
  /// they share. A value without payload rejects the call without an error of its own, so it
  /// should not yield one.
  using BuildFunction = std::function<VariantMatcher(pelko::ArrayRef<ParserValue> args)>;

  FixedArgumentsDescriptor(std::vector<ArgKind> kinds, BuildFunction build,
                           MatcherBase::Binding binding = MatcherBase::Binding::MayBind);

  VariantMatcher buildMatcher(SourceRange callRange, pelko::ArrayRef<ParserValue> args,
                              Diagnostics* diagnostics) const override;
  bool hasVariadicArgs() const override { return false; }
  unsigned getArgCount() const override;
  void appendArgKinds(unsigned position, std::vector<ArgKind>& kinds) const override;

 private:
  std::vector<ArgKind> kinds_;
  BuildFunction build_;
  MatcherBase::Binding binding_;
};

/// All-of or any-of over any number of matcher arguments, as
/// `VariantMatcher::VariadicOperatorMatcher` builds it. An argument that is not a matcher is
/// reported by `checkArgumentKind` and rejects the call. Completion shows
/// "Matcher: NAME(Matcher,...)".
class QUERY_MATCHER_API VariadicOperatorDescriptor : public MatcherDescriptor {
 public:
  explicit VariadicOperatorDescriptor(DynMatcher::VariadicOperator op) : op_(op) {}

  VariantMatcher buildMatcher(SourceRange callRange, pelko::ArrayRef<ParserValue> args,
                              Diagnostics* diagnostics) const override;
  bool hasVariadicArgs() const override { return true; }
  unsigned getArgCount() const override { return 0; }
  void appendArgKinds(unsigned position, std::vector<ArgKind>& kinds) const override;

 private:
  DynMatcher::VariadicOperator op_;
};

/// Registers the combinators, replacing earlier descriptors of their names; a host that
/// registers its own afterwards replaces these:
///
///   allOf(Matcher,...), anyOf(Matcher,...)   `VariadicOperatorDescriptor`s
///   unless(Matcher)   matches where the inner matcher does not: neither its one-argument nor
///                     its two-argument match succeeds (the second asked only where the inner
///                     matcher may bind, into a set of its own). It binds nothing, names inside
///                     it included, and declares `MatcherBase::Binding::None`.
///   anything()        matches every operation and binds nothing.
///
/// `unless` and `anything` are `FixedArgumentsDescriptor`s, and report a wrong count or kind as
/// those do.
QUERY_MATCHER_API void registerCombinators(Registry& registry);

}  // namespace tavro::query::matcher

#endif  // QUERY_MATCHER_DESCRIPTORS_H
