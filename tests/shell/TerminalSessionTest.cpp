// Interactive sessions of the built shell on a pseudo-terminal that the test reads, or stops
// reading, as a terminal whose user scrolls back would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LargeInputs.h"
#include "LineEditor.h"

namespace {

using Clock = std::chrono::steady_clock;

// The shell on the slave side of a new pseudo-terminal, from the top of the source tree; its
// history and its configuration are in a folder of its own, with `init` as its init file.
class TerminalShell {
 public:
  explicit TerminalShell(const std::vector<std::string>& args, const std::string& init = "",
                         size_t addressSpace = 0) {
    char folder[] = "/tmp/shell-terminal-XXXXXX";
    if (!::mkdtemp(folder)) return;
    folder_ = folder;
    ::mkdir((folder_ + "/query-shell").c_str(), 0700);
    if (!init.empty()) std::ofstream(folder_ + "/query-shell/init.tq") << init;
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    std::string slave = ::ptsname(master_);
    child_ = ::fork();
    if (child_ != 0) return;
    ::setsid();
    int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0 || ::chdir(SOURCE_DIR) != 0) ::_exit(126);
    for (int standard = 0; standard < 3; ++standard) ::dup2(fd, standard);
    ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    ::setenv("TERM", "dumb", 1);
    rlimit limit{addressSpace, addressSpace};
    if (addressSpace != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(QUERY_SHELL_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(QUERY_SHELL_PATH, argv.data());
    ::_exit(127);
  }

  ~TerminalShell() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    std::remove((folder_ + "/query-shell/history").c_str());
    std::remove((folder_ + "/query-shell/init.tq").c_str());
    ::rmdir((folder_ + "/query-shell").c_str());
    ::rmdir(folder_.c_str());
  }

  bool started() const { return child_ > 0; }
  void type(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }
  void interrupt() { ::kill(child_, SIGINT); }

  // Reads what the shell writes until `text` has appeared behind what earlier waits read, or
  // thirty seconds have passed; returns whether it appeared.
  bool waitFor(const std::string& text) {
    Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    while (screen_.find(text, seen_) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      pollfd ready{master_, POLLIN, 0};
      if (left <= 0 || ::poll(&ready, 1, left) <= 0) return false;
      char chunk[1 << 16];
      ssize_t count = ::read(master_, chunk, sizeof(chunk));
      if (count <= 0) return false;
      screen_.append(chunk, static_cast<size_t>(count));
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return true;
  }

  // Everything read so far, for failure messages.
  const std::string& screen() const { return screen_; }

 private:
  std::string folder_;
  int master_ = -1;
  pid_t child_ = -1;
  std::string screen_;
  size_t seen_ = 0;
};

// A Ctrl-C that comes while the shell waits to write a command's output belongs to that
// command: it is reported there, and the next command runs in full.
TEST(TerminalSessionTest, AnInterruptDuringABlockedWriteStopsOnlyThatCommand) {
  char path[] = "/tmp/shell-wide-XXXXXX.ir";
  int fd = ::mkstemps(path, 3);
  ASSERT_GE(fd, 0);
  {
    std::ofstream ir(path);
    ir << "module {\n";
    for (int i = 0; i < 40000; ++i) ir << "  op.x\n";
    ir << "}\n";
  }
  ::close(fd);
  TerminalShell shell({"--output", "op", path});
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.waitFor("query> ")) << shell.screen();
  // Matches far more than the terminal holds: the shell blocks in writing them.
  shell.type("match hasName(\"op.x\")\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shell.interrupt();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(shell.waitFor("interrupted")) << shell.screen().substr(0, 200);
  ASSERT_TRUE(shell.waitFor("query> "));
  shell.type("set output count\n");
  ASSERT_TRUE(shell.waitFor("query> "));
  shell.type("match hasName(\"op.x\")\n");
  EXPECT_TRUE(shell.waitFor("40000 matches."))
      << shell.screen().substr(shell.screen().size() - 200);
  ::unlink(path);
}

// The init file runs before the first prompt, then -f's script, and the session stays; Tab on
// a continuation line completes with the whole command in view; Ctrl-D there drops only the
// unfinished command.
TEST(TerminalSessionTest, ASessionStartsFromItsInitFileAndOutlastsAnUnfinishedCommand) {
  if (!tavro::query::shell::LineEditor::editsLines()) GTEST_SKIP() << "built without libedit";
  char path[] = "/tmp/shell-script-XXXXXX.tq";
  int fd = ::mkstemps(path, 3);
  ASSERT_GE(fd, 0);
  std::ofstream(path) << "let yields hasName(\"ctl.yield\")\n";
  ::close(fd);
  TerminalShell shell({"examples/loops.ir", "-f", path, "-i"},
                      "set output count\nlet leafy isLeaf()\n");
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.waitFor("query> ")) << shell.screen();
  shell.type("match anyOf(leafy, yields)\n");
  EXPECT_TRUE(shell.waitFor("11 matches.")) << shell.screen();
  ASSERT_TRUE(shell.waitFor("query> "));
  shell.type("match anyOf(yields,\n");
  ASSERT_TRUE(shell.waitFor("...> "));
  shell.type("  hasDesc\t");
  EXPECT_TRUE(shell.waitFor("hasDescendant(")) << shell.screen();
  shell.type("\n");
  ASSERT_TRUE(shell.waitFor("...> "));
  // The prompt is written before the editor takes the terminal out of line mode; a Ctrl-D that
  // arrives in between is the line discipline's end of file and is lost with the mode change,
  // where a person's key would come long after.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  shell.type("\x04");
  EXPECT_TRUE(shell.waitFor("the unfinished command was dropped")) << shell.screen();
  ASSERT_TRUE(shell.waitFor("query> "));
  shell.type("match yields\n");
  EXPECT_TRUE(shell.waitFor("1 match.")) << shell.screen();
  ::unlink(path);
}

// At a terminal, a command that runs out of memory is dropped and the session goes on with what
// it had before.
TEST(TerminalSessionTest, ACommandOutOfMemoryIsDroppedAndTheSessionGoesOn) {
  using namespace tavro::query::shell::testing;
  if (!limitsMemory()) GTEST_SKIP() << "a sanitizer or valgrind takes more memory than the limit";
  char path[] = "/tmp/shell-million-XXXXXX.ir";
  int fd = ::mkstemps(path, 3);
  ASSERT_GE(fd, 0);
  std::ofstream(path) << millionOperations();
  ::close(fd);
  TerminalShell shell({"--output", "count", path}, "", 100 << 20);
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.waitFor("query> ")) << shell.screen();
  shell.type(std::string(kNestedRelations) + "\n");
  EXPECT_TRUE(shell.waitFor("out of memory running 'match'; the command was dropped"))
      << shell.screen();
  ASSERT_TRUE(shell.waitFor("query> "));
  shell.type("match hasName(\"op.x\")\n");
  EXPECT_TRUE(shell.waitFor("1000 matches.")) << shell.screen();
  ::unlink(path);
}

}  // namespace
