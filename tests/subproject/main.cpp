// Parses an expression against a one-matcher registry and runs it: the library works as a
// subproject. Written as the parent's developers write, old-style casts included, which the
// library's own warnings would refuse.
#include <memory>
#include <optional>
#include <vector>

#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"
#include "tavro/Operation.h"

namespace {
using namespace tavro::query::matcher;

class Always : public MatcherBase {
 public:
  bool match(tavro::Operation*) override { return true; }
  bool match(tavro::Operation*, SetVector&) override { return true; }
};

class AlwaysDescriptor : public internal::MatcherDescriptor {
 public:
  VariantMatcher buildMatcher(internal::SourceRange, pelko::ArrayRef<ParserValue>,
                              internal::Diagnostics*) const override {
    return VariantMatcher::SingleMatcher(DynMatcher(new Always()));
  }
  bool hasVariadicArgs() const override { return false; }
  unsigned getArgCount() const override { return 0; }
  void appendArgKinds(unsigned, std::vector<ArgKind>&) const override {}
};
}  // namespace

int main() {
  Registry registry;
  registry.registerMatcherDescriptor("always", std::make_unique<AlwaysDescriptor>());
  internal::Diagnostics diagnostics;
  pelko::StringRef text("always()");
  std::optional<DynMatcher> matcher =
      internal::Parser::parseMatcherExpression(text, registry, nullptr, &diagnostics);
  if (!matcher) return 1;
  auto root = tavro::Operation::create("root");
  root->addRegion().addBlock().append("child");
  int found = (int)MatchFinder().collectMatches(root.get(), *matcher).size();
  return found == 2 ? 0 : 1;
}
