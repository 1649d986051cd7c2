// The query shell end to end: read a generated IR file of 1,000,000 operations and run
// `match hasDescendant(hasName("x"))` over it, as a user would from the command line. Its limit
// is the same shell reading the same file and running `quit`, so the ratio shows what the
// query costs on top of reading. Each run is a process of its own, so its peak resident memory
// is that of the run alone (counter peak_MiB).
//
// The shell's count of `match hasName("mem.load")` on the same file and on one of 10,000,000
// operations, with --output count, stands beside `grep -c mem.load` and `wc -l` on the same
// file (ReadingLimits.h): all the shell does with a file it reads, from its start to its exit,
// against the least that reading the file takes. Each side keeps the count it printed.
//
// The shell and the generator are the programs built beside this one; without them the
// benchmarks report an error instead of a figure.
//
// Printing is measured in this process: the matches of `match hasName("mem.load")` on the same
// file (about 100,000) are found once, and each run writes them all in one output mode to a
// stream that counts the bytes and drops them. Its limit writes the very bytes the printer
// wrote, kept from a first run, one write per match: all that is left when the printing is
// free. Both must write the same number of bytes.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "GeneratedFile.h"
#include "HostMatchers.h"
#include "MatchPrinter.h"
#include "ReadingLimits.h"
#include "query/matcher/MatchFinder.h"
#include "query/matcher/Parser.h"
#include "tavro/IRReader.h"
#include "tavro/query/QuerySession.h"

namespace {

using bench::binDir;
using bench::generated;
using bench::GeneratedFile;
using bench::kOperations;
using bench::Run;
using bench::spawn;

void runShell(benchmark::State& state, const std::vector<std::string>& commandArgs) {
  const GeneratedFile& file = generated();
  if (file.path().empty()) {
    state.SkipWithError("gen-ir is not built beside this benchmark");
    return;
  }
  std::vector<std::string> argv{binDir() + "/query-shell", file.path()};
  argv.insert(argv.end(), commandArgs.begin(), commandArgs.end());
  double peak = 0;
  for (auto _ : state) {
    Run run = spawn(argv, file.outPath());
    if (!run.ok) {
      state.SkipWithError("query-shell failed or is not built beside this benchmark");
      return;
    }
    state.SetIterationTime(run.seconds);
    if (run.peakMiB > peak) peak = run.peakMiB;
  }
  state.counters["peak_MiB"] = peak;
  state.counters["operations"] = static_cast<double>(kOperations);
}

void ShellRead(benchmark::State& state) { runShell(state, {"-c", "quit"}); }
void ShellReadAndMatch(benchmark::State& state) {
  runShell(state, {"-c", "match hasDescendant(hasName(\"x\"))"});
}

// The count of matches the shell printed ("918347 matches.") in the counter "count", and the
// file's lines, for the row of `wc -l`, in "lines".
void ShellCount(benchmark::State& state, bench::FileGetter getFile) {
  bench::timeCountingProcess(
      state, getFile,
      {binDir() + "/query-shell", "--output", "count", "-c", "match hasName(\"mem.load\")"});
  state.counters["lines"] = bench::fileLines(getFile().path());
}

BENCHMARK(ShellRead)
    ->Name("Shell/read/1000000")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ShellReadAndMatch)
    ->Name("Shell/readAndMatch/1000000")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

using tavro::query::shell::MatchPrinter;
using tavro::query::shell::OutputMode;
using BoundMatch = tavro::query::matcher::MatchFinder::BoundMatch;

// Counts what it is given and keeps the size of each write, when asked to.
class CountingStream : public pelko::raw_ostream {
 public:
  size_t bytes = 0;
  std::vector<size_t>* writeSizes = nullptr;

 private:
  void writeImpl(const char* text, size_t count) override {
    bytes += count;
    benchmark::DoNotOptimize(text);
    if (writeSizes) writeSizes->push_back(count);
  }
};

