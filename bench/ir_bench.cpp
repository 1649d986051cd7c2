// Reading the generated 1,000,000-operation file into a tree, beside its limit: a plain read of
// the same file into lines, the least that any reader of a line-based text does. Reading that
// file and the 10,000,000-operation one beside `grep -c mem.load` and `wc -l` on the same file
// (ReadingLimits.h), the reader's counts of mem.load operations and of lines kept in counters to
// check against theirs. Reading the same operations with values, beside reading them without,
// in time and in the memory of the tree. And dropping the tree with values, which a host does
// every time it reads a file again or exits.
//
// The generator is the program built beside this one; without it the benchmarks report an
// error instead of a figure.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GeneratedFile.h"
#include "ReadingLimits.h"
#include "pelko/raw_ostream.h"
#include "tavro/IRReader.h"
#include "tavro/Walk.h"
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

size_t countOperations(tavro::Operation& root, pelko::StringRef named = pelko::StringRef()) {
  size_t count = 0;
  tavro::detail::walk<tavro::ForwardIterator>(
      &root, [&](tavro::Operation* op) { count += named.empty() || op->getName() == named; },
      tavro::WalkOrder::PreOrder);
  return count;
}

size_t residentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The memory a tree of the file at `path` keeps, per operation: what reading it adds to the
// resident memory of the process, the text read before. Sets `operations` to the tree's count.
double treeBytesPerOperation(const std::string& path, size_t& operations) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
      text.append(buffer, read);
    std::fclose(file);
  }
  size_t before = residentBytes();
  tavro::IRError error;
  std::unique_ptr<tavro::Operation> root = tavro::parseIR(text, path, error);
  size_t after = residentBytes();
  operations = root ? countOperations(*root) : 0;
  return operations ? static_cast<double>(after - before) / static_cast<double>(operations) : 0;
}

// Times reading alone: each tree is dropped outside the timed part, after its mem.load
// operations and its text's lines are counted. Each file must read as a tree of `operations`.
void readFile(benchmark::State& state, const bench::GeneratedFile& generatedFile, long operations) {
  if (generatedFile.path().empty()) {
    state.SkipWithError("gen-ir is not built beside this benchmark");
    return;
  }
  size_t read = 0;
  double perOperation = treeBytesPerOperation(generatedFile.path(), read);
  if (read != static_cast<size_t>(operations)) {
    state.SkipWithError("the generated file does not read as its number of operations");
    return;
  }
  size_t bytes = 0;
  size_t loads = 0;
  size_t lines = 0;
  for (auto _ : state) {
    auto session = std::make_unique<tavro::query::QuerySession>();
    std::unique_ptr<tavro::Operation> root =
        tavro::readIRFile(generatedFile.path(), *session, pelko::errs());
    if (!root) {
      state.SkipWithError("the generated file does not read");
      return;
    }
    state.PauseTiming();
    pelko::StringRef text = session->getSourceManager().getBufferText(session->getBufferId());
    bytes = text.size();
    loads = countOperations(*root, "mem.load");
    lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    root.reset();
    session.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["tree_bytes_per_op"] = perOperation;
  state.counters["mem_loads"] = static_cast<double>(loads);
  state.counters["lines"] = static_cast<double>(lines);
}

void Read(benchmark::State& state) { readFile(state, generated(), kOperations); }
void ReadLarge(benchmark::State& state) {
  readFile(state, bench::generatedLarge(), 10 * kOperations);
}
void ReadValues(benchmark::State& state) {
  readFile(state, bench::generatedWithValues(), kOperations);
}

// Times dropping alone, with a freshly read tree with values each time.
void Drop(benchmark::State& state) {
  if (!haveFile(state)) return;
  for (auto _ : state) {
    tavro::query::QuerySession session;
    std::unique_ptr<tavro::Operation> root =
        tavro::readIRFile(bench::generatedWithValues().path(), session, pelko::errs());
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
BENCHMARK(ReadLarge)->Name("IR/read/10000000")->Iterations(1)->Unit(benchmark::kMillisecond);
[[maybe_unused]] const int kLimitsRegistered = [] {
  bench::registerReadingLimits("IR", bench::generated, kOperations, 3);
  bench::registerReadingLimits("IR", bench::generatedLarge, 10 * kOperations, 3);
  return 0;
}();
BENCHMARK(ReadValues)->Name("IR/readValues/1000000")->Unit(benchmark::kMillisecond);
BENCHMARK(Drop)
    ->Name("IR/drop/1000000")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
