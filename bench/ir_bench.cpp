// Reading the generated 1,000,000-operation file into a tree, beside its limit: a plain read of
// the same file into lines, the least that any reader of a line-based text does. And dropping that
// tree, which a host does every time it reads a file again or exits.
//
// The generator is the program built beside this one; without it the benchmarks report an
// error instead of a figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GeneratedFile.h"
#include "pelko/raw_ostream.h"
#include "tavro/IRReader.h"
#include "tavro/query/QuerySession.h"

namespace {

using bench::generated;
using bench::kOperations;

// The plain way to read a text file by lines: a buffered stream and one string per line, all
// kept, as a reader that keeps nothing but the lines would.
size_t readLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream file(path, std::ios::binary);
  lines.clear();
  size_t bytes = 0;
  for (std::string line; std::getline(file, line);) {
    bytes += line.size() + 1;
    lines.push_back(std::move(line));
  }
  benchmark::DoNotOptimize(lines.data());
  return bytes;
}

bool haveFile(benchmark::State& state) {
  if (!generated().path().empty()) return true;
  state.SkipWithError("gen-ir is not built beside this benchmark");
  return false;
}

void LineSplit(benchmark::State& state) {
  if (!haveFile(state)) return;
  std::vector<std::string> lines;
  size_t bytes = 0;
  for (auto _ : state) bytes = readLines(generated().path(), lines);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// Times reading alone: each tree is dropped outside the timed part.
void Read(benchmark::State& state) {
  if (!haveFile(state)) return;
  size_t bytes = 0;
  for (auto _ : state) {
    auto session = std::make_unique<tavro::query::QuerySession>();
    std::unique_ptr<tavro::Operation> root =
        tavro::readIRFile(generated().path(), *session, pelko::errs());
    if (!root) {
      state.SkipWithError("the generated file does not read");
      return;
    }
    bytes = session->getSourceManager().getBufferText(session->getBufferId()).size();
    state.PauseTiming();
    root.reset();
    session.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// Times dropping alone, with a freshly read tree each time.
void Drop(benchmark::State& state) {
  if (!haveFile(state)) return;
  for (auto _ : state) {
    tavro::query::QuerySession session;
    std::unique_ptr<tavro::Operation> root =
        tavro::readIRFile(generated().path(), session, pelko::errs());
    if (!root) {
      state.SkipWithError("the generated file does not read");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    root.reset();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["operations"] = static_cast<double>(kOperations);
}

BENCHMARK(LineSplit)->Name("IR/lineSplit/1000000")->Unit(benchmark::kMillisecond);
BENCHMARK(Read)->Name("IR/read/1000000")->Unit(benchmark::kMillisecond);
BENCHMARK(Drop)
    ->Name("IR/drop/1000000")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