// The generated file, read once, and the matches of the printing benchmarks.
struct ReadFile {
  tavro::query::QuerySession session;
  std::unique_ptr<tavro::Operation> root;
  std::vector<BoundMatch> matches;

  ReadFile() {
    const GeneratedFile& file = generated();
    if (file.path().empty()) return;
    CountingStream errors;
    root = tavro::readIRFile(file.path(), session, errors);
    if (!root) return;
    tavro::query::matcher::Registry registry;
    tavro::query::host::registerHostMatchers(registry);
    pelko::StringRef query = "hasName(\"mem.load\")";
    std::optional<tavro::query::matcher::DynMatcher> matcher =
        tavro::query::matcher::internal::Parser::parseMatcherExpression(query, registry, nullptr,
                                                                        nullptr);
    if (matcher)
      matches = tavro::query::matcher::MatchFinder().collectBoundMatches(root.get(), *matcher);
  }
};

const ReadFile& readFile() {
  static ReadFile file;
  return file;
}

// What the records name: the query and the file, as the shell gives them.
const MatchPrinter::Source kSource{"hasName(\"mem.load\")", "generated.ir"};

void Print(benchmark::State& state, OutputMode mode) {
  const ReadFile& file = readFile();
  if (file.matches.empty()) {
    state.SkipWithError("the generated file could not be read or has no match");
    return;
  }
  CountingStream out;
  for (auto _ : state) {
    MatchPrinter(const_cast<tavro::query::QuerySession&>(file.session), out, mode, kSource)
        .printMatches(file.matches, 0);
  }
  state.counters["matches"] = static_cast<double>(file.matches.size());
  state.counters["bytes_per_run"] =
      static_cast<double>(out.bytes / static_cast<size_t>(state.iterations()));
}

// The limit: the printer's bytes written again, a write per match as the printer makes them.
void PrintBytesAlone(benchmark::State& state, OutputMode mode) {
  const ReadFile& file = readFile();
  if (file.matches.empty()) {
    state.SkipWithError("the generated file could not be read or has no match");
    return;
  }
  std::string bytes;
  pelko::raw_string_ostream kept(bytes);
  std::vector<size_t> writeSizes;
  {
    CountingStream sizes;
    sizes.writeSizes = &writeSizes;
    MatchPrinter(const_cast<tavro::query::QuerySession&>(file.session), sizes, mode, kSource)
        .printMatches(file.matches, 0);
    MatchPrinter(const_cast<tavro::query::QuerySession&>(file.session), kept, mode, kSource)
        .printMatches(file.matches, 0);
  }
  CountingStream out;
  for (auto _ : state) {
    const char* next = bytes.data();
    for (size_t size : writeSizes) {
      out.write(next, size);
      next += size;
    }
  }
  state.counters["matches"] = static_cast<double>(file.matches.size());
  state.counters["bytes_per_run"] =
      static_cast<double>(out.bytes / static_cast<size_t>(state.iterations()));
}

void registerCountBenchmarks() {
  const std::pair<long, bench::FileGetter> files[] = {{kOperations, bench::generated},
                                                      {10 * kOperations, bench::generatedLarge}};
  for (auto [operations, getFile] : files) {
    benchmark::RegisterBenchmark(("Shell/count/" + std::to_string(operations)).c_str(), ShellCount,
                                 getFile)
        ->UseManualTime()
        ->Iterations(operations == kOperations ? 3 : 1)
        ->Unit(benchmark::kMillisecond);
    bench::registerReadingLimits("Shell", getFile, operations, 3);
  }
}

void registerPrintBenchmarks() {
  const std::pair<const char*, OutputMode> modes[] = {
      {"location", OutputMode::Location}, {"op", OutputMode::Op}, {"json", OutputMode::Json}};
  for (auto [name, mode] : modes) {
    benchmark::RegisterBenchmark((std::string("Print/") + name).c_str(), Print, mode)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("PrintBytesAlone/") + name).c_str(), PrintBytesAlone,
                                 mode)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerPrintBenchmarks();
  registerCountBenchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
