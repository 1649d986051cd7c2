// query-lsp: the language server for query files, speaking the protocol on standard input and
// output. Standard output carries protocol messages only; logs go to standard error.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "MessagePump.h"

namespace {

const char kHelp[] =
    "usage: query-lsp [--stdio]\n"
    "The language server for query files (*.tq): an editor starts it and speaks the language\n"
    "server protocol with it on standard input and output; logs go to standard error.\n"
    "docs/editor.md sets it up in Neovim, Emacs and VS Code.\n"
    "  --stdio     talk on standard input and output (the only way; accepted for clients that\n"
    "              pass it)\n"
    "  --help      show this text and leave\n"
    "  --version   show the version and leave\n"
    "Exit status: 0 after shutdown and exit, 1 when the input ends or exit comes first,\n"
    "2 for a bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "--version") {
      std::fputs(arg == "--help" ? kHelp : "query-lsp " TQ_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg != "--stdio") {
      std::fprintf(stderr, "query-lsp: error: unknown argument '%s'\n%s", arg.c_str(), kHelp);
      return 2;
    }
  }
  // A client that goes away shows as a failed write, which ends the server, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return tavro::query::lsp::runServer(STDIN_FILENO, STDOUT_FILENO);
}
