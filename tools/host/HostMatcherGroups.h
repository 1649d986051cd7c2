#ifndef TOOLS_HOST_HOSTMATCHERGROUPS_H
#define TOOLS_HOST_HOSTMATCHERGROUPS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CheckedArguments.h"
#include "HostMatchers.h"
#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "query/matcher/Descriptors.h"
#include "query/matcher/MatchersInternal.h"
#include "query/matcher/Registry.h"
#include "query/matcher/VariantValue.h"
#include "tavro/Operation.h"

namespace tavro::query::host {

/// The host matchers come in groups, each in a source of its own with the documentation records
/// of the matchers it registers. `registerHostMatchers` and `hostMatcherDocs` go through the
/// table in HostMatchers.cpp, one line per group; a new group adds its line there and its
/// declaration here.
struct HostMatcherGroup {
  void (*registerIn)(matcher::Registry& registry);
  /// One record per matcher that `registerIn` registers, in any order.
  pelko::ArrayRef<HostMatcherDoc> (*docs)();
};

/// allOf, anyOf, unless, anything: the library's combinators.
extern const HostMatcherGroup kCombinatorGroup;
/// hasName, isLeaf, regionCount: what the operation alone shows.
extern const HostMatcherGroup kLeafGroup;
/// hasAttr, attrIs, attrCompare: its attributes, as text or as integers.
extern const HostMatcherGroup kAttrGroup;
/// hasChild, hasDescendant, hasParent, hasAncestor: a related operation matches.
extern const HostMatcherGroup kRelationGroup;
/// hasNameMatching, attrMatching: a regular expression matches.
extern const HostMatcherGroup kPatternGroup;
/// childCount, descendantCount, follows, precedes, inRegion: how many it holds, where it is.
extern const HostMatcherGroup kPlaceGroup;
/// hasOperand, operand, hasUser, dependsOn, feeds, and what an operation's values, types, block
/// and successors show: the dataflow.
extern const HostMatcherGroup kDataflowGroup;

// What the groups' matchers and build functions share.

/// A matcher that looks at the operation alone and binds nothing. Both forms answer alike,
/// so the finder need only ask the first. Each is a `LeafMatcherOver` its own class.
class LeafMatcher : public matcher::MatcherBase {
 public:
  LeafMatcher() : MatcherBase(Binding::None) {}
};

/// A leaf matcher that answers with `Derived`'s `bool matches(const tavro::Operation&) const`,
/// called directly: the finder's one virtual call per operation is then the only one, as an
/// any-of of eight names makes eight calls and not sixteen.
template <typename Derived>
class LeafMatcherOver : public LeafMatcher {
 public:
  bool match(tavro::Operation* op) final { return answer(*op); }
  bool match(tavro::Operation* op, matcher::SetVector&) final { return answer(*op); }

 private:
  bool answer(const tavro::Operation& op) const {
    return static_cast<const Derived*>(this)->matches(op);
  }
};

inline matcher::VariantMatcher single(matcher::MatcherBase* implementation) {
  return matcher::VariantMatcher::SingleMatcher(matcher::DynMatcher(implementation));
}

inline std::string stringArg(const matcher::ParserValue& arg) {
  return arg.value.getString().str();
}

/// Registers `name` as a call with exactly as many arguments as `positions` lists, each of one
/// of its position's kinds, built by `build`, which may refuse an argument's value
/// (CheckedArguments.h).
inline void addCheckedMatcher(matcher::Registry& registry, pelko::StringRef name,
                              std::vector<std::vector<matcher::ArgKind>> positions,
                              CheckedArgumentsDescriptor::Build build) {
  registry.registerMatcherDescriptor(
      name, std::make_unique<CheckedArgumentsDescriptor>(std::move(positions), std::move(build)));
}

/// Registers `name` as a call with exactly the arguments `kinds`, built by `build`.
inline void addMatcher(matcher::Registry& registry, pelko::StringRef name,
                       std::vector<matcher::ArgKind> kinds,
                       matcher::FixedArgumentsDescriptor::BuildFunction build) {
  registry.registerMatcherDescriptor(name, std::make_unique<matcher::FixedArgumentsDescriptor>(
                                               std::move(kinds), std::move(build)));
}

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_HOSTMATCHERGROUPS_H
