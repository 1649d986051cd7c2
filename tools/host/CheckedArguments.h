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

/// A matcher with a fixed list of argument kinds, as `FixedArgumentsDescriptor` checks them,
/// whose values the build function may still refuse: a pattern that does not compile, an
/// operator that is not one, a number that does not read. It then records why with
/// `refuseArgument` and returns a value without payload, which rejects the call.
class CheckedArgumentsDescriptor : public matcher::FixedArgumentsDescriptor {
 public:
  /// Called only with arguments of the declared count and kinds; `diagnostics` is never null.
  using Build = std::function<matcher::VariantMatcher(pelko::ArrayRef<matcher::ParserValue> args,
                                                      matcher::Diagnostics* diagnostics)>;

  CheckedArgumentsDescriptor(std::vector<matcher::ArgKind> kinds, Build build);

  matcher::VariantMatcher buildMatcher(matcher::internal::SourceRange callRange,
                                       pelko::ArrayRef<matcher::ParserValue> args,
                                       matcher::Diagnostics* diagnostics) const override;

 private:
  bool fits(pelko::ArrayRef<matcher::ParserValue> args) const;

  std::vector<matcher::ArgKind> kinds_;
  Build build_;
};

/// Records `ErrorType::MatcherBuildFailed` at `arg`'s range with `reason`, which reads
/// "Failed to build matcher: <reason>.".
void refuseArgument(matcher::Diagnostics* diagnostics, const matcher::ParserValue& arg,
                    const pelko::Twine& reason);

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_CHECKEDARGUMENTS_H
