/*
 * Checks a matcher call's arguments against the kinds allowed at each position before a build
 * function sees them. A wrong count or kind returns an empty VariantMatcher without calling
 * build_, so build functions can index args and rely on their kinds. They use refuseArgument for a
 * value of the right kind with unusable content.
 */
#include "CheckedArguments.h"

#include <utility>

namespace tavro::query::host {

CheckedArgumentsDescriptor::CheckedArgumentsDescriptor(
    std::vector<std::vector<matcher::ArgKind>> positions, Build build)
    : positions_(std::move(positions)), build_(std::move(build)) {}

namespace {

bool holdsOneOf(const matcher::ParserValue& arg, const std::vector<matcher::ArgKind>& kinds) {
  for (matcher::ArgKind kind : kinds)
    if (matcher::holdsArgKind(arg.value, kind)) return true;
  return false;
}

}  // namespace

matcher::VariantMatcher CheckedArgumentsDescriptor::buildMatcher(
    matcher::internal::SourceRange callRange, pelko::ArrayRef<matcher::ParserValue> args,
    matcher::Diagnostics* diagnostics) const {
  if (args.size() != positions_.size()) {
    diagnostics->addError(callRange, matcher::ErrorType::WrongArgumentCount)
        << positions_.size() << args.size();
    return matcher::VariantMatcher();
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (holdsOneOf(args[i], positions_[i])) continue;
    // Only the first listed kind is passed on, so a position of {Signed, String} is checked here
    // as Signed. Every position must list at least one kind, or front() has nothing to return.
    matcher::checkArgumentKind(args[i], i, positions_[i].front(), diagnostics);
    return matcher::VariantMatcher();
  }
  return build_(args, diagnostics);
}

unsigned CheckedArgumentsDescriptor::getArgCount() const {
  return static_cast<unsigned>(positions_.size());
}

void CheckedArgumentsDescriptor::appendArgKinds(unsigned position,
                                                std::vector<matcher::ArgKind>& kinds) const {
  // A position past the end adds nothing, and kinds already collected stay in front.
  if (position < positions_.size())
    kinds.insert(kinds.end(), positions_[position].begin(), positions_[position].end());
}

void refuseArgument(matcher::Diagnostics* diagnostics, const matcher::ParserValue& arg,
                    const pelko::Twine& reason) {
  diagnostics->addError(arg.range, matcher::ErrorType::MatcherBuildFailed) << reason;
}

}  // namespace tavro::query::host
