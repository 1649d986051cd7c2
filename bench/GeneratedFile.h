#ifndef BENCH_GENERATEDFILE_H
#define BENCH_GENERATEDFILE_H

// What the benchmarks over the generated 1,000,000-operation files share: the files themselves,
// each made once per program by the generator built beside the benchmark (the one without
// values, on which the figures of matching and of the shell are kept, and the one with values;
// and one without values ten times as large), and a way to run a program as a process of its
// own and take its time and peak resident memory.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

constexpr long kOperations = 1000000;

inline std::string binDir() {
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

// Runs `argv` with standard input from /dev/null and standard output to `outPath`; a program
// named without a folder is looked for on PATH.
inline Run spawn(const std::vector<std::string>& argv, const std::string& outPath) {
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
    ::execvp(args[0], args.data());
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

// A generated file, made once for all benchmarks and removed at exit.
class GeneratedFile {
 public:
  explicit GeneratedFile(bool values, long operations = kOperations) {
    char dir[] = "/tmp/shell-bench-XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    std::string path = dir_ + "/generated.ir";
    std::vector<std::string> argv{binDir() + "/gen-ir", std::to_string(operations)};
    if (!values) argv.insert(argv.begin() + 1, "--no-values");
    if (spawn(argv, path).ok) path_ = path;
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

// gen-ir --no-values 1000000.
inline const GeneratedFile& generated() {
  static GeneratedFile file(false);
  return file;
}

// gen-ir --no-values 10000000.
inline const GeneratedFile& generatedLarge() {
  static GeneratedFile file(false, 10 * kOperations);
  return file;
}

// gen-ir 1000000: the same operations with values.
inline const GeneratedFile& generatedWithValues() {
  static GeneratedFile file(true);
  return file;
}

}  // namespace bench

#endif  // BENCH_GENERATEDFILE_H
