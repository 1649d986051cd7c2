// query-lsp: the language server for query files, speaking the protocol on standard input and
// output. Standard output carries protocol messages only; logs go to standard error.

#include <unistd.h>

#include <csignal>

#include "MessagePump.h"

int main() {
  // A client that goes away shows as a failed write, which ends the server, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return tavro::query::lsp::runServer(STDIN_FILENO, STDOUT_FILENO);
}
