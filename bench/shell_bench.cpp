// The query shell end to end: read a generated IR file of 1,000,000 operations and run
// `match hasDescendant(hasName("x"))` over it, as a user would from the command line. Its limit
// is the same shell reading the same file and running nothing, so the ratio shows what the
// query costs on top of reading. Each run is a process of its own, so its peak resident memory
// is that of the run alone (counter peak_MiB).
//
// The shell and the generator are the programs built beside this one; without them the
// benchmarks report an error instead of a figure.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr long kOperations = 1000000;

std::string binDir() {
  char path[4096];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return ".";
  std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/'));
}

struct Run {
  bool ok = false;
  double seconds = 0;
  double peakMiB = 0;
};

// Runs `argv` with standard input from /dev/null and standard output to `outPath`.
Run spawn(const std::vector<std::string>& argv, const std::string& outPath) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Run run;
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  return run;
}

// The generated file, made once for all benchmarks and removed at exit.
class GeneratedFile {
 public:
  GeneratedFile() {
    char dir[] = "/tmp/shell-bench-XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    std::string path = dir_ + "/generated.ir";
    if (spawn({binDir() + "/gen-ir", std::to_string(kOperations)}, path).ok) path_ = path;
  }
  ~GeneratedFile() {
    std::remove((dir_ + "/generated.ir").c_str());
    std::remove((dir_ + "/out").c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string outPath() const { return dir_ + "/out"; }

 private:
  std::string dir_;
  std::string path_;  // empty when generating failed
};

const GeneratedFile& generated() {
  static GeneratedFile file;
  return file;
}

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

void ShellRead(benchmark::State& state) { runShell(state, {}); }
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
