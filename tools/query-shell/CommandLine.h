#ifndef QUERY_SHELL_COMMANDLINE_H
#define QUERY_SHELL_COMMANDLINE_H

#include <optional>
#include <string>
#include <vector>

#include "Shell.h"
#include "pelko/raw_ostream.h"

namespace tavro::query::shell {

/// The usage line and the pointer to --help, written after a command-line error.
extern const char kUsage[];
/// What --help prints: the options and the exit statuses.
extern const char kHelp[];

/// What the command line asks for.
struct Options {
  std::optional<bool> color;  // unset: colour when the stream is a terminal
  OutputMode output = OutputMode::Location;
  std::optional<unsigned> threads;  // unset: QueryShell::defaultThreads()
  // The -c commands and -f scripts, in order.
  struct Script {
    bool isFile;
    std::string text;  // the command, or the script's path
  };
  std::vector<Script> scripts;
  // -i: after the scripts, read commands as if none had been given.
  bool interactive = false;
  // --init FILE: run first, in any mode; without it an interactive session runs the default
  // init file when there is one.
  std::optional<std::string> init;
  std::vector<std::string> files;  // the IR files, in order; "-" is standard input
  bool help = false;
  bool version = false;
};

/// Fills `options` from the arguments (`argv[0]` is the program); on a bad command line writes
/// why and the usage to `errors` and returns false.
bool parseArguments(int argc, const char* const* argv, Options& options,
                    pelko::raw_ostream& errors);

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_COMMANDLINE_H
