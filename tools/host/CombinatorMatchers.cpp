// The library's combinators (all of, any of, negation, anything), offered to users with the
// documentation of the host's matchers.

#include "HostMatcherGroups.h"

namespace tavro::query::host {
namespace {

pelko::ArrayRef<HostMatcherDoc> combinatorDocs() {
  static const HostMatcherDoc docs[] = {
      {"allOf", "allOf(Matcher,...)", "Every inner matcher matches the operation",
       "allOf(hasName(\"func.def\"), hasDescendant(hasName(\"ctl.loop\")))"},
      {"anyOf", "anyOf(Matcher,...)", "At least one inner matcher matches the operation",
       "anyOf(hasName(\"cmp.lt\"), hasName(\"arith.add\"))"},
      {"anything", "anything()", "Every operation matches", "anything()"},
      {"unless", "unless(Matcher)",
       "The inner matcher does not match the operation; binds nothing, names inside included",
       "allOf(hasName(\"ctl.loop\"), unless(hasDescendant(hasName(\"func.call\"))))"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kCombinatorGroup = {matcher::registerCombinators, combinatorDocs};

}  // namespace tavro::query::host
