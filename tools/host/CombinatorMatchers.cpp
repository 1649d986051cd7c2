// The library's combinators, offered to users with the documentation of the host's matchers.

#include "HostMatcherGroups.h"

namespace tavro::query::host {
namespace {

pelko::ArrayRef<HostMatcherDoc> combinatorDocs() {
  static const HostMatcherDoc docs[] = {
      {"allOf", "allOf(Matcher,...)", "Every inner matcher matches the operation",
       "allOf(hasName(\"func.def\"), hasDescendant(hasName(\"ctl.loop\")))"},
      {"anyOf", "anyOf(Matcher,...)", "At least one inner matcher matches the operation",
       "anyOf(hasName(\"cmp.lt\"), hasName(\"arith.add\"))"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kCombinatorGroup = {matcher::registerCombinators, combinatorDocs};

}  // namespace tavro::query::host
