#ifndef TOOLS_HOST_NAMEDVALUES_H
#define TOOLS_HOST_NAMEDVALUES_H

#include <memory>
#include <string>

#include "pelko/StringMap.h"
#include "pelko/StringRef.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Registry.h"

namespace tavro::query::host {

/// Whether an expression can refer to `name`: the expression language reads letters and digits,
/// starting with a letter, and takes "true" and "false" for literals.
bool isUsableName(pelko::StringRef name);

/// What a host says of a name that `isUsableName` refuses, e.g. "'2x' cannot be used in an
/// expression: a name is letters and digits, starting with a letter, and not true or false".
std::string unusableNameMessage(pelko::StringRef name);

/// The values a session keeps under names (`let NAME EXPR`), for the expressions parsed after.
/// Each value is kept as it was when it was defined: a value that used a name keeps what the
/// name held then, whatever the name holds later. Used by one thread at a time; the map it
/// hands out may be read by several parses at once while nothing is defined.
class NamedValues {
 public:
  /// Parses `expr` against `registry` and the values kept so far, and keeps its value under
  /// `name`, releasing what the name held before. A string value gets characters of its own,
  /// so `expr` may go when this returns. When `expr` does not parse, records why in
  /// `diagnostics`, keeps everything as it was and returns false. `name` should be usable.
  bool define(pelko::StringRef name, pelko::StringRef expr, const matcher::Registry& registry,
              matcher::Diagnostics& diagnostics);

  /// The values by name, for the parser.
  const matcher::NamedValueMap& map() const { return values_; }

 private:
  matcher::NamedValueMap values_;
  // The characters of each named string value. The parser's strings refer into the text they
  // were read from; a named one is copied here, and a new value for the name releases it.
  pelko::StringMap<std::unique_ptr<std::string>> strings_;
};

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_NAMEDVALUES_H
