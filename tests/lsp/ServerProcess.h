#ifndef TESTS_LSP_SERVERPROCESS_H
#define TESTS_LSP_SERVERPROCESS_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Framing.h"

namespace tavro::query::lsp::test {

/// The built query-lsp, run as a child process whose standard input and output are pipes held
/// by the test. Its standard error goes to the test's own.
class ServerProcess {
 public:
  /// `addressSpaceBytes`, unless 0, limits the server's address space (RLIMIT_AS) from before
  /// its first message on.
  explicit ServerProcess(size_t addressSpaceBytes = 0);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  /// Writes raw bytes to the server.
  void write(const std::string& bytes);
  /// Writes `message` framed.
  void send(const nlohmann::json& message);
  /// Sends a request, with "jsonrpc" filled in, and returns the body of the next message the
  /// server writes.
  std::string request(int id, const std::string& method, const nlohmann::json& params);
  /// Sends a notification, with "jsonrpc" filled in.
  void notify(const std::string& method, const nlohmann::json& params);
  /// The body of the next message the server writes, or "<none>" when none comes within ten
  /// seconds or the output ends; a framing error in the output reads "<not a message: ...>".
  std::string receive();
  /// Sends initialize (with `options` as initialization options, unless null) and initialized,
  /// and returns the answer to initialize.
  std::string initialize(const nlohmann::json& options = nullptr);
  /// Closes the server's input and returns its exit status; the output must then hold nothing
  /// more.
  int finish();
  /// The server's peak resident memory so far, in bytes, while it runs. (Its own: the usage
  /// that wait4 reports would start from the test's, which the server was spawned from.)
  size_t peakBytes() const;

 private:
  int toServer_ = -1;
  int fromServer_ = -1;
  int pid_ = -1;
  FrameReader reader_;
  std::vector<Frame> frames_;
};

/// Whether the tests run under valgrind, or in a build with a sanitizer: both add memory of
/// their own, and valgrind's pace makes a session of many megabytes take minutes.
bool underValgrind();
bool underSanitizer();

/// The messages that open `text` as a document at `uri`.
nlohmann::json didOpen(const std::string& uri, const std::string& text, int version = 1);
/// The params of a request at a position of `uri`.
nlohmann::json at(const std::string& uri, unsigned line, unsigned character);

}  // namespace tavro::query::lsp::test

#endif  // TESTS_LSP_SERVERPROCESS_H
