#ifndef BENCH_READINGLIMITS_H
#define BENCH_READINGLIMITS_H

// The least work that reading a generated file can take, as limits for the reader and the
// shell: `grep -c mem.load FILE` and `wc -l FILE`, each run as a process of its own on the very
// file the other side reads, its answer (the count it prints first) kept in the counter "count"
// so that bench/perf_table.py can check it against the other side's. Every "mem.load" in a
// generated file is the name of one such operation, so grep's count is the count of
// hasName("mem.load") matches.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "GeneratedFile.h"

namespace bench {

using FileGetter = const GeneratedFile& (*)();

// The number `path`'s text starts with, after blanks; -1 when it starts with none.
inline double leadingNumber(const std::string& path) {
  long number = -1;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    if (std::fscanf(file, "%ld", &number) != 1) number = -1;
    std::fclose(file);
  }
  return static_cast<double>(number);
}

// The lines of the file at `path`, as `wc -l` counts them: its line ends.
inline double fileLines(const std::string& path) {
  double lines = 0;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
      for (size_t i = 0; i < read; ++i) lines += buffer[i] == '\n';
    std::fclose(file);
  }
  return lines;
}

// Times `argv`, followed by the file's path, as a process of its own, and keeps the count it
// printed.
inline void timeCountingProcess(benchmark::State& state, FileGetter getFile,
                                std::vector<std::string> argv) {
  const GeneratedFile& file = getFile();
  if (file.path().empty()) {
    state.SkipWithError("gen-ir is not built beside this benchmark");
    return;
  }
  argv.push_back(file.path());
  double count = -1;
  for (auto _ : state) {
    Run run = spawn(argv, file.outPath());
    if (!run.ok) {
      state.SkipWithError((argv[0] + " failed or is not installed").c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    count = leadingNumber(file.outPath());
  }
  state.counters["count"] = count;
}

// "<prefix>/grepCount/<operations>" and "<prefix>/lineCount/<operations>" on the file.
inline void registerReadingLimits(const std::string& prefix, FileGetter getFile, long operations,
                                  int iterations) {
  const std::pair<const char*, std::vector<std::string>> tools[] = {
      {"/grepCount/", {"grep", "-c", "mem.load"}}, {"/lineCount/", {"wc", "-l"}}};
  for (const auto& [name, argv] : tools)
    benchmark::RegisterBenchmark((prefix + name + std::to_string(operations)).c_str(),
                                 timeCountingProcess, getFile, argv)
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench

#endif  // BENCH_READINGLIMITS_H
