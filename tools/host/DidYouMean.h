#ifndef TOOLS_HOST_DIDYOUMEAN_H
#define TOOLS_HOST_DIDYOUMEAN_H

#include <cstddef>
#include <string>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Registry.h"

namespace tavro::query::host {

/// The longest unknown name that gets a suggestion; a longer one is no typo of a known name.
inline constexpr size_t kMaxSuggestedNameLength = 64;

/// The names of `known` nearest to `unknown`: those at the least edit distance (an insertion,
/// a deletion, a change of one character, or two neighbours swapped, each counting one, and a
/// change of case alone counting nothing), when that distance is at most 1 for a name of up to
/// 4 characters and 2 or 3 for longer ones; at most 3 of them, in the order of `known`. None
/// when no name is near or `unknown` is longer than `kMaxSuggestedNameLength`.
std::vector<std::string> nearestNames(pelko::StringRef unknown,
                                      const std::vector<pelko::StringRef>& known);

/// For a message of the library that names an unknown matcher (`ErrorType::MatcherNotFound`) or
/// named value (`ErrorType::ValueNotFound`), the text of the note a host prints after it, e.g.
/// "did you mean 'attrIs'?" or "did you mean 'a' or 'b'?", from the host matchers' names and,
/// for a value, the names of `namedValues` (which may be null); empty for any other message and
/// when no name is near.
std::string didYouMean(const matcher::Diagnostics::ErrorContent::Message& message,
                       const matcher::NamedValueMap* namedValues);

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_DIDYOUMEAN_H
