// query-shell: reads an IR file and runs matcher queries over it, from the command line (-c,
// -f), from a script on standard input, or at a terminal with line editing and completion.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Interrupt.h"
#include "LineEditor.h"
#include "Shell.h"
#include "pelko/SafeEcho.h"
#include "pelko/raw_ostream.h"
#include "tavro/IRReader.h"
#include "tavro/query/QuerySession.h"

namespace {

using tavro::query::shell::LineEditor;
using tavro::query::shell::OutputMode;
using tavro::query::shell::QueryShell;

// The exit statuses, as --help and the man page list them.
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kBadCommandLine = 2;
constexpr int kInterrupted = 130;

const char kUsage[] =
    "usage: query-shell [-c COMMAND]... [-f SCRIPT]... [--output MODE] [--color=WHEN] FILE\n"
    "Try 'query-shell --help' for more.\n";

const char kHelp[] =
    "usage: query-shell [OPTION]... FILE\n"
    "Reads the IR text in FILE and runs matcher queries over it: the commands of -c and -f in\n"
    "the order given, else the lines of standard input when it is no terminal, else an\n"
    "interactive session with line editing, completion and history. 'help' inside lists the\n"
    "commands and matchers.\n"
    "\n"
    "Options:\n"
    "  -c COMMAND      run COMMAND; it may hold several lines\n"
    "  -f SCRIPT       run the commands in the file SCRIPT; errors name its lines\n"
    "  --output MODE   show matches as location, op, tree, count or json (as 'set output')\n"
    "  --color=WHEN    colour notes and errors: auto (on a terminal), always or never\n"
    "  -h, --help      show this text and leave\n"
    "  --version       show the version and leave\n"
    "\n"
    "Exit status:\n"
    "  0    every command succeeded; an interactive session always ends with 0\n"
    "  1    FILE could not be read, a command failed, or standard input could not be read\n"
    "       or standard output could not be written\n"
    "  2    the command line is wrong\n"
    "  130  Ctrl-C stopped a command of a script\n"
    "A reader of standard output that goes away ends the shell quietly.\n";

struct Options {
  std::optional<bool> color;  // unset: colour when the stream is a terminal
  OutputMode output = OutputMode::Location;
  // The -c commands and -f scripts, in order.
  struct Script {
    bool isFile;
    std::string text;  // the command, or the script's path
  };
  std::vector<Script> scripts;
  std::string file;
  bool help = false;
  bool version = false;
};

bool badCommandLine(const std::string& problem) {
  pelko::errs() << "query-shell: error: " << problem << '\n' << kUsage;
  return false;
}

// Fills `options`; on a bad command line writes why and returns false.
bool parseArguments(int argc, char** argv, Options& options) {
  bool filesOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (filesOnly || arg.size() < 2 || arg[0] != '-') {
      if (!options.file.empty()) return badCommandLine("one IR file only");
      options.file = arg;
    } else if (arg == "--") {
      filesOnly = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "-c" || arg == "-f" || arg == "--output") {
      if (i + 1 == argc) return badCommandLine("'" + arg + "' needs an argument");
      std::string value = argv[++i];
      if (arg == "--output") {
        std::optional<OutputMode> mode = tavro::query::shell::outputModeNamed(value);
        if (!mode)
          return badCommandLine(std::string("'--output' takes ") +
                                tavro::query::shell::kOutputModeNames);
        options.output = *mode;
      } else {
        options.scripts.push_back({arg == "-f", value});
      }
    } else if (arg.rfind("--color=", 0) == 0) {
      std::string mode = arg.substr(8);
      if (mode == "always" || mode == "never")
        options.color = mode == "always";
      else if (mode == "auto")
        options.color.reset();
      else
        return badCommandLine("'--color' takes auto, always or never");
    } else {
      pelko::errs() << "query-shell: error: unknown option '";
      pelko::writeEscaped(pelko::errs(), arg);
      pelko::errs() << "'\n" << kUsage;
      return false;
    }
  }
  if (options.file.empty() && !options.help && !options.version)
    return badCommandLine("no IR file given");
  return true;
}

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

QueryShell::Status runScripts(QueryShell& shell, const std::vector<Options::Script>& scripts) {
  for (const Options::Script& script : scripts) {
    QueryShell::Status status =
        script.isFile ? shell.runFile(script.text) : runCommandText(shell, script.text);
    if (status == QueryShell::Status::Quit || status == QueryShell::Status::Interrupted)
      return status;
  }
  return QueryShell::Status::Done;
}

void runInteractive(QueryShell& shell) {
  if (!LineEditor::editsLines())
    pelko::errs() << "query-shell: line editing is off: this build found no libedit; install "
                     "libedit-dev and build again for editing, completion and history\n";
  LineEditor editor(
      "query-shell",
      [&shell](pelko::StringRef line, size_t cursor) { return shell.complete(line, cursor); },
      LineEditor::historyFile());
  while (true) {
    std::optional<std::string> command = editor.readLine("query> ");
    // A command that leaves a parenthesis or a string open goes on on the next line.
    while (command && QueryShell::goesOn(*command)) {
      std::optional<std::string> more = editor.readLine("  ...> ");
      if (!more) {
        command.reset();
        break;
      }
      *command += '\n' + *more;
    }
    if (!command) {
      if (!tavro::query::shell::interruptRequested()) break;
      // Ctrl-C at the prompt drops what was typed, as shells do.
      tavro::query::shell::clearInterrupt();
      pelko::outs() << '\n';
      pelko::outs().flush();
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

}  // namespace

int main(int argc, char** argv) {
  holdStandardStreams();
  Options options;
  if (!parseArguments(argc, argv, options)) return kBadCommandLine;
  if (options.help || options.version) {
    pelko::outs() << (options.help ? kHelp : "query-shell " TQ_VERSION "\n");
    return lostOutputStatus().value_or(kSucceeded);
  }
  pelko::outs().enableColors(options.color.value_or(pelko::outs().isDisplayed()));
  pelko::errs().enableColors(options.color.value_or(pelko::errs().isDisplayed()));

  tavro::query::QuerySession session;
  auto readStart = std::chrono::steady_clock::now();
  std::unique_ptr<tavro::Operation> root = tavro::readIRFile(options.file, session, pelko::errs());
  if (!root) return kFailed;
  QueryShell shell(session, root.get(), pelko::outs(), pelko::errs());
  shell.setOutputMode(options.output);
  shell.setReadSeconds(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count());
  tavro::query::shell::installInterruptHandler();

  // Scripted: the -c commands and -f scripts, or else the lines of a standard input that is no
  // terminal.
  QueryShell::Status status = QueryShell::Status::Done;
  if (!options.scripts.empty()) {
    status = runScripts(shell, options.scripts);
  } else if (!::isatty(STDIN_FILENO)) {
    tavro::query::shell::FdLineReader input(STDIN_FILENO);
    status = shell.runScript("<stdin>", [&input] { return input.next(); });
    if (!input.error().empty()) {
      pelko::outs().flush();
      pelko::errs() << "query-shell: error: cannot read standard input: " << input.error() << '\n';
      return kFailed;
    }
  } else {
    runInteractive(shell);
    return lostOutputStatus().value_or(kSucceeded);
  }
  if (std::optional<int> lost = lostOutputStatus()) return *lost;
  if (status == QueryShell::Status::Interrupted) return kInterrupted;
  return shell.anyFailed() ? kFailed : kSucceeded;
}
