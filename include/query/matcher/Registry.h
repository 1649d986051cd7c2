#ifndef QUERY_MATCHER_REGISTRY_H
#define QUERY_MATCHER_REGISTRY_H

#include <memory>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/StringMap.h"
#include "pelko/StringRef.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Export.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::matcher {

namespace internal {

/// How a host builds one kind of matcher from parsed arguments and describes what it accepts.
/// The library calls a descriptor only through these operations, in this slot order. Once
/// registered it is owned by the registry, and every parse and completion against the registry
/// may call it, several threads at once, so it must not change after registration.
class QUERY_MATCHER_API MatcherDescriptor {
 public:
  virtual ~MatcherDescriptor();

  /// Builds the matcher for a call at `callRange` with `args` in source order. A value without
  /// payload rejects the call; the descriptor then records why in `diagnostics` (never null),
  /// since the library adds nothing of its own.
  virtual VariantMatcher buildMatcher(SourceRange callRange, pelko::ArrayRef<ParserValue> args,
                                      Diagnostics* diagnostics) const = 0;
  /// Whether the matcher takes any number of arguments.
  virtual bool hasVariadicArgs() const = 0;
  /// The fixed number of arguments; asked only when `hasVariadicArgs` is false.
  virtual unsigned getArgCount() const = 0;
  /// Appends the kinds accepted at argument `position` (from 0), in the order completion shows
  /// them. Asked only below `getArgCount`, or at any position when variadic.
  virtual void appendArgKinds(unsigned position, std::vector<ArgKind>& kinds) const = 0;
};

}  // namespace internal

/// The descriptor base that hosts derive from, outside `internal`.
using internal::MatcherDescriptor;

/// The named values an expression may use: caller-owned, passed as an optional const pointer,
/// only read by the library. The characters its String values refer to must live as long as
/// the map holds them.
using NamedValueMap = pelko::StringMap<VariantValue>;

/// The matchers a user can name: a map from exact, case-sensitive names (the empty name
/// included) to the descriptors that the registry owns. Register everything before parsing or
/// completing against the registry; after that it is only read, and may be read by several
/// threads at once, but registration must not overlap any other use.
class QUERY_MATCHER_API Registry {
 public:
  /// Registers `descriptor` under `name`, replacing and destroying -- once the new one is in
  /// place, before this returns -- an earlier descriptor of that name. A null descriptor is
  /// refused and leaves the registry unchanged (an assertion in debug builds).
  void registerMatcherDescriptor(pelko::StringRef name,
                                 std::unique_ptr<internal::MatcherDescriptor> descriptor);

 private:
  friend class RegistryManager;
  pelko::StringMap<std::unique_ptr<internal::MatcherDescriptor>> descriptorMap;
};

}  // namespace tavro::query::matcher

#endif  // QUERY_MATCHER_REGISTRY_H
