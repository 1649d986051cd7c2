/*
 * Turns the argument vector into an Options record in one pass from left to right, and holds the
 * usage and help texts. Values are checked as they are met, and the first bad one ends the pass,
 * so after a false return the record may be partly filled. A repeated single-valued option
 * overrides the earlier one, while scripts and files pile up in order. Nothing is run or opened
 * here, and help and version are only recorded for the caller to act on.
 */
#include "CommandLine.h"

#include "pelko/SafeEcho.h"

namespace tavro::query::shell {

// A const array at namespace scope is local to its source file by default; the extern declaration
// in the header, included above, is what lets other files link to it.
const char kUsage[] =
    "usage: query-shell [-c COMMAND]... [-f SCRIPT]... [-i] [--init FILE] [--output MODE]\n"
    "                   [--threads N] [--color=WHEN] FILE...\n"
    "Try 'query-shell --help' for more.\n";

const char kHelp[] =
    "usage: query-shell [OPTION]... FILE...\n"
    "Reads the IR text in each FILE ('-' for standard input) and runs matcher queries over\n"
    "them, file by file in the order given: the commands of -c and -f in the order given,\n"
    "else the lines of standard input when it is no terminal, else an interactive session\n"
    "with line editing, completion and history. 'help' inside lists the commands and\n"
    "matchers.\n"
    "\n"
    "Options:\n"
    "  -c COMMAND      run COMMAND; it may hold several lines\n"
    "  -f SCRIPT       run the commands in the file SCRIPT; errors name its lines\n"
    "  -i              after the -c and -f commands, go on as if none were given\n"
    "  --init FILE     run the commands in FILE first; without it an interactive session\n"
    "                  runs $XDG_CONFIG_HOME/query-shell/init.tq (else\n"
    "                  ~/.config/query-shell/init.tq) when it exists\n"
    "  --output MODE   show matches as location, op, tree, count or json (as 'set output')\n"
    "  --threads N     match on N threads, 1 to 256 (as 'set threads'); the default is one\n"
    "                  per core the shell may run on\n"
    "  --color=WHEN    colour notes and errors: auto (on a terminal), always or never\n"
    "  -h, --help      show this text and leave\n"
    "  --version       show the version and leave\n"
    "\n"
    "Exit status:\n"
    "  0    every command succeeded; an interactive session always ends with 0\n"
    "  1    a FILE could not be read, a command failed, standard input could not be read,\n"
    "       standard output could not be written, or memory ran out\n"
    "  2    the command line is wrong\n"
    "  130  Ctrl-C stopped a command of a script\n"
    "A reader of standard output that goes away ends the shell quietly.\n";

namespace {

// Always returns false, so that a caller can report and fail in one return statement. The problem
// is written unescaped: callers pass fixed words or an option name already matched, not free user
// text.
bool badCommandLine(pelko::raw_ostream& errors, const std::string& problem) {
  errors << "query-shell: error: " << problem << '\n' << kUsage;
  return false;
}

}  // namespace

bool parseArguments(int argc, const char* const* argv, Options& options,
                    pelko::raw_ostream& errors) {
  bool filesOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The size test lets "-" (standard input) and an empty argument through as files. After "--"
    // even "-i" is a file name.
    if (filesOnly || arg.size() < 2 || arg[0] != '-') {
      options.files.push_back(arg);
    } else if (arg == "--") {
      filesOnly = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "-i") {
      options.interactive = true;
    } else if (arg == "-c" || arg == "-f" || arg == "--output" || arg == "--init" ||
               arg == "--threads") {
      // The next argument is taken whatever it looks like: "-c -i" gives the command "-i" and does
      // not set interactive.
      if (i + 1 == argc) return badCommandLine(errors, "'" + arg + "' needs an argument");
      std::string value = argv[++i];
      if (arg == "--output") {
        std::optional<OutputMode> mode = outputModeNamed(value);
        if (!mode)
          return badCommandLine(errors, std::string("'--output' takes ") + kOutputModeNames);
        options.output = *mode;
      } else if (arg == "--threads") {
        options.threads = threadCountNamed(value);
        if (!options.threads)
          return badCommandLine(errors, std::string("'--threads' takes ") + kThreadCounts);
      } else if (arg == "--init") {
        options.init = value;
      } else {
        // One list for both kinds keeps their relative order: "-f a -c b" gives {true, "a"}, then
        // {false, "b"}.
        options.scripts.push_back({arg == "-f", value});
      }
    } else if (arg.rfind("--color=", 0) == 0) {
      // Skips the 8 characters of "--color=". A plain "--color" does not match and ends as an
      // unknown option.
      std::string mode = arg.substr(8);
      if (mode == "always" || mode == "never")
        options.color = mode == "always";
      else if (mode == "auto")
        options.color.reset();
      else
        return badCommandLine(errors, "'--color' takes auto, always or never");
    } else {
      errors << "query-shell: error: unknown option '";
      // The argument is arbitrary text, so it is escaped before it reaches the error stream.
      pelko::writeEscaped(errors, arg);
      errors << "'\n" << kUsage;
      return false;
    }
  }
  // Checked only after the loop, since a file may come before or after the options; "-" counts as
  // one.
  if (options.files.empty() && !options.help && !options.version)
    return badCommandLine(errors, "no IR file given");
  return true;
}

}  // namespace tavro::query::shell
