/*
 * Starts the query-lsp executable with pipes on its standard input and output, and exchanges
 * framed JSON messages with it. Outgoing messages pass through send and write; receive reads the
 * output in chunks, has the frame reader cut them into frames and hands these out one at a time. A
 * request takes the next frame as its answer without comparing ids, so a test must first read any
 * diagnostics still due. finish closes the input, reaps the child and clears its pid, which keeps
 * the destructor from finishing twice.
 */
#include "ServerProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

extern char** environ;

namespace tavro::query::lsp::test {

ServerProcess::ServerProcess(size_t addressSpaceBytes) {
  // A server that dies must fail the test, not kill it with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int input[2], output[2];
  if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child copies the two ends it needs before closing all four originals. An input write end
  // left open in the child would keep it from ever seeing the end of its input.
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  for (int fd : {input[0], input[1], output[0], output[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  char* argv[] = {const_cast<char*>(QUERY_LSP_PATH), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, QUERY_LSP_PATH, &actions, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start " QUERY_LSP_PATH);
  posix_spawn_file_actions_destroy(&actions);
  pid_ = pid;
  // Set before the test sends anything; the server only waits for input until then.
  rlimit limit{addressSpaceBytes, addressSpaceBytes};
  if (addressSpaceBytes != 0 && ::prlimit(pid, RLIMIT_AS, &limit, nullptr) != 0)
    throw std::runtime_error("prlimit");
  ::close(input[0]);
  ::close(output[1]);
  toServer_ = input[1];
  fromServer_ = output[0];
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) finish();
}

void ServerProcess::write(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t put = ::write(toServer_, bytes.data() + written, bytes.size() - written);
    // An interrupted write is tried again, and a partial one moves the start forward, so a message
    // larger than the pipe's buffer still goes out whole.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the server is gone; what it wrote tells the test
    written += static_cast<size_t>(put);
  }
}

void ServerProcess::send(const nlohmann::json& message) { write(frameMessage(message.dump())); }

std::string ServerProcess::request(int id, const std::string& method,
                                   const nlohmann::json& params) {
  send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  return receive();
}

void ServerProcess::notify(const std::string& method, const nlohmann::json& params) {
  send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

std::string ServerProcess::receive() {
  // A read may complete several frames or none. The reader is fed only when the queue is empty, so
  // the assignment below discards no frame.
  while (frames_.empty()) {
    pollfd ready{fromServer_, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) return "<none>";
    char buffer[65536];
    ssize_t got = ::read(fromServer_, buffer, sizeof buffer);
    if (got <= 0) return "<none>";
    frames_ = reader_.feed(pelko::StringRef(buffer, static_cast<size_t>(got)));
  }
  Frame frame = std::move(frames_.front());
  frames_.erase(frames_.begin());
  if (frame.kind == Frame::Kind::Error) return "<not a message: " + frame.text + ">";
  return frame.text;
}

size_t ServerProcess::peakBytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string field;
  size_t kib = 0;
  // The file is read word by word: "VmHWM: 5120 kB" gives 5120, returned as 5242880 bytes.
  while (status >> field)
    if (field == "VmHWM:" && status >> kib) return kib * 1024;
  return 0;
}

std::string ServerProcess::initialize(const nlohmann::json& options) {
  nlohmann::json params = {{"capabilities", nlohmann::json::object()}};
  if (!options.is_null()) params["initializationOptions"] = options;
  std::string answer = request(1, "initialize", params);
  notify("initialized", nlohmann::json::object());
  return answer;
}

int ServerProcess::finish() {
  ::close(toServer_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // With the child gone, its output ends after what it had written, so this returns at once; a
  // frame still queued from an earlier read counts as leftover too.
  std::string rest = receive();
  ::close(fromServer_);
  if (rest != "<none>") return 100;  // unexpected output: no test expects this status
  // Death by a signal is reported as a shell does it: signal 11 gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool underValgrind() { return RUNNING_ON_VALGRIND != 0; }

// GCC defines the macros and Clang answers through __has_feature. The second test is nested
// because a compiler without __has_feature could not parse it in one condition with the first.
bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

nlohmann::json didOpen(const std::string& uri, const std::string& text, int version) {
  return {
      {"textDocument", {{"uri", uri}, {"languageId", "tq"}, {"version", version}, {"text", text}}}};
}

nlohmann::json at(const std::string& uri, unsigned line, unsigned character) {
  return {{"textDocument", {{"uri", uri}}},
          {"position", {{"line", line}, {"character", character}}}};
}

}  // namespace tavro::query::lsp::test
