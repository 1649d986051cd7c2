#ifndef BENCH_HOSTQUERY_H
#define BENCH_HOSTQUERY_H

// What the benchmarks that run the hosts' queries over the generated file share: the file's
// tree, read once per program, and a query parsed against the host matchers.

#include <memory>
#include <optional>

#include "GeneratedFile.h"
#include "HostMatchers.h"
#include "query/matcher/Parser.h"
#include "tavro/IRReader.h"

namespace bench {

// The generated file's tree; null when it did not read.
inline tavro::Operation* generatedTree() {
  static std::unique_ptr<tavro::Operation> root = [] {
    tavro::IRError error;
    return tavro::readIRFile(generated().path(), error);
  }();
  return root.get();
}

// `text` parsed against the host matchers; nothing when it does not parse.
inline std::optional<tavro::query::matcher::DynMatcher> parseHostQuery(const char* text) {
  static tavro::query::matcher::Registry registry = [] {
    tavro::query::matcher::Registry made;
    tavro::query::host::registerHostMatchers(made);
    return made;
  }();
  pelko::StringRef expr(text);
  tavro::query::matcher::Diagnostics diagnostics;
  return tavro::query::matcher::Parser::parseMatcherExpression(expr, registry, nullptr,
                                                               &diagnostics);
}

}  // namespace bench

#endif  // BENCH_HOSTQUERY_H
