#ifndef QUERY_MATCHER_REGISTRYMANAGER_H
#define QUERY_MATCHER_REGISTRYMANAGER_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Export.h"
#include "query/matcher/Registry.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::matcher {

/// One completion candidate: the text to insert at the cursor and the text to show. A plain
/// value that owns copies of both texts.
struct MatcherCompletion {
  MatcherCompletion(pelko::StringRef insert, pelko::StringRef display)
      : insertText(insert.str()), displayText(display.str()) {}
  bool operator==(const MatcherCompletion& other) const {
    return insertText == other.insertText && displayText == other.displayText;
  }

  std::string insertText;
  std::string displayText;
};

/// The library's operations over a registry. Stateless; they only read the registry, so they
/// may run on several threads at once over one registry that nobody registers into meanwhile.
class QUERY_MATCHER_API RegistryManager {
 public:
  /// The descriptor registered under exactly `name`, or nothing (no error is recorded). The
  /// pointer stays valid while the registry holds that descriptor.
  static std::optional<const internal::MatcherDescriptor*> lookupMatcherCtor(
      pelko::StringRef name, const Registry& registry);

  /// Builds a matcher through `descriptor` for the call at `callRange`. With a non-empty
  /// `bindingName` and a built matcher, the result is a single matcher carrying that name, or,
  /// when the value yields no `DynMatcher`, nothing with `ErrorType::BindingUnsupported` at
  /// `callRange`. A rejection by the descriptor passes through unchanged. A null descriptor
  /// asserts in debug builds and gives a value without payload, and no error, in release builds.
  static VariantMatcher constructMatcher(const internal::MatcherDescriptor* descriptor,
                                         internal::SourceRange callRange,
                                         pelko::StringRef bindingName,
                                         pelko::ArrayRef<ParserValue> args,
                                         internal::Diagnostics* diagnostics);

  /// The kinds accepted at a completion point inside the open calls of `context` (outermost
  /// first; no null descriptors): `ArgKind::Matcher` and every kind that some call accepts at
  /// its position, ascending, each once. A null descriptor asserts in debug builds and is
  /// skipped in release builds.
  static std::vector<ArgKind> getAcceptedCompletionTypes(
      pelko::ArrayRef<std::pair<const internal::MatcherDescriptor*, unsigned>> context);

  /// One candidate per registered matcher, in the registry's order, with its signature as the
  /// display text (e.g. "Matcher: foo(Signed|String, Matcher)") and its name and "(" as the
  /// insert text ("foo()" without arguments, "foo(\"" when the first argument is a String).
  static std::vector<MatcherCompletion> getMatcherCompletions(
      pelko::ArrayRef<ArgKind> acceptedTypes, const Registry& registry);
};

}  // namespace tavro::query::matcher

#endif  // QUERY_MATCHER_REGISTRYMANAGER_H
