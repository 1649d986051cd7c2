#ifndef QUERY_LSP_SERVER_H
#define QUERY_LSP_SERVER_H

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "MatchCounts.h"
#include "MessageParser.h"
#include "QueryAnalysis.h"
#include "pelko/StringRef.h"
#include "query/matcher/Registry.h"

namespace tavro::query::lsp {

/// The largest query file the server analyses, in bytes. A larger one gets a single diagnostic
/// that says so, and no other service.
constexpr size_t kMaxDocumentBytes = 4u << 20;

/// The most query files the server keeps open at once. Opening one more gets it a single
/// diagnostic that says so; it is not kept, so that its changes are ignored until it is opened
/// again after another was closed.
constexpr size_t kMaxOpenDocuments = 256;

/// The most items of one completion reply. Past it the reply is marked incomplete, so that the
/// client asks again as the user types on, and leaves out the named values defined farthest
/// above the cursor: a menu of thousands helps nobody, and each item costs time to send.
constexpr size_t kMaxCompletionItems = 200;

/// The most symbols of one document-symbol reply (the lets of the file in order, up to this),
/// and the most code lenses of one reply (the matches of the file in order, up to this).
constexpr size_t kMaxDocumentSymbols = 1000;
constexpr size_t kMaxCodeLenses = 1000;

/// The most names a let's hover lists as bound by its matcher; past it, "and N more".
constexpr size_t kMaxHoverNames = 20;

/// The command behind each match count: its arguments are the query file's URI and the line of
/// the `match` (from 0); it answers with the locations of the matches in the IR file, at most
/// kMaxMatchLocations of them, those found within kMatchCountBudget.
constexpr const char* kMatchesCommand = "query-lsp.matches";
constexpr size_t kMaxMatchLocations = 1000;

/// The language server for query files, one message at a time: it reads each message's body
/// and answers through `send`, which receives exactly the bodies of the messages to write
/// (the caller frames them). Bad input of any kind gets the protocol's error response, or is
/// dropped where the protocol says so; it never throws out of `handle`, but for a failed
/// allocation while it answers one that already failed for want of memory (a request or
/// message dropped for want of memory gets an error response and a log line). Log lines (no
/// protocol output) go to `log`. Single-threaded: one thread calls `handle`.
class Server {
 public:
  using Sender = std::function<void(const std::string& body)>;
  using Logger = std::function<void(const std::string& line)>;
  /// Asked while match counts are computed for the request `id` on document `uri`: true when a
  /// newer message (a change or closing of that document, or a cancellation of the request)
  /// waits, so that the counts would be stale. The answer names which, as the error code to
  /// send: ContentModified or RequestCancelled; 0 for neither.
  using Interruption = std::function<int(const std::string& uri, const nlohmann::json& id)>;

  Server(Sender send, Logger log);
  ~Server();

  void setInterruption(Interruption interruption) { interruption_ = std::move(interruption); }

  /// Handles one message body.
  void handle(pelko::StringRef body);
  /// Handles one parsed message.
  void handle(const nlohmann::json& message);
  /// Reports a framing problem, for which there is no message to answer.
  void framingError(const std::string& what);

  /// Whether `exit` was received, and the exit status it asks for: 0 after `shutdown`, else 1.
  bool exitRequested() const { return exitStatus_.has_value(); }
  int exitStatus() const { return exitStatus_.value_or(1); }

  /// What an interruption check needs of a waiting message: whether it changes or closes
  /// `uri`, or cancels the request `id`; the error code as for `Interruption`.
  static int interrupts(const MessageSummary& waiting, const std::string& uri,
                        const nlohmann::json& id);

 private:
  struct Document;
  class Stop;
  enum class State { Uninitialized, Running, ShutDown };

  void handleRequest(const std::string& method, const nlohmann::json& id,
                     const nlohmann::json& params);
  void handleNotification(const std::string& method, const nlohmann::json& params);
  nlohmann::json initialize(const nlohmann::json& params);
  void openDocument(const nlohmann::json& params);
  void changeDocument(const nlohmann::json& params);
  void closeDocument(const nlohmann::json& params);
  void updateDocument(const std::string& uri, std::optional<int64_t> version, std::string text);
  void analyse(const std::string& uri, Document& document);
  void publishDiagnostics(const std::string& uri, const Document& document);

  nlohmann::json completion(const Document& document, size_t offset) const;
  nlohmann::json hover(const Document& document, size_t offset) const;
  nlohmann::json definition(const std::string& uri, const Document& document, size_t offset) const;
  nlohmann::json documentSymbols(const Document& document) const;
  void codeLenses(const std::string& uri, const Document& document, const nlohmann::json& id);
  void executeCommand(const nlohmann::json& id, const nlohmann::json& params);
  void respondInterrupted(const nlohmann::json& id, int code);

  SourceReader sourceReader(const std::string& uri) const;
  std::optional<std::string> irPathFor(const std::string& uri, const Document& document) const;
  tavro::Operation* irTree(const std::string& uri, const Document& document,
                           IRFileCache::Clock::time_point deadline, std::string& error);

  void dropForWantOfMemory(const nlohmann::json& id, const std::string& what);
  void respond(const nlohmann::json& id, nlohmann::json result);
  void respondError(const nlohmann::json& id, int code, const std::string& message);
  void notify(const std::string& method, nlohmann::json params);
  void write(const nlohmann::json& message);

  Sender send_;
  Logger log_;
  Interruption interruption_;
  matcher::Registry registry_;
  State state_ = State::Uninitialized;
  std::optional<int> exitStatus_;
  std::string initialIRFile_;  // from the initialization options
  bool hoverMarkdown_ = true;  // the client's preferred hover format
  std::map<std::string, std::unique_ptr<Document>> documents_;
  IRFileCache irFiles_;
};

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_SERVER_H
