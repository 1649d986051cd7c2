// The query shell end to end: read a generated IR file of 1,000,000 operations and run
// `match hasDescendant(hasName("x"))` over it, as a user would from the command line. Its limit
// is the same shell reading the same file and running `quit`, so the ratio shows what the
// query costs on top of reading. Each run is a process of its own, so its peak resident memory
// is that of the run alone (counter peak_MiB).
//
// The shell and the generator are the programs built beside this one; without them the
// benchmarks report an error instead of a figure.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "GeneratedFile.h"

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

}  // namespace

BENCHMARK_MAIN();
