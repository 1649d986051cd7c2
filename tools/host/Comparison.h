#ifndef TOOLS_HOST_COMPARISON_H
#define TOOLS_HOST_COMPARISON_H

#include <cstdint>
#include <optional>
#include <utility>

#include "CheckedArguments.h"
#include "pelko/StringRef.h"
#include "pelko/Twine.h"

namespace tavro::query::host {

/// The operators of the matchers that compare a number with a bound: attrCompare, childCount,
/// descendantCount.
enum class Comparison { Less, LessOrEqual, Greater, GreaterOrEqual, Equal, NotEqual };

/// The operator spelt `text`, or nothing.
inline std::optional<Comparison> readComparison(pelko::StringRef text) {
  static const std::pair<const char*, Comparison> kOperators[] = {
      {"<", Comparison::Less},    {"<=", Comparison::LessOrEqual},
      {">", Comparison::Greater}, {">=", Comparison::GreaterOrEqual},
      {"==", Comparison::Equal},  {"!=", Comparison::NotEqual},
  };
  for (const auto& [spelling, comparison] : kOperators)
    if (text == spelling) return comparison;
  return std::nullopt;
}

/// The operator that the String argument `arg` spells, or nothing after refusing it there.
inline std::optional<Comparison> comparisonArg(const matcher::ParserValue& arg,
                                               matcher::Diagnostics* diagnostics) {
  std::optional<Comparison> comparison = readComparison(arg.value.getString());
  if (!comparison)
    refuseArgument(diagnostics, arg,
                   "unknown comparison '" + pelko::Twine(arg.value.getString()) +
                       "': expected <, <=, >, >=, == or !=");
  return comparison;
}

inline bool holds(Comparison comparison, int64_t value, int64_t bound) {
  switch (comparison) {
    case Comparison::Less:
      return value < bound;
    case Comparison::LessOrEqual:
      return value <= bound;
    case Comparison::Greater:
      return value > bound;
    case Comparison::GreaterOrEqual:
      return value >= bound;
    case Comparison::Equal:
      return value == bound;
    case Comparison::NotEqual:
      return value != bound;
  }
  return false;
}

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_COMPARISON_H
