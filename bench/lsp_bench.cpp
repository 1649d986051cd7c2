// The editor server's analysis of a whole query file, which it runs again on every change:
// "LSP/analyse/<lines>" beside "LSP/parseOnly/<lines>", the library parsing the same lets and
// matches with the same named values and nothing else, which no server can skip (goal: at most
// twice that; the analysis also splits the file, maps every position and keeps each value and
// matcher for the counts, where parsing alone drops them); both count the lets and matches that
// parsed, which must be as many. "LSP/complete/<lines>" completes at the end of such a file, with
// every let above the cursor in scope.

#include <benchmark/benchmark.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "HostMatchers.h"
#include "QueryAnalysis.h"
#include "Server.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Parser.h"

namespace {

using namespace tavro::query;
using matcher::internal::Diagnostics;
using matcher::internal::Parser;

struct Query {
  std::string name;  // empty for a match
  std::string expression;
};

// Lets and matches in turn, each match using the let above it.
std::vector<Query> queries(size_t lines) {
  std::vector<Query> result;
  for (size_t i = 0; i < lines; i += 2) {
    std::string name = "v" + std::to_string(i);
    result.push_back({name, "hasChild(hasName(\"arith.add\"))"});
    result.push_back({"", "anyOf(" + name + ", hasDescendant(isLeaf()), hasAttr(\"slot\"))"});
  }
  return result;
}

std::string queryFile(const std::vector<Query>& queries) {
  std::string text = "# a generated query file\n";
  for (const Query& query : queries)
    text += (query.name.empty() ? "match " : "let " + query.name + " ") + query.expression + "\n";
  return text;
}

const matcher::Registry& hostRegistry() {
  static const matcher::Registry* registry = [] {
    auto* made = new matcher::Registry;
    host::registerHostMatchers(*made);
    return made;
  }();
  return *registry;
}

void analyse(benchmark::State& state) {
  std::string text = queryFile(queries(static_cast<size_t>(state.range(0))));
  size_t parsed = 0;
  for (auto _ : state) {
    lsp::QueryAnalysis analysis(text, hostRegistry());
    parsed = 0;
    for (const lsp::LetDefinition& let : analysis.lets()) parsed += let.value.has_value();
    for (const lsp::MatchQuery& match : analysis.matches()) parsed += match.parsed;
    benchmark::DoNotOptimize(analysis.diagnostics().size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["parsed"] = static_cast<double>(parsed);
}

void parseOnly(benchmark::State& state) {
  std::vector<Query> all = queries(static_cast<size_t>(state.range(0)));
  size_t bytes = queryFile(all).size();
  size_t parsed = 0;
  for (auto _ : state) {
    matcher::NamedValueMap values;
    parsed = 0;
    for (Query& query : all) {
      pelko::StringRef expr(query.expression);
      Diagnostics diagnostics;
      if (query.name.empty()) {
        std::optional<matcher::DynMatcher> matcher =
            Parser::parseMatcherExpression(expr, hostRegistry(), &values, &diagnostics);
        parsed += matcher.has_value();
        benchmark::DoNotOptimize(matcher);
        continue;
      }
      matcher::VariantValue value;
      parsed += Parser::parseExpression(expr, hostRegistry(), &values, &value, &diagnostics);
      values.insertOrAssign(query.name, value);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["parsed"] = static_cast<double>(parsed);
}

void complete(benchmark::State& state) {
  auto lines = static_cast<size_t>(state.range(0));
  std::string text = queryFile(queries(lines)) + "match hasChild(";
  const std::string uri = "file:///bench.tq";
  size_t replyBytes = 0;
  lsp::Server server([&](const std::string& body) { replyBytes = body.size(); },
                     [](const std::string&) {});
  server.handle(nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}});
  server.handle(nlohmann::json{
      {"jsonrpc", "2.0"},
      {"method", "textDocument/didOpen"},
      {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}}}});
  // The header line, the generated lines, and the last one with the cursor at its end.
  nlohmann::json request = {
      {"jsonrpc", "2.0"},
      {"id", 2},
      {"method", "textDocument/completion"},
      {"params",
       {{"textDocument", {{"uri", uri}}},
        {"position", {{"line", lines + 1}, {"character", std::strlen("match hasChild(")}}}}}};
  for (auto _ : state) server.handle(request);
  state.counters["replyBytes"] = static_cast<double>(replyBytes);
}

BENCHMARK(analyse)->Name("LSP/analyse")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(parseOnly)->Name("LSP/parseOnly")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(complete)->Name("LSP/complete")->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
