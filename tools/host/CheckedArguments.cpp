#include "CheckedArguments.h"

#include <utility>

namespace tavro::query::host {

CheckedArgumentsDescriptor::CheckedArgumentsDescriptor(std::vector<matcher::ArgKind> kinds,
                                                       Build build)
    // The base reports a wrong count or kind and is asked only then, so it builds nothing.
    : FixedArgumentsDescriptor(kinds, nullptr),
      kinds_(std::move(kinds)),
      build_(std::move(build)) {}

bool CheckedArgumentsDescriptor::fits(pelko::ArrayRef<matcher::ParserValue> args) const {
  if (args.size() != kinds_.size()) return false;
  for (size_t i = 0; i < args.size(); ++i)
    if (!matcher::holdsArgKind(args[i].value, kinds_[i])) return false;
  return true;
}

matcher::VariantMatcher CheckedArgumentsDescriptor::buildMatcher(
    matcher::internal::SourceRange callRange, pelko::ArrayRef<matcher::ParserValue> args,
    matcher::Diagnostics* diagnostics) const {
  if (!fits(args)) return FixedArgumentsDescriptor::buildMatcher(callRange, args, diagnostics);
  return build_(args, diagnostics);
}

void refuseArgument(matcher::Diagnostics* diagnostics, const matcher::ParserValue& arg,
                    const pelko::Twine& reason) {
  diagnostics->addError(arg.range, matcher::ErrorType::MatcherBuildFailed) << reason;
}

}  // namespace tavro::query::host
