// Builds against the installed package alone: a combinator over a host leaf, run by the finder.
#include <cstdio>

#include "query/matcher/MatchFinder.h"
#include "query/matcher/MatchersInternal.h"
#include "tavro/Operation.h"

namespace {
class Always : public tavro::query::matcher::MatcherBase {
 public:
  bool match(tavro::Operation*) override { return true; }
  bool match(tavro::Operation*, tavro::query::matcher::SetVector&) override { return true; }
};
}  // namespace

int main() {
  using tavro::query::matcher::DynMatcher;
  auto root = tavro::Operation::create("root");
  root->addRegion().addBlock().append("child");
  DynMatcher matcher =
      DynMatcher::makeVariadic(DynMatcher::VariadicOperator::AllOf, {DynMatcher(new Always())});
  auto matches = tavro::query::matcher::MatchFinder().collectMatches(root.get(), matcher);
  std::printf("%zu matches\n", matches.size());
  return matches.size() == 2 ? 0 : 1;
}
