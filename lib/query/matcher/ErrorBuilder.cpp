/*
 * Adds an error and all its arguments in one call; the first twine fills $0 of the message
 * template, the next $1.
 */
#include <cassert>

#include "query/matcher/Diagnostics.h"

namespace tavro::query::matcher::internal {

void addError(Diagnostics* diagnostics, SourceRange range, ErrorType type,
              std::initializer_list<pelko::Twine> args) {
  assert(diagnostics && "errors need a collector");
  Diagnostics::ArgStream stream = diagnostics->addError(range, type);
  for (const pelko::Twine& arg : args) stream << arg;
}

}  // namespace tavro::query::matcher::internal
