// A host of the matcher library in one file: the one that docs/host-guide.md builds step by
// step. The guide's code blocks are quoted from here, and a test checks that each of them still
// is, so the guide shows code that compiles and runs.
//
//   match-example FILE EXPRESSION           run EXPRESSION over the IR in FILE, print the matches
//   match-example FILE EXPRESSION OFFSET    list the completions at byte OFFSET of EXPRESSION
//
// It knows hasName(String), hasChild(Matcher), allOf(Matcher,...) and anyOf(Matcher,...).

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/Descriptors.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/MatchersInternal.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"
#include "query/matcher/RegistryManager.h"
#include "query/matcher/VariantValue.h"
#include "tavro/IRReader.h"
#include "tavro/Operation.h"
#include "tavro/query/QuerySession.h"

namespace {

using namespace tavro::query;
using matcher::ArgKind;
using matcher::Diagnostics;
using matcher::DynMatcher;
using matcher::FixedArgumentsDescriptor;
using matcher::MatcherBase;
using matcher::MatcherCompletion;
using matcher::MatchFinder;
using matcher::NamedValueMap;
using matcher::Parser;
using matcher::ParserValue;
using matcher::SetVector;
using matcher::VariantMatcher;

// --- Step 2: leaf matchers -----------------------------------------------------------------

class LeafMatcher : public MatcherBase {
 public:
  LeafMatcher() : MatcherBase(Binding::None) {}  // the finder need only ask the first form
  bool match(tavro::Operation* op) final { return matches(*op); }
  bool match(tavro::Operation* op, SetVector&) final { return matches(*op); }

 private:
  virtual bool matches(const tavro::Operation& op) const = 0;
};

class NameMatcher : public LeafMatcher {
 public:
  explicit NameMatcher(std::string name) : name_(std::move(name)) {}

 private:
  bool matches(const tavro::Operation& op) const override {
    return op.getName() == pelko::StringRef(name_);
  }
  std::string name_;  // a copy: the expression text it came from does not live on
};

// --- Step 3: a matcher that binds ----------------------------------------------------------

std::vector<tavro::Operation*> childrenOf(const tavro::Operation& op) {
  std::vector<tavro::Operation*> children;
  for (const auto& region : op.getRegions())
    for (const auto& block : region->getBlocks())
      for (const auto& child : block->getOperations()) children.push_back(child);
  return children;
}

class HasChildMatcher : public MatcherBase {
 public:
  explicit HasChildMatcher(DynMatcher inner) : inner_(std::move(inner)) {}

  bool match(tavro::Operation*) override { return false; }

  bool match(tavro::Operation* op, SetVector& matchedOps) override {
    // The inner matcher binds into a set of its own, so that a candidate it rejects after
    // binding something leaves nothing behind.
    SetVector innerOps;
    for (tavro::Operation* child : childrenOf(*op)) {
      innerOps.clear();
      if (!inner_.match(child, innerOps)) continue;
      matchedOps.insert(child);
      for (tavro::Operation* bound : innerOps) matchedOps.insert(bound);
      return true;
    }
    return false;
  }

 private:
  DynMatcher inner_;
};

// --- Step 4: descriptors -------------------------------------------------------------------

VariantMatcher buildHasName(pelko::ArrayRef<ParserValue> args) {
  return VariantMatcher::SingleMatcher(
      DynMatcher(new NameMatcher(args[0].value.getString().str())));
}

VariantMatcher buildHasChild(pelko::ArrayRef<ParserValue> args) {
  std::optional<DynMatcher> inner = args[0].value.getMatcher().getDynMatcher();
  if (!inner) return VariantMatcher();
  return VariantMatcher::SingleMatcher(DynMatcher(new HasChildMatcher(std::move(*inner))));
}

// --- Step 5: registration ------------------------------------------------------------------

void registerMatchers(matcher::Registry& registry) {
  matcher::registerCombinators(registry);  // allOf, anyOf, unless, anything
  registry.registerMatcherDescriptor(
      "hasName", std::make_unique<FixedArgumentsDescriptor>(std::vector<ArgKind>{ArgKind::String},
                                                            buildHasName));
  registry.registerMatcherDescriptor(
      "hasChild", std::make_unique<FixedArgumentsDescriptor>(std::vector<ArgKind>{ArgKind::Matcher},
                                                             buildHasChild));
}

// --- Step 7: completion --------------------------------------------------------------------

void printCompletions(pelko::raw_ostream& out, pelko::StringRef text, unsigned cursorOffset,
                      const matcher::Registry& registry, const NamedValueMap& namedValues) {
  std::vector<MatcherCompletion> candidates =
      Parser::completeExpression(text, cursorOffset, registry, &namedValues);
  for (const MatcherCompletion& candidate : candidates)
    out << candidate.displayText << " -> " << candidate.insertText << '\n';
}

// --- Step 8: finding and printing matches --------------------------------------------------

void printMatches(pelko::raw_ostream& out, QuerySession& session, tavro::Operation* root,
                  const DynMatcher& parsed) {
  MatchFinder finder;
  std::vector<MatchFinder::MatchResult> matches = finder.collectMatches(root, parsed);
  for (const auto& match : matches) {
    finder.printMatch(out, session, match.rootOp);  // the operation that matched
    if (!parsed.getFunctionName().empty())
      for (tavro::Operation* bound : match.matchedOps)  // what the match bound
        finder.printMatch(out, session, bound, parsed.getFunctionName());
  }
  out << matches.size() << (matches.size() == 1 ? " match.\n" : " matches.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    pelko::errs() << "usage: match-example FILE EXPRESSION [OFFSET]\n";
    return 2;
  }
  pelko::raw_fd_ostream& out = pelko::outs();
  pelko::raw_fd_ostream& errs = pelko::errs();
  out.enableColors(out.isDisplayed());

  // Step 1: the IR and the session.
  QuerySession session;
  std::unique_ptr<tavro::Operation> root = tavro::readIRFile(argv[1], session, errs);
  if (!root) return 1;

  matcher::Registry registry;
  registerMatchers(registry);
  NamedValueMap namedValues;  // the host's own named values; none here
  std::string expression = argv[2];

  if (argc == 4) {
    printCompletions(out, expression, static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                     registry, namedValues);
    return 0;
  }

  // Step 6: parsing, with diagnostics.
  Diagnostics diagnostics;
  pelko::StringRef text(expression);
  std::optional<DynMatcher> parsed =
      Parser::parseMatcherExpression(text, registry, &namedValues, &diagnostics);
  if (!parsed) {
    diagnostics.printWithSource(errs, text);  // each message, its line, a caret
    return 1;
  }
  printMatches(out, session, root.get(), *parsed);
  out.flush();
  return 0;
}
