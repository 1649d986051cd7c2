// query-shell: reads an IR file and runs matcher queries over it, from the command line (-c),
// from a script on standard input, or at a terminal with line editing and completion.

#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LineEditor.h"
#include "Shell.h"
#include "pelko/raw_ostream.h"
#include "tavro/IRReader.h"
#include "tavro/query/QuerySession.h"

namespace {

using tavro::query::shell::QueryShell;

const char kUsage[] = "usage: query-shell [--color=auto|always|never] [-c COMMAND]... FILE\n";

struct Options {
  std::optional<bool> color;  // unset: colour when the stream is a terminal
  std::vector<std::string> commands;
  std::string file;
};

// Fills `options`; on a bad command line writes why and returns false.
bool parseArguments(int argc, char** argv, Options& options) {
  bool filesOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!filesOnly && arg == "-c") {
      if (i + 1 == argc) {
        pelko::errs() << "query-shell: error: '-c' needs a command\n" << kUsage;
        return false;
      }
      options.commands.push_back(argv[++i]);
    } else if (!filesOnly && arg.rfind("--color=", 0) == 0) {
      std::string mode = arg.substr(8);
      if (mode == "always" || mode == "never")
        options.color = mode == "always";
      else if (mode == "auto")
        options.color.reset();
      else {
        pelko::errs() << "query-shell: error: '--color' takes auto, always or never\n" << kUsage;
        return false;
      }
    } else if (!filesOnly && arg == "--") {
      filesOnly = true;
    } else if (!filesOnly && arg.size() > 1 && arg[0] == '-') {
      pelko::errs() << "query-shell: error: unknown option '" << arg << "'\n" << kUsage;
      return false;
    } else if (!options.file.empty()) {
      pelko::errs() << "query-shell: error: one IR file only\n" << kUsage;
      return false;
    } else {
      options.file = arg;
    }
  }
  if (options.file.empty()) {
    pelko::errs() << "query-shell: error: no IR file given\n" << kUsage;
    return false;
  }
  return true;
}

// Runs each line of `text` as a command; false when one of them failed. Stops at 'quit'.
bool runScriptLine(QueryShell& shell, const std::string& text, bool& quit) {
  bool ok = true;
  size_t start = 0;
  while (!quit && start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    QueryShell::Status status = shell.run(line);
    if (status == QueryShell::Status::Failed) ok = false;
    if (status == QueryShell::Status::Quit) quit = true;
    start = end + 1;
  }
  return ok;
}

int runInteractive(QueryShell& shell) {
  tavro::query::shell::LineEditor editor(
      "query-shell", "query> ",
      [&shell](pelko::StringRef line, size_t cursor) { return shell.complete(line, cursor); });
  while (std::optional<std::string> line = editor.readLine())
    if (shell.run(*line) == QueryShell::Status::Quit) return 0;
  pelko::outs() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseArguments(argc, argv, options)) return 2;
  pelko::outs().enableColors(options.color.value_or(pelko::outs().isDisplayed()));
  pelko::errs().enableColors(options.color.value_or(pelko::errs().isDisplayed()));

  tavro::query::QuerySession session;
  std::unique_ptr<tavro::Operation> root = tavro::readIRFile(options.file, session, pelko::errs());
  if (!root) return 1;
  QueryShell shell(session, root.get(), pelko::outs(), pelko::errs());

  // Scripted: the -c commands, or else the lines of a standard input that is no terminal.
  bool ok = true;
  bool quit = false;
  if (!options.commands.empty()) {
    for (const std::string& command : options.commands)
      if (!quit && !runScriptLine(shell, command, quit)) ok = false;
    return ok ? 0 : 1;
  }
  if (!::isatty(STDIN_FILENO)) {
    std::string line;
    while (!quit && std::getline(std::cin, line))
      if (!runScriptLine(shell, line, quit)) ok = false;
    return ok ? 0 : 1;
  }
  return runInteractive(shell);
}
