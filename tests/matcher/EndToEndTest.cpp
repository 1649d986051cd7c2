/*
 * Takes one query all the way from expression text to printed matches. The parser turns the text
 * into a DynMatcher with the help of four matchers registered here, collectMatches applies it to
 * the tree from readTree, and printMatch shows each matched operation with the source line its
 * location names. That source line comes from kSource, which is loaded into the session but never
 * parsed into the tree. The file name, lines and columns in readTree therefore have to be kept in
 * step with kSource by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParserTestSupport.h"
#include "TestMatchers.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"
#include "tavro/query/QuerySession.h"

namespace {

using namespace tavro::query::matcher;
using internal::Diagnostics;
using internal::ErrorType;
using internal::Parser;
using internal::SourceRange;
using parsertest::printed;
using parsertest::Signature;

// The text the tree below was read from; every location points into it.
const char kSource[] =
    "func.func @main() {\n"
    "  %0 = arith.constant 1\n"
    "  %1 = arith.addi %0, %0\n"
    "  func.return %1\n"
    "}\n";

// Columns count from 1 and point at the operation's name, not at its result: in "  %1 =
// arith.addi" the name starts in column 8, while func.return, which has no result, starts in
// column 3.
std::unique_ptr<tavro::Operation> readTree() {
  auto at = [](unsigned line, unsigned column) {
    return tavro::FileLineColLoc::get("input.ir", line, column);
  };
  auto func = tavro::Operation::create("func.func", at(1, 1));
  tavro::Block& body = func->addRegion().addBlock();
  body.append("arith.constant", at(2, 8));
  body.append("arith.addi", at(3, 8));
  body.append("func.return", at(4, 3));
  return func;
}

// A leaf over one string argument: hasName(name) and inDialect(prefix before the period).
parsertest::BuildFunction leafOverString(
    std::function<bool(const std::string&, tavro::Operation*)> test) {
  return [test](SourceRange range, pelko::ArrayRef<ParserValue> args, Diagnostics* diagnostics) {
    if (args.size() != 1 || !args[0].value.isString()) {
      // An empty argument list ends up here too, so args[0] is read for its type only when it
      // exists.
      internal::addError(diagnostics, range, ErrorType::WrongArgumentType,
                         {"1", "String", args.empty() ? "" : args[0].value.getTypeAsString()});
      return VariantMatcher();
    }
    // The matcher is used after this call has returned, so it captures its own copy of the string
    // and of test.
    std::string wanted = args[0].value.getString().str();
    return VariantMatcher::SingleMatcher(DynMatcher(new testmatchers::PredicateMatcher(
        [test, wanted](tavro::Operation* op) { return test(wanted, op); })));
  };
}

// Collects the arguments' matchers in the order written. It checks neither their number nor their
// kind and relies on being registered with a signature that lists matchers only.
parsertest::BuildFunction combinator(DynMatcher::VariadicOperator op) {
  return [op](SourceRange, pelko::ArrayRef<ParserValue> args, Diagnostics*) {
    std::vector<VariantMatcher> inner;
    for (const ParserValue& arg : args) inner.push_back(arg.value.getMatcher());
    return VariantMatcher::VariadicOperatorMatcher(op, inner);
  };
}

TEST(EndToEnd, FromExpressionTextToPrintedMatches) {
  Registry registry;
  const Signature oneString{false, {{ArgKind::String}}};
  const Signature matchers{true, {{ArgKind::Matcher}}};
  parsertest::registerMatcher(registry, "hasName", oneString,
                              leafOverString([](const std::string& name, tavro::Operation* op) {
                                return op->getName() == pelko::StringRef(name);
                              }));
  parsertest::registerMatcher(registry, "inDialect", oneString,
                              leafOverString([](const std::string& dialect, tavro::Operation* op) {
                                // The added period makes the prefix a whole dialect name: "arith"
                                // accepts "arith.addi" but would not accept "arithmetic.addi".
                                return op->getName().startswith(dialect + ".");
                              }));
  parsertest::registerMatcher(registry, "allOf", matchers,
                              combinator(DynMatcher::VariadicOperator::AllOf));
  parsertest::registerMatcher(registry, "anyOf", matchers,
                              combinator(DynMatcher::VariadicOperator::AnyOf));

  // Mixes both quote styles, line breaks inside the parentheses, a # comment running to the end of
  // its line and a final newline. In the tree, arith.constant passes inDialect but fails hasName,
  // arith.addi passes both, and func.return comes in through the second branch of anyOf.
  const std::string expression =
      "anyOf(allOf(inDialect(\"arith\"),   # the arithmetic ones\n"
      "            hasName('arith.addi')),\n"
      "      hasName(\"func.return\")).extract(\"op\")\n";
  pelko::StringRef text = expression;
  Diagnostics diagnostics;
  std::optional<DynMatcher> matcher =
      Parser::parseMatcherExpression(text, registry, nullptr, &diagnostics);
  ASSERT_TRUE(matcher.has_value()) << printed(diagnostics);
  EXPECT_EQ(printed(diagnostics), "");
  EXPECT_EQ(matcher->getFunctionName(), "op");

  tavro::query::QuerySession session;
  session.loadBuffer(kSource, "input.ir");
  std::unique_ptr<tavro::Operation> root = readTree();

  MatchFinder finder;
  std::vector<MatchFinder::MatchResult> matches = finder.collectMatches(root.get(), *matcher);
  std::string output;
  pelko::raw_string_ostream os(output);
  for (const MatchFinder::MatchResult& match : matches) {
    // Each match is printed twice, first as a bare position and then as a note for each operation
    // bound to it. Here that is the matched operation itself, so both outputs show the same line
    // and caret.
    finder.printMatch(os, session, match.rootOp);
    for (tavro::Operation* op : match.matchedOps)
      finder.printMatch(os, session, op, matcher->getFunctionName());
  }
  EXPECT_EQ(output,
            "input.ir:3:8: \n"
            "  %1 = arith.addi %0, %0\n"
            "       ^\n"
            "input.ir:3:8: note: \"op\" binds here\n"
            "  %1 = arith.addi %0, %0\n"
            "       ^\n"
            "input.ir:4:3: \n"
            "  func.return %1\n"
            "  ^\n"
            "input.ir:4:3: note: \"op\" binds here\n"
            "  func.return %1\n"
            "  ^\n");
}

}  // namespace
