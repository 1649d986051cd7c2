#ifndef TOOLS_HOST_CHECKEDARGUMENTS_H
#define TOOLS_HOST_CHECKEDARGUMENTS_H

#include <functional>
#include <string>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "pelko/Twine.h"
#include "query/matcher/Descriptors.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::host {

/// A matcher with a fixed number of arguments, each of one of the kinds its position lists,
/// whose values the build function may still refuse: a pattern that does not compile, an
/// operator that is not one, a number that does not read. It then records why with
/// `refuseArgument` and returns a value without payload, which rejects the call.
///
/// A call with another number of arguments records `ErrorType::WrongArgumentCount` at the
/// call; an argument of none of its position's kinds records `ErrorType::WrongArgumentType`
/// with the position's first kind as the expected one, the first such argument only, as
/// `FixedArgumentsDescriptor` does. Completion shows a position's kinds joined by "|", e.g.
/// "Matcher: attrIs(String, String|Signed)".
class CheckedArgumentsDescriptor : public matcher::MatcherDescriptor {
 public:
  /// Called only with arguments of the declared count and kinds; `diagnostics` is never null.
  using Build = std::function<matcher::VariantMatcher(pelko::ArrayRef<matcher::ParserValue> args,
                                                      matcher::Diagnostics* diagnostics)>;

  CheckedArgumentsDescriptor(std::vector<std::vector<matcher::ArgKind>> positions, Build build);

  matcher::VariantMatcher buildMatcher(matcher::internal::SourceRange callRange,
                                       pelko::ArrayRef<matcher::ParserValue> args,
                                       matcher::Diagnostics* diagnostics) const override;
  bool hasVariadicArgs() const override { return false; }
  unsigned getArgCount() const override;
  void appendArgKinds(unsigned position, std::vector<matcher::ArgKind>& kinds) const override;

 private:
  std::vector<std::vector<matcher::ArgKind>> positions_;
  Build build_;
};

/// Records `ErrorType::MatcherBuildFailed` at `arg`'s range with `reason`, which reads
/// "Failed to build matcher: <reason>.".
void refuseArgument(matcher::Diagnostics* diagnostics, const matcher::ParserValue& arg,
                    const pelko::Twine& reason);

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_CHECKEDARGUMENTS_H
