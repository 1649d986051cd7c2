// query-shell: reads an IR file and runs matcher queries over it, from the command line (-c,
// -f), from a script on standard input, or at a terminal with line editing and completion.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Interrupt.h"
#include "LineEditor.h"
#include "QueryLanguage.h"
#include "Shell.h"
#include "pelko/raw_ostream.h"
#include "tavro/IRReader.h"
#include "tavro/query/QuerySession.h"

namespace {

using tavro::query::shell::kHelp;
using tavro::query::shell::LineEditor;
using tavro::query::shell::Options;
using tavro::query::shell::parseArguments;
using tavro::query::shell::QueryShell;

// The exit statuses, as --help and the man page list them.
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kBadCommandLine = 2;
constexpr int kInterrupted = 130;

// A closed standard stream would be taken by the next file opened, and output meant for the
// terminal would go into it: each is held open on /dev/null instead, read-only, so that writing
// to a closed standard output still fails as it should.
void holdStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int held = ::open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        ::dup2(held, fd);
        ::close(held);
      }
    }
}

// The lines of a -c command.
QueryShell::Status runCommandText(QueryShell& shell, const std::string& text) {
  size_t start = 0;
  auto nextLine = [&]() -> std::optional<std::string> {
    if (start > text.size()) return std::nullopt;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  return shell.runScript("", nextLine);
}

// The init file an interactive session runs when no --init names one: init.tq in the
// configuration folder, when it exists.
std::optional<std::string> defaultInitFile() {
  std::optional<std::string> config = LineEditor::userFolder("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::string path = *config + "/query-shell/init.tq";
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  return path;
}

QueryShell::Status runScripts(QueryShell& shell, const std::vector<Options::Script>& scripts) {
  for (const Options::Script& script : scripts) {
    QueryShell::Status status =
        script.isFile ? shell.runFile(script.text) : runCommandText(shell, script.text);
    if (status == QueryShell::Status::Quit || status == QueryShell::Status::Interrupted ||
        status == QueryShell::Status::OutOfMemory)
      return status;
  }
  return QueryShell::Status::Done;
}

void runInteractive(QueryShell& shell) {
  if (!LineEditor::editsLines())
    pelko::errs() << "query-shell: line editing is off: this build found no libedit; install "
                     "libedit-dev and build again for editing, completion and history\n";
  // The lines of the command typed so far, each with its line end: completion on a
  // continuation line sees the whole command.
  std::string typed;
  LineEditor editor(
      "query-shell",
      [&shell, &typed](pelko::StringRef line, size_t cursor) {
        return shell.complete(typed + line.str(), typed.size() + cursor);
      },
      LineEditor::historyFile());
  // A line typed at the continuation prompt that starts a command of its own ends the open
  // command, and runs next.
  std::optional<std::string> kept;
  while (true) {
    typed.clear();
    std::optional<std::string> command = kept ? std::move(kept) : editor.readLine("query> ");
    kept.reset();
    tavro::query::host::OpenCommand open(command ? *command : "");
    bool dropped = false;
    while (command && open.wantsMore()) {
      typed = *command + '\n';
      std::optional<std::string> more = editor.readLine("  ...> ");
      if (!more) {
        command.reset();
        dropped = true;
        break;
      }
      if (!open.goesOnWith(*more)) {
        kept = std::move(more);
        break;
      }
      open.add(*more);
      *command += '\n' + *more;
    }
    if (!command) {
      if (tavro::query::shell::interruptRequested()) {
        // Ctrl-C at the prompt drops what was typed, as shells do.
        tavro::query::shell::clearInterrupt();
        pelko::outs() << '\n';
        pelko::outs().flush();
        continue;
      }
      if (!dropped) break;
      // Ctrl-D at a continuation prompt drops the unfinished command, not the session; at
      // the next prompt it leaves.
      pelko::outs() << '\n';
      pelko::outs().flush();
      pelko::errs() << "query-shell: the unfinished command was dropped; Ctrl-D at the prompt "
                       "leaves\n";
      continue;
    }
    editor.remember(*command);
    if (shell.run(*command) == QueryShell::Status::Quit) return;
    if (pelko::outs().writeError() != 0) return;
  }
  pelko::outs() << '\n';
}

// When output was lost, the exit status that says so, after a message on why; a reader that
// went away ends the shell quietly. Nothing while all output was written.
std::optional<int> lostOutputStatus() {
  pelko::outs().flush();
  int error = pelko::outs().writeError();
  if (error == 0) return std::nullopt;
  if (error == EPIPE) return kSucceeded;
  pelko::errs() << "query-shell: error: cannot write to standard output: " << std::strerror(error)
                << '\n';
  return kFailed;
}

int runShell(int argc, char** argv) {
  holdStandardStreams();
  Options options;
  if (!parseArguments(argc, argv, options, pelko::errs())) return kBadCommandLine;
  if (options.help || options.version) {
    pelko::outs() << (options.help ? kHelp : "query-shell " TQ_VERSION "\n");
    return lostOutputStatus().value_or(kSucceeded);
  }
  pelko::outs().enableColors(options.color.value_or(pelko::outs().isDisplayed()));
  pelko::errs().enableColors(options.color.value_or(pelko::errs().isDisplayed()));

  QueryShell shell(pelko::outs(), pelko::errs());
  if (options.threads) shell.setThreads(*options.threads);
  if (!shell.loadAll(options.files)) return kFailed;
  shell.setOutputMode(options.output);
  tavro::query::shell::installInterruptHandler();

  // The init file, then the -c commands and -f scripts; then, when there were none or -i asks,
  // the lines of a standard input that is no terminal, or an interactive session.
  bool readsInput = options.scripts.empty() || options.interactive;
  bool interactive = readsInput && ::isatty(STDIN_FILENO);
  std::optional<std::string> init = options.init;
  if (!init && interactive) init = defaultInitFile();
  QueryShell::Status status = init ? shell.runFile(*init) : QueryShell::Status::Done;
  if (status == QueryShell::Status::Done || status == QueryShell::Status::Failed)
    status = runScripts(shell, options.scripts);
  // Ctrl-C or a want of memory in a script ends it, and the session goes on at the terminal all
  // the same.
  bool stopped =
      status == QueryShell::Status::Quit ||
      (status != QueryShell::Status::Done && status != QueryShell::Status::Failed && !interactive);
  if (!stopped && interactive) {
    runInteractive(shell);
    return lostOutputStatus().value_or(kSucceeded);
  }
  if (!stopped && readsInput) {
    tavro::query::shell::FdLineReader input(STDIN_FILENO);
    status = shell.runScript("<stdin>", [&input] { return input.next(); });
    if (!input.error().empty()) {
      pelko::outs().flush();
      pelko::errs() << "query-shell: error: cannot read standard input: " << input.error() << '\n';
      return kFailed;
    }
  }
  if (std::optional<int> lost = lostOutputStatus()) return *lost;
  if (status == QueryShell::Status::Interrupted) return kInterrupted;
  return shell.anyFailed() ? kFailed : kSucceeded;
}

}  // namespace

// A want of memory that no command caught (reading the command line, the line editor) ends the
// shell with a message, never an abort. The message is written without allocating.
int main(int argc, char** argv) {
  try {
    return runShell(argc, argv);
  } catch (const std::bad_alloc&) {
    static const char kMessage[] = "query-shell: error: out of memory\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
    return kFailed;
  }
}
