// A minimal host: it builds a small IR in code, registers two matchers, parses a matcher
// expression with diagnostics, and prints every match as a note under its source line.
//
//   match-example ['EXPRESSION']
//
// Without an argument it runs anyOf(hasName("arith.addi"), hasName("arith.muli")).extract("op").

#include <memory>
#include <string>
#include <vector>

#include "pelko/raw_ostream.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "query/matcher/Registry.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"
#include "tavro/query/QuerySession.h"

namespace {

using namespace tavro::query::matcher;
using internal::Diagnostics;
using internal::ErrorType;
using internal::SourceRange;

// The text the IR below stands for; every operation's location points into it.
const char kSource[] =
    "func.func {\n"
    "  %0 = arith.addi\n"
    "  %1 = arith.muli\n"
    "  func.return\n"
    "}\n";

std::unique_ptr<tavro::Operation> buildModule() {
  auto at = [](unsigned line, unsigned column) {
    return tavro::FileLineColLoc::get("example.ir", line, column);
  };
  auto func = tavro::Operation::create("func.func", at(1, 1));
  tavro::Block& body = func->addRegion().addBlock();
  body.append("arith.addi", at(2, 8));
  body.append("arith.muli", at(3, 8));
  body.append("func.return", at(4, 3));
  return func;
}

// A leaf matcher: the operation's name is exactly the given one.
class HasName : public MatcherBase {
 public:
  explicit HasName(std::string name) : name_(std::move(name)) {}
  bool match(tavro::Operation* op) override { return op->getName() == pelko::StringRef(name_); }
  bool match(tavro::Operation* op, SetVector&) override { return match(op); }

 private:
  std::string name_;
};

// hasName(String): checks its one argument and builds the leaf.
class HasNameDescriptor : public internal::MatcherDescriptor {
 public:
  VariantMatcher buildMatcher(SourceRange callRange, pelko::ArrayRef<ParserValue> args,
                              Diagnostics* diagnostics) const override {
    if (args.size() != 1) {
      internal::addError(diagnostics, callRange, ErrorType::WrongArgumentCount,
                         {1u, static_cast<unsigned>(args.size())});
      return VariantMatcher();
    }
    if (!args[0].value.isString()) {
      internal::addError(diagnostics, args[0].range, ErrorType::WrongArgumentType,
                         {1u, "String", args[0].value.getTypeAsString()});
      return VariantMatcher();
    }
    return VariantMatcher::SingleMatcher(DynMatcher(new HasName(args[0].value.getString().str())));
  }
  bool hasVariadicArgs() const override { return false; }
  unsigned getArgCount() const override { return 1; }
  void appendArgKinds(unsigned, std::vector<ArgKind>& kinds) const override {
    kinds.push_back(ArgKind::String);
  }
};

// anyOf(Matcher,...): every argument must be a matcher.
class AnyOfDescriptor : public internal::MatcherDescriptor {
 public:
  VariantMatcher buildMatcher(SourceRange, pelko::ArrayRef<ParserValue> args,
                              Diagnostics* diagnostics) const override {
    std::vector<VariantMatcher> inner;
    for (size_t i = 0; i < args.size(); ++i) {
      if (!args[i].value.isMatcher()) {
        internal::addError(
            diagnostics, args[i].range, ErrorType::WrongArgumentType,
            {static_cast<unsigned>(i + 1), "Matcher", args[i].value.getTypeAsString()});
        return VariantMatcher();
      }
      inner.push_back(args[i].value.getMatcher());
    }
    return VariantMatcher::VariadicOperatorMatcher(DynMatcher::VariadicOperator::AnyOf, inner);
  }
  bool hasVariadicArgs() const override { return true; }
  unsigned getArgCount() const override { return 0; }
  void appendArgKinds(unsigned, std::vector<ArgKind>& kinds) const override {
    kinds.push_back(ArgKind::Matcher);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string expression = argc > 1 ? argv[1]
                                    : "anyOf(hasName(\"arith.addi\"), "
                                      "hasName(\"arith.muli\")).extract(\"op\")";
  Registry registry;
  registry.registerMatcherDescriptor("hasName", std::make_unique<HasNameDescriptor>());
  registry.registerMatcherDescriptor("anyOf", std::make_unique<AnyOfDescriptor>());

  pelko::raw_fd_ostream& out = pelko::outs();
  out.enableColors(out.isDisplayed());

  Diagnostics diagnostics;
  pelko::StringRef text(expression);
  std::optional<DynMatcher> matcher =
      internal::Parser::parseMatcherExpression(text, registry, nullptr, &diagnostics);
  if (!matcher) {
    diagnostics.print(pelko::errs());
    pelko::errs() << "\n";
    return 1;
  }

  tavro::query::QuerySession session;
  session.loadBuffer(kSource, "example.ir");
  std::unique_ptr<tavro::Operation> module = buildModule();

  MatchFinder finder;
  std::vector<MatchFinder::MatchResult> matches = finder.collectMatches(module.get(), *matcher);
  for (const MatchFinder::MatchResult& match : matches) {
    if (matcher->getFunctionName().empty()) {
      finder.printMatch(out, session, match.rootOp);
      continue;
    }
    for (tavro::Operation* op : match.matchedOps)
      finder.printMatch(out, session, op, matcher->getFunctionName());
  }
  out << matches.size() << (matches.size() == 1 ? " match.\n" : " matches.\n");
  out.flush();
  return 0;
}
