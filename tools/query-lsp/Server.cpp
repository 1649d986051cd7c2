/*
 * Answers an editor's JSON-RPC messages about query files. A message body is parsed in handle(),
 * goes on to handleRequest or handleNotification, and every reply leaves through write() and the
 * sender. Open texts live in documents_; updateDocument stores them, and analyse turns each into a
 * QueryAnalysis at once or when a request first needs it. The state moves from Uninitialized to
 * Running on initialize and to ShutDown on shutdown, and decides what is accepted. Counting and
 * listing matches also load an IR tree through irFiles_, under a deadline and a check for waiting
 * messages.
 */
#include "Server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <sstream>
#include <utility>

#include "HostMatchers.h"
#include "query/matcher/Bindings.h"
#include "query/matcher/Parser.h"
#include "tavro/Location.h"

namespace tavro::query::lsp {
namespace {

using json = nlohmann::json;
using matcher::MatcherCompletion;
using matcher::internal::Parser;

// The protocol's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestCancelled = -32800;
constexpr int kContentModified = -32801;
// For a request that is well formed but whose IR file is not named or cannot be loaded; wrong
// arguments get kInvalidParams instead.
constexpr int kRequestFailed = -32803;

// The protocol's numbers for kinds of completion item and symbol, and for severity.
constexpr int kItemMethod = 2, kItemFunction = 3, kItemVariable = 6, kItemKeyword = 14;
constexpr int kSymbolVariable = 13;
constexpr int kSeverityError = 1;

// The longest line of a let quoted in a hover, and the longest bound name shown there.
constexpr size_t kQuotedLineBytes = 160;
constexpr size_t kQuotedNameBytes = 80;

// Returns null for a missing key and also when `object` is no object, so client data of any shape
// can be looked up without a throw. The pointer aims into `object` and must not outlive it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> documentUri(const json& params) {
  const json* document = member(params, "textDocument");
  return document ? stringMember(*document, "uri") : std::nullopt;
}

// Large numbers are clamped, not refused: 4294967296 comes back as 4294967295. A missing,
// negative, fractional or non-numeric value gives nothing.
std::optional<uint32_t> unsignedMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // The JSON library counts unsigned values as integers too. They are read as uint64_t first,
  // because one above the int64_t range would turn negative in the branch below and be refused.
  if (value->is_number_unsigned()) {
    auto number = value->get<uint64_t>();
    return static_cast<uint32_t>(std::min<uint64_t>(number, UINT32_MAX));
  }
  auto number = value->get<int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<uint32_t>(std::min<int64_t>(number, UINT32_MAX));
}

std::optional<Position> positionParam(const json& params) {
  const json* position = member(params, "position");
  if (!position) return std::nullopt;
  std::optional<uint32_t> line = unsignedMember(*position, "line");
  std::optional<uint32_t> character = unsignedMember(*position, "character");
  if (!line || !character) return std::nullopt;
  return Position{*line, *character};
}

// The cast keeps std::isalnum defined for bytes above 127, which a signed char would pass as
// negative numbers, and the 0x80 test keeps the answer for such bytes independent of the locale.
bool isIdentifierByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && std::isalnum(byte) != 0;
}

// The offset must come from the same text that `lines` was built over, since only the offset is
// passed on.
json positionJson(const LineIndex& lines, size_t offset) {
  Position position = lines.position(offset);
  return {{"line", position.line}, {"character", position.character}};
}

json rangeJson(const LineIndex& lines, size_t begin, size_t end) {
  return {{"start", positionJson(lines, begin)}, {"end", positionJson(lines, end)}};
}

// Where the identifier bytes that end at `offset` begin: what the user has typed of a name.
size_t typedNameBegin(pelko::StringRef text, size_t offset) {
  while (offset > 0 && isIdentifierByte(text[offset - 1])) --offset;
  return offset;
}

std::string matcherDocumentation(const host::HostMatcherDoc& doc) {
  return doc.description.str() + ".\n\nExample: " + doc.example.str();
}

// Whether the client's hover capability lists markdown before plain text, as its order of
// preference; markdown when it lists neither.
bool prefersMarkdown(const json& initializeParams) {
  const json* formats = member(initializeParams, "capabilities");
  // Walks down one key at a time and stays null once a step is missing. The first format known
  // here then decides: a list of "plaintext" and "markdown", in that order, gives false.
  for (const char* key : {"textDocument", "hover", "contentFormat"})
    formats = formats ? member(*formats, key) : nullptr;
  if (formats && formats->is_array())
    for (const json& format : *formats)
      if (format == "markdown" || format == "plaintext") return format == "markdown";
  return true;
}

// The line of a let's hover that names what its matcher binds: "Binds: a, b", each name cut
// as a long line is and at most kMaxHoverNames of them; empty when it binds nothing.
std::string boundNamesLine(const matcher::VariantValue& value, bool markdown) {
  if (!value.isMatcher()) return std::string();
  std::optional<matcher::DynMatcher> matcher = value.getMatcher().getDynMatcher();
  std::vector<std::string> names;
  if (matcher) names = matcher::boundNames(*matcher);
  if (names.empty()) return std::string();
  // In markdown the text before this ends with a closing code fence, so one newline is enough;
  // plain text needs a blank line to set the names apart.
  std::string line = markdown ? "\nBinds: " : "\n\nBinds: ";
  for (size_t i = 0; i < names.size() && i < kMaxHoverNames; ++i) {
    std::string shown = boundedText(names[i], kQuotedNameBytes);
    line += (i ? ", " : "") + (markdown ? "`" + shown + "`" : shown);
  }
  if (names.size() > kMaxHoverNames)
    line += " and " + std::to_string(names.size() - kMaxHoverNames) + " more";
  return line;
}

// The two words bring their own leading space: with " match" and " matches", a count of 1 gives "1
// match" and 0 gives "0 matches".
std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

bool isFileUri(const std::string& uri) { return uri.rfind("file://", 0) == 0; }

// The file URI of `path`, made absolute from the working directory, its bytes other than
// letters, digits, "-._~" and "/" percent-escaped.
std::string fileUri(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char folder[4096];
    if (::getcwd(folder, sizeof folder)) absolute = std::string(folder) + "/" + path;
  }
  std::string uri = "file://";
  for (char c : absolute) {
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::strchr("-._~/", c)) {
      uri.push_back(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      // The high and low four bits each pick one hex digit, so a space, byte 0x20, becomes "%20".
      uri += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return uri;
}

// Where `op` stands in its IR file, as a location an editor jumps to: its first line and
// column, over its name. The reader counts columns in bytes, which are the editor's
// characters in the ASCII text IR files hold.
json locationJson(const std::string& uri, tavro::Operation* op) {
  std::optional<tavro::FileLineColLoc> loc = tavro::FileLineColLoc::findIn(op->getLoc());
  unsigned line = loc && loc->getLine() > 0 ? loc->getLine() - 1 : 0;
  unsigned column = loc && loc->getColumn() > 0 ? loc->getColumn() - 1 : 0;
  auto end = static_cast<unsigned>(column + op->getName().size());
  return {{"uri", uri},
          {"range",
           {{"start", {{"line", line}, {"character", column}}},
            {"end", {{"line", line}, {"character", end}}}}}};
}

// The path of a file URI, its percent escapes decoded.
std::string uriPath(const std::string& uri) {
  std::string path;
  for (size_t i = 7; i < uri.size(); ++i) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // The bound keeps both digits inside the string. "%41" becomes "A" and the index skips the
    // digits, while a broken escape such as "%zz" or a trailing "%4" is copied as it stands.
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) && hex(uri[i + 2])) {
      path.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      path.push_back(uri[i]);
    }
  }
  return path;
}

// The folder of a file URI, with a final '/', where relative paths in the file start; empty (the
// working directory) for other URIs.
std::string documentFolder(const std::string& uri) {
  if (!isFileUri(uri)) return std::string();
  std::string folder = uriPath(uri);
  // Keeps everything up to the last slash, so "/q/a.txt" gives "/q/". Without a slash rfind
  // returns npos, npos + 1 wraps to 0, and the whole string is erased, which leaves the working
  // directory.
  folder.erase(folder.rfind('/') + 1);
  return folder;
}

// Reads a sourced query file, refusing what is no regular file or over the size limit.
bool readQueryFile(const std::string& path, std::string& text, std::string& error) {
  struct stat status {};
  // The kind of file is checked before the open, because opening a named pipe would block the
  // server until something wrote to it. stat follows symbolic links, so a link to a regular file
  // is accepted.
  bool found = ::stat(path.c_str(), &status) == 0;
  if (!found || !S_ISREG(status.st_mode)) {
    error = found ? "not a regular file" : "no such file";
    return false;
  }
  if (static_cast<unsigned long long>(status.st_size) > kMaxDocumentBytes) {
    error = "it is larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  // Tests `file`, which a failed open marks, and not `contents`: copying an empty file inserts
  // nothing and so marks `contents` as failed, although an empty file is a valid one and yields an
  // empty text.
  if (!file) {
    error = "it cannot be read";
    return false;
  }
  text = contents.str();
  return true;
}

// Whether a completion candidate is a named value: neither a matcher nor `extract`.
bool isNamedValue(const MatcherCompletion& candidate) {
  // The kind of a candidate is told from its display text alone, so this and the branches in
  // completion() depend on the parser's exact "Matcher: " prefix.
  pelko::StringRef display(candidate.displayText);
  return !display.startswith("Matcher: ") && display != Parser::TokenInfo::idExtract;
}

// Which candidates a completion reply leaves out to stay within kMaxCompletionItems: named
// values only, those defined farthest above the cursor first (`lets` are in the file's order).
std::vector<bool> itemsOverTheCap(size_t count, std::vector<size_t> named,
                                  const std::vector<const LetDefinition*>& lets) {
  std::vector<bool> dropped(count, false);
  if (count <= kMaxCompletionItems) return dropped;
  size_t others = count - named.size();
  // Matchers and `extract` are always kept, and named values share the room that is left. Were the
  // cap 5, then 7 candidates with 4 named values among them would make `others` 3 and `kept` 2,
  // and two values would be dropped. When the others fill the cap alone, `kept` is 0 and all named
  // values go.
  size_t kept = kMaxCompletionItems > others ? kMaxCompletionItems - others : 0;
  // Compares addresses: a later let is nearer to the cursor and stands higher in memory. This
  // holds only while the pointers aim into one array in file order. std::greater also gives
  // pointers a total order, which a plain > does not promise.
  auto nearer = [&](size_t a, size_t b) { return std::greater<>()(lets[a], lets[b]); };
  auto cut = named.begin() + static_cast<std::ptrdiff_t>(kept);
  // Only the split into kept and dropped matters, not the order within each part, so a full sort
  // is not needed. The count is over the cap here, so `cut` lies before the end of `named`.
  std::nth_element(named.begin(), cut, named.end(), nearer);
  for (auto i = cut; i != named.end(); ++i) dropped[*i] = true;
  return dropped;
}

}  // namespace

// The state of one open file. The text waits in `unanalysed` until analyse() moves it into
// `analysis`, which happens at most once for each Document.
struct Server::Document {
  // Sent back with the diagnostics, so that the client can tell which text they belong to.
  std::optional<int64_t> version;
  // Kept apart from the text because the message about a file over the limit is written after the
  // text has been moved away.
  size_t size = 0;
  std::optional<std::string> unanalysed;    // the text, until it is analysed
  std::unique_ptr<QueryAnalysis> analysis;  // null when the text is over the size limit
};

// The host matchers are registered before any message can arrive, since each analysis and each
// completion looks names up in this registry.
Server::Server(Sender send, Logger log) : send_(std::move(send)), log_(std::move(log)) {
  host::registerHostMatchers(registry_);
}

// Defined here and not in the class, because destroying the owned entries of documents_ needs
// Document to be a complete type.
Server::~Server() = default;

void Server::handle(pelko::StringRef body) {
  // These stand outside the try so that the catch can still answer the id read so far and let go
  // of a partly built message.
  MessageSummary summary;
  json message;
  ParseOutcome outcome;
  try {
    outcome = parseMessage(body, summary, &message);
  } catch (const std::bad_alloc&) {
    releaseMessage(message);
    return dropForWantOfMemory(summary.id,
                               "reading a message of " + std::to_string(body.size()) + " bytes");
  }
  // No id can be taken from a text that is not JSON, so the error goes out with a null id. A
  // message that nests too deep still has the id from its summary.
  if (outcome == ParseOutcome::NotJson)
    return respondError(nullptr, kParseError, "the message is not valid JSON");
  if (outcome == ParseOutcome::TooDeep)
    return respondError(summary.id, kInvalidRequest,
                        "the message nests arrays and objects more than " +
                            std::to_string(kMaxJsonNesting) + " deep");
  handle(message);
  releaseMessage(message);
}

void Server::handle(const json& message) {
  const json* method = member(message, "method");
  const json* id = member(message, "id");
  // This server sends no requests of its own, so a reply has nothing to be matched with. It is
  // dropped, since an error in return would answer an answer.
  if (!method && (member(message, "result") || member(message, "error"))) return;  // a reply
  // An id must be an integer or a string. With an id of 1.5 or null the message is refused, and
  // the error carries a null id in place of the unusable one.
  if (!method || !method->is_string() || (id && !id->is_number_integer() && !id->is_string())) {
    respondError(id && (id->is_number_integer() || id->is_string()) ? *id : json(nullptr),
                 kInvalidRequest, "not a request or notification");
    return;
  }
  const json* params = member(message, "params");
  // Stands in for absent params, so that handlers find members missing and need no check for a
  // null pointer.
  json noParams = json::object();
  // The handlers read the client's values through checked accessors only; this catch is the
  // last line, so that an oversight costs one answer, never the server.
  try {
    // The presence of an id alone tells a request from a notification, and a notification gets no
    // answer even when its handling fails.
    if (id)
      handleRequest(method->get<std::string>(), *id, params ? *params : noParams);
    else
      handleNotification(method->get<std::string>(), params ? *params : noParams);
  } catch (const std::bad_alloc&) {
    dropForWantOfMemory(id ? *id : json(nullptr), "handling '" + method->get<std::string>() + "'");
  } catch (const std::exception& error) {
    log_(std::string("internal error: ") + error.what());
    if (id) respondError(*id, kInternalError, "internal error");
  }
}

void Server::framingError(const std::string& what) { log_("skipped input: " + what); }

// Unless something throws, each path sends one answer, here or in codeLenses and executeCommand.
// The checks run from state to method, then to document and position, so the first rule that fails
// picks the error code.
void Server::handleRequest(const std::string& method, const json& id, const json& params) {
  if (method == "initialize") {
    // The state never returns to Uninitialized, so a second initialize is refused after shutdown
    // as well.
    if (state_ != State::Uninitialized)
      return respondError(id, kInvalidRequest, "initialize was already received");
    return respond(id, initialize(params));
  }
  if (state_ == State::Uninitialized)
    return respondError(id, kServerNotInitialized, "the server is not initialized");
  if (state_ == State::ShutDown)
    return respondError(id, kInvalidRequest, "the server is shut down");
  if (method == "shutdown") {
    state_ = State::ShutDown;
    return respond(id, nullptr);
  }
  if (method == "workspace/executeCommand") return executeCommand(id, params);
  // Unknown methods are refused before the params are read. A method added to this list also needs
  // its own branch below, because whatever falls through to the end is answered as a definition.
  static const char* const kDocumentMethods[] = {
      "textDocument/completion", "textDocument/hover", "textDocument/definition",
      "textDocument/documentSymbol", "textDocument/codeLens"};
  if (std::find(std::begin(kDocumentMethods), std::end(kDocumentMethods), method) ==
      std::end(kDocumentMethods))
    return respondError(id, kMethodNotFound, "unknown method '" + method + "'");

  std::optional<std::string> uri = documentUri(params);
  if (!uri) return respondError(id, kInvalidParams, "the request names no textDocument.uri");
  auto found = documents_.find(*uri);
  Document* document = found == documents_.end() ? nullptr : found->second.get();
  // updateDocument may have left the text unanalysed because a newer message was waiting. The
  // request is about the current text, so the analysis is made up for now.
  if (document) analyse(*uri, *document);
  // Decides the shape of an empty answer: an empty array for the methods that return lists, null
  // for hover and definition.
  bool listResult = method == "textDocument/completion" ||
                    method == "textDocument/documentSymbol" || method == "textDocument/codeLens";
  // A file that is not open, or too large to analyse, offers nothing.
  if (!document || !document->analysis) return respond(id, listResult ? json::array() : json());

  if (method == "textDocument/documentSymbol") return respond(id, documentSymbols(*document));
  if (method == "textDocument/codeLens") return codeLenses(*uri, *document, id);

  std::optional<Position> position = positionParam(params);
  if (!position) return respondError(id, kInvalidParams, "the request has no valid position");
  std::optional<size_t> offset = document->analysis->lines().offset(*position);
  // A line past the end of the file holds nothing to complete, hover or follow.
  if (!offset) return respond(id, listResult ? json::array() : json());
  if (method == "textDocument/completion") return respond(id, completion(*document, *offset));
  if (method == "textDocument/hover") return respond(id, hover(*document, *offset));
  respond(id, definition(*uri, *document, *offset));
}

void Server::handleNotification(const std::string& method, const json& params) {
  if (method == "exit") {
    // Handled before the state check because exit counts in every state. The status is 0 only when
    // shutdown came first.
    exitStatus_ = state_ == State::ShutDown ? 0 : 1;
    return;
  }
  // Before initialize the protocol drops notifications; after shutdown nothing changes.
  if (state_ != State::Running) return;
  if (method == "textDocument/didOpen") return openDocument(params);
  if (method == "textDocument/didChange") return changeDocument(params);
  if (method == "textDocument/didClose") return closeDocument(params);
  // initialized, $/cancelRequest of a request already answered, and every other notification
  // ask nothing of this server.
}

json Server::initialize(const json& params) {
  state_ = State::Running;
  // This file serves query files that have no directive of their own, see irPathFor. A value that
  // is not a string is treated as if it were absent.
  if (const json* options = member(params, "initializationOptions"))
    initialIRFile_ = stringMember(*options, "irFile").value_or("");
  hoverMarkdown_ = prefersMarkdown(params);
  // The value 1 for "change" asks the client for the whole text with each change. changeDocument
  // depends on that and ignores a change that carries a range.
  json capabilities = {
      {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
      {"completionProvider", {{"triggerCharacters", {"(", ",", "."}}}},
      {"hoverProvider", true},
      {"definitionProvider", true},
      {"documentSymbolProvider", true},
      {"codeLensProvider", {{"resolveProvider", false}}},
      {"executeCommandProvider", {{"commands", {kMatchesCommand}}}},
  };
  return {{"capabilities", capabilities},
          {"serverInfo", {{"name", "query-lsp"}, {"version", TQ_VERSION}}}};
}

void Server::openDocument(const json& params) {
  const json* document = member(params, "textDocument");
  std::optional<std::string> uri = document ? stringMember(*document, "uri") : std::nullopt;
  std::optional<std::string> text = document ? stringMember(*document, "text") : std::nullopt;
  if (!uri || !text) return log_("didOpen without textDocument.uri and text; ignored");
  // The limit holds for new files only. Opening a URI that is already kept replaces its entry and
  // does not add one, so it passes even when the table is full.
  if (documents_.size() == kMaxOpenDocuments && !documents_.count(*uri)) {
    log_("more than " + std::to_string(kMaxOpenDocuments) + " documents open; " + *uri +
         " is not kept");
    // The file is not stored, so requests about it will get empty answers. The diagnostic at its
    // start tells the user why.
    json origin = {{"line", 0}, {"character", 0}};
    json diagnostic = {{"range", {{"start", origin}, {"end", origin}}},
                       {"severity", kSeverityError},
                       {"source", "query-lsp"},
                       {"code", "TooManyDocuments"},
                       {"message", "more than " + std::to_string(kMaxOpenDocuments) +
                                       " query files are open; close one and open this again"}};
    return notify("textDocument/publishDiagnostics",
                  {{"uri", *uri}, {"diagnostics", json::array({diagnostic})}});
  }
  updateDocument(*uri, unsignedMember(*document, "version"), std::move(*text));
}

void Server::changeDocument(const json& params) {
  std::optional<std::string> uri = documentUri(params);
  const json* changes = member(params, "contentChanges");
  if (!uri || !changes || !changes->is_array() || changes->empty())
    return log_("didChange without textDocument.uri and contentChanges; ignored");
  if (documents_.find(*uri) == documents_.end())
    return log_("didChange of a document that is not open; ignored");
  // Full synchronisation: the last change holds the whole text.
  std::optional<std::string> text = stringMember(changes->back(), "text");
  // A change with a range is a partial edit. Storing its text would replace the whole file with a
  // fragment.
  if (!text || member(changes->back(), "range"))
    return log_("didChange without the whole text; ignored");
  // documentUri found a uri inside textDocument, so member() cannot return null here and may be
  // dereferenced.
  updateDocument(*uri, unsignedMember(*member(params, "textDocument"), "version"),
                 std::move(*text));
}

void Server::closeDocument(const json& params) {
  std::optional<std::string> uri = documentUri(params);
  if (!uri || documents_.erase(*uri) == 0) return;
  // Diagnostics of a closed file would otherwise stay on show.
  notify("textDocument/publishDiagnostics", {{"uri", *uri}, {"diagnostics", json::array()}});
}

void Server::updateDocument(const std::string& uri, std::optional<int64_t> version,
                            std::string text) {
  // A new Document replaces the old one whole, so an analysis of the earlier text cannot be taken
  // for one of the new text. Pointers and references to the old entry end here.
  auto document = std::make_unique<Document>();
  document->version = version;
  // Must come before the next line, which moves the text away.
  document->size = text.size();
  document->unanalysed = std::move(text);
  Document& stored = *(documents_[uri] = std::move(document));
  // A change with another change (or the closing) of the file behind it would be stale as soon
  // as it was analysed: while the user types faster than the file is analysed, only the last
  // text of each pause is, or the one a request asks about.
  bool superseded = interruption_ && interruption_(uri, nullptr) != 0;
  if (!superseded) analyse(uri, stored);
}

void Server::analyse(const std::string& uri, Document& document) {
  // Makes repeated calls cheap: each request may call this, but a text is analysed and its
  // diagnostics published only once.
  if (!document.unanalysed) return;
  std::string text = std::move(*document.unanalysed);
  // Moving the string out leaves the optional engaged, so without the reset the next call would
  // analyse a moved-from text.
  document.unanalysed.reset();
  // Over the limit the analysis stays null. publishDiagnostics reports that as DocumentTooLarge,
  // and requests answer it with an empty result.
  if (text.size() <= kMaxDocumentBytes)
    document.analysis =
        std::make_unique<QueryAnalysis>(std::move(text), registry_, sourceReader(uri));
  publishDiagnostics(uri, document);
}

void Server::publishDiagnostics(const std::string& uri, const Document& document) {
  // The list is sent even when it is empty, because each publish replaces the client's earlier one
  // and so clears errors that have been mended.
  json diagnostics = json::array();
  auto add = [&](json range, const std::string& code, const std::string& message) {
    diagnostics.push_back({{"range", std::move(range)},
                           {"severity", kSeverityError},
                           {"source", "query-lsp"},
                           {"code", code},
                           {"message", message}});
  };
  json origin = {{"start", {{"line", 0}, {"character", 0}}},
                 {"end", {{"line", 0}, {"character", 0}}}};
  if (!document.analysis) {
    add(origin, "DocumentTooLarge",
        "the file is " + std::to_string(document.size) + " bytes, larger than the limit of " +
            std::to_string(kMaxDocumentBytes) + "; it is not analysed");
  } else {
    const QueryAnalysis& analysis = *document.analysis;
    for (const FileDiagnostic& diagnostic : analysis.diagnostics())
      add(rangeJson(analysis.lines(), diagnostic.begin, diagnostic.end), diagnostic.code,
          diagnostic.message);
    std::string error;
    // Loading the IR file here gets the same time budget as counting matches.
    auto deadline = IRFileCache::Clock::now() + kMatchCountBudget;
    // The tree itself is not used; it is loaded to show at once why it cannot be. irPathFor is
    // asked first because a file that names no IR is no error, though irTree returns null for it
    // too. The mark covers the first line, where a directive stands.
    if (irPathFor(uri, document) && !irTree(uri, document, deadline, error))
      add(rangeJson(analysis.lines(), 0, analysis.lines().lineText(0).size()), "IRFile", error);
  }
  json params = {{"uri", uri}, {"diagnostics", std::move(diagnostics)}};
  if (document.version) params["version"] = *document.version;
  notify("textDocument/publishDiagnostics", std::move(params));
}

// Offers command names for the first word of a line, and matchers, `extract` and named values
// inside the expression of a let or a match. Each item replaces the part of the name already
// typed, from `wordBegin` to the cursor.
json Server::completion(const Document& document, size_t offset) const {
  const QueryAnalysis& analysis = *document.analysis;
  pelko::StringRef text(analysis.text());
  json items = json::array();
  const Command* command = analysis.commandAt(offset);
  size_t wordBegin = typedNameBegin(text, offset);
  pelko::StringRef typed = text.substr(wordBegin, offset - wordBegin);
  json replaced = rangeJson(analysis.lines(), wordBegin, offset);

  // The first word of a line is a command.
  size_t lineStart = analysis.lines().lineStart(analysis.lines().lineOf(offset));
  // Within a command the cursor may stand anywhere up to the end of its word. Outside one, only
  // blanks may precede the typed name: in "  ma" the slice before it is two blanks, so command
  // names are offered.
  bool firstWord = command
                       ? offset <= command->wordEnd
                       : text.substr(lineStart, wordBegin - lineStart).find_first_not_of(" \t") ==
                             std::string::npos;
  if (firstWord) {
    for (pelko::StringRef word : commandWords())
      if (word.startswith(typed))
        items.push_back({{"label", word.str()},
                         {"kind", kItemKeyword},
                         {"textEdit", {{"range", replaced}, {"newText", word.str()}}}});
    return items;
  }
  if (!command || (command->kind != CommandKind::Let && command->kind != CommandKind::Match))
    return items;
  size_t exprBegin = analysis.expressionBegin(*command);
  // When a let has no expression yet and the cursor touches a byte that is not blank, the name is
  // still being typed, as in "let x". After a blank, matchers are offered. Reading text[offset -
  // 1] is in range because the cursor is past the command's word here.
  if (offset < exprBegin || (command->kind == CommandKind::Let && exprBegin == command->end &&
                             !isBlank(text[offset - 1])))
    return items;  // the name of a let is the user's to choose

  // Declared here because `values` may refer to it, so it must last until the parser is done.
  matcher::NamedValueMap scratch;
  const matcher::NamedValueMap& values = analysis.namedValuesBefore(*command, scratch);
  pelko::StringRef expr = text.substr(exprBegin, command->end - exprBegin);
  std::vector<MatcherCompletion> candidates = Parser::completeExpressionByKind(
      expr, static_cast<unsigned>(offset - exprBegin), registry_, &values);
  // The let behind each named value, found once; null for the other candidates.
  std::vector<const LetDefinition*> lets(candidates.size());
  std::vector<size_t> named;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!isNamedValue(candidates[i])) continue;
    named.push_back(i);
    lets[i] = analysis.definitionBefore(typed.str() + candidates[i].insertText, *command);
  }
  std::vector<bool> dropped = itemsOverTheCap(candidates.size(), named, lets);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (dropped[i]) continue;
    const MatcherCompletion& candidate = candidates[i];
    // The parser returns only the rest of the name: "hasN" typed and "ame(" returned make
    // "hasName(". The label stops before the parenthesis, and keeps the whole text when there is
    // none.
    std::string inserted = typed.str() + candidate.insertText;
    std::string label = inserted.substr(0, inserted.find('('));
    json item = {{"label", label},
                 {"textEdit", {{"range", replaced}, {"newText", inserted}}},
                 {"filterText", label}};
    pelko::StringRef display(candidate.displayText);
    // The 9 dropped below is the length of this prefix and must change with it.
    if (display.startswith("Matcher: ")) {
      item["kind"] = kItemFunction;
      item["detail"] = display.drop_front(9).str();
      if (const host::HostMatcherDoc* doc = host::findHostMatcherDoc(label))
        item["documentation"] = matcherDocumentation(*doc);
    } else if (!isNamedValue(candidate)) {
      item["kind"] = kItemMethod;
      item["detail"] = "extract(String)";
      item["documentation"] = "Binds the name to the matcher, so that each match shows it.";
    } else {
      item["kind"] = kItemVariable;
      item["detail"] = display.substr(0, display.find(' ')).str();
      if (const LetDefinition* let = lets[i]) {
        // For a let that came from a sourced file, `command` is the line of this file that sources
        // it. The 1 is added because people count lines from 1.
        size_t line = analysis.lines().lineOf(analysis.commands()[let->command].begin) + 1;
        item["documentation"] =
            (let->sourced ? "From the file sourced on line " : "Defined on line ") +
            std::to_string(line) + ".";
      }
    }
    items.push_back(std::move(item));
  }
  // The client asks again as the user types on, for a list the typed text narrows.
  if (items.size() < candidates.size())
    return {{"isIncomplete", true}, {"items", std::move(items)}};
  return items;
}

json Server::hover(const Document& document, size_t offset) const {
  const QueryAnalysis& analysis = *document.analysis;
  std::optional<NameAt> name = analysis.nameAt(offset);
  if (!name) return nullptr;
  // Markdown, unless the client prefers plain text: the same parts, without the markup.
  bool markdown = hoverMarkdown_;
  auto block = [&](pelko::StringRef code) {
    return markdown ? "```\n" + code.str() + "\n```" : code.str();
  };
  std::string contents;
  // A let comes before a host matcher of the same name. The matchers are searched only when the
  // name stands for no let, and a name known to neither gets a null answer.
  if (const LetDefinition* let = name->let) {
    size_t line = analysis.lines().lineOf(analysis.commands()[let->command].begin);
    // Only the line on which the command begins is quoted, so a let that runs over several lines
    // is not shown in full. For a sourced let this is the line that sources the file.
    pelko::StringRef shown = analysis.lines().lineText(line).take_front(kQuotedLineBytes);
    contents =
        (markdown ? "**" + let->name + "**" : let->name) + ": " +
        (let->value ? let->value->getTypeAsString() : "no value (its expression has errors)") +
        (let->sourced ? ", from the file sourced on line " : ", defined on line ") +
        std::to_string(line + 1) + (markdown ? "\n" : "\n\n") + block(shown);
    if (let->value) contents += boundNamesLine(*let->value, markdown);
  } else if (const host::HostMatcherDoc* doc = host::findHostMatcherDoc(
                 pelko::StringRef(analysis.text()).substr(name->begin, name->end - name->begin))) {
    contents = block(doc->signature) + (markdown ? "\n" : "\n\n") + matcherDocumentation(*doc);
  } else {
    return nullptr;
  }
  return {{"contents", {{"kind", markdown ? "markdown" : "plaintext"}, {"value", contents}}},
          {"range", rangeJson(analysis.lines(), name->begin, name->end)}};
}

json Server::definition(const std::string& uri, const Document& document, size_t offset) const {
  const QueryAnalysis& analysis = *document.analysis;
  std::optional<NameAt> name = analysis.nameAt(offset);
  // A host matcher has no place in a query file to jump to, so only names that stand for a let get
  // a location.
  if (!name || !name->let) return nullptr;
  return {{"uri", uri},
          {"range", rangeJson(analysis.lines(), name->let->nameBegin, name->let->nameEnd)}};
}

json Server::documentSymbols(const Document& document) const {
  const QueryAnalysis& analysis = *document.analysis;
  json symbols = json::array();
  for (const LetDefinition& let : analysis.lets()) {
    if (symbols.size() == kMaxDocumentSymbols) break;
    // A sourced let has no text of its own in this file to select. It is skipped after the size
    // check and adds nothing to the count of symbols.
    if (let.sourced) continue;
    const Command& command = analysis.commands()[let.command];
    // The protocol wants the selection range inside the full range; the command spans the whole
    // let and the name lies within it.
    symbols.push_back(
        {{"name", let.name},
         {"detail", let.value ? let.value->getTypeAsString() : ""},
         {"kind", kSymbolVariable},
         {"range", rangeJson(analysis.lines(), command.begin, command.end)},
         {"selectionRange", rangeJson(analysis.lines(), let.nameBegin, let.nameEnd)}});
  }
  return symbols;
}

// Asked while the matches of a request are counted or listed: whether a waiting message makes
// the answer stale, or the request's time is up.
class Server::Stop {
 public:
  Stop(const Server& server, const std::string& uri, const json& id)
      : server_(server),
        uri_(uri),
        id_(id),
        deadline_(IRFileCache::Clock::now() + kMatchCountBudget) {}
  bool operator()() {
    // Without an interruption callback only the deadline can end the work. The callback is asked
    // again at each call, since a message may arrive at any moment.
    if (server_.interruption_) interrupted_ = server_.interruption_(uri_, id_);
    // Once set, this stays set, so later calls no longer read the clock.
    timeUp_ = timeUp_ || IRFileCache::Clock::now() >= deadline_;
    return interrupted_ != 0 || timeUp_;
  }
  IRFileCache::Clock::time_point deadline() const { return deadline_; }
  int interrupted() const { return interrupted_; }
  bool timeUp() const { return timeUp_; }

 private:
  // References and not copies: the server, URI and id must outlive this object, as they do in
  // codeLenses and executeCommand, where it is a local variable.
  const Server& server_;
  const std::string& uri_;
  const json& id_;
  IRFileCache::Clock::time_point deadline_;
  int interrupted_ = 0;
  bool timeUp_ = false;
};

void Server::codeLenses(const std::string& uri, const Document& document, const json& id) {
  const QueryAnalysis& analysis = *document.analysis;
  json lenses = json::array();
  std::string error;
  // Reading the IR file, when it changed, is part of the time the counts may take.
  Stop stop(*this, uri, id);
  tavro::Operation* root =
      irPathFor(uri, document) ? irTree(uri, document, stop.deadline(), error) : nullptr;
  // With no tree there is nothing to count. The load error is left out of this answer because
  // publishDiagnostics reports such errors on the file's first line.
  if (!root) return respond(id, lenses);

  analysis.forEachMatcher([&](const MatchQuery& match, const matcher::DynMatcher& matcher) {
    std::optional<size_t> count;
    // Once the time is up the remaining matches are no longer counted, but they still get a lens
    // that says so, up to kMaxCodeLenses.
    if (!stop.timeUp()) count = countMatches(root, matcher, stop);
    // Checked after each count and before its lens is built, because a count that was broken off
    // must not be shown. Returning false ends the walk over the matches.
    if (stop.interrupted()) return false;
    std::string title = count ? plural(*count, " match", " matches")
                              : "not counted: over the time limit of " +
                                    std::to_string(kMatchCountBudget.count()) + " ms";
    const Command& command = analysis.commands()[match.command];
    size_t line = analysis.lines().lineOf(command.begin);
    // The arguments are the pair that executeCommand checks for: the file's URI and the line
    // counted from 0. A click on the lens sends them back unchanged.
    lenses.push_back(
        {{"range", rangeJson(analysis.lines(), command.begin, command.wordEnd)},
         {"command",
          {{"title", title}, {"command", kMatchesCommand}, {"arguments", {uri, line}}}}});
    return lenses.size() < kMaxCodeLenses;
  });
  if (stop.interrupted()) return respondInterrupted(id, stop.interrupted());
  respond(id, lenses);
}

void Server::executeCommand(const json& id, const json& params) {
  std::optional<std::string> name = stringMember(params, "command");
  // A missing command compares unequal to any string, so it takes the same error path, with an
  // empty name in the message.
  if (name != std::string(kMatchesCommand))
    return respondError(id, kInvalidParams, "unknown command '" + name.value_or("") + "'");
  const json* arguments = member(params, "arguments");
  // The JSON parser stores integers from 0 up as unsigned, so this test refuses negative and
  // fractional lines and takes each valid one.
  if (!arguments || !arguments->is_array() || arguments->size() != 2 ||
      !(*arguments)[0].is_string() || !(*arguments)[1].is_number_unsigned())
    return respondError(id, kInvalidParams,
                        std::string(kMatchesCommand) +
                            " takes the query file's URI and the line of a match, from 0");
  std::string uri = (*arguments)[0].get<std::string>();
  auto line = (*arguments)[1].get<uint64_t>();
  auto found = documents_.find(uri);
  if (found == documents_.end()) return respondError(id, kInvalidParams, uri + " is not open");
  Document& document = *found->second;
  analyse(uri, document);
  if (!document.analysis) return respond(id, json::array());
  const QueryAnalysis& analysis = *document.analysis;
  const MatchQuery* target = nullptr;
  for (const MatchQuery& match : analysis.matches())
    if (analysis.lines().lineOf(analysis.commands()[match.command].begin) == line) target = &match;
  if (!target || !target->parsed)
    return respondError(id, kInvalidParams,
                        "line " + std::to_string(line + 1) + " holds no match that parses");

  std::string error;
  Stop stop(*this, uri, id);
  // Kept apart from the load so that a file that names no IR and an IR that fails to load get
  // different messages. The locations need the path as well.
  std::optional<std::string> path = irPathFor(uri, document);
  tavro::Operation* root = path ? irTree(uri, document, stop.deadline(), error) : nullptr;
  if (!root) return respondError(id, kRequestFailed, path ? error : "the file names no IR file");
  json locations = json::array();
  std::string irUri = fileUri(*path);
  // At the cap this is true without asking stop(), so a full list does not start another check of
  // the waiting messages.
  auto full = [&] { return locations.size() == kMaxMatchLocations || stop(); };
  analysis.forEachMatcher([&](const MatchQuery& match, const matcher::DynMatcher& matcher) {
    // Compares addresses, so forEachMatcher must hand out the same objects that matches() holds
    // and not copies.
    if (&match != target) return true;
    forEachMatch(root, matcher, full, [&](tavro::Operation* op) {
      // The size is tested again here, so the cap holds no matter how often forEachMatch asks
      // `full`.
      if (locations.size() < kMaxMatchLocations) locations.push_back(locationJson(irUri, op));
    });
    return false;
  });
  if (stop.interrupted()) return respondInterrupted(id, stop.interrupted());
  // Running out of time is no error here: the locations found until then go out as an ordinary
  // result.
  respond(id, std::move(locations));
}

void Server::respondInterrupted(const json& id, int code) {
  respondError(id, code,
               code == kRequestCancelled ? "cancelled"
                                         : "the document changed while its matches were counted");
}

SourceReader Server::sourceReader(const std::string& uri) const {
  std::string folder = documentFolder(uri);
  // The folder is captured by value because the reader is used after this function has returned.
  // For an empty path, path[0] is the null character, and readQueryFile then refuses the bare
  // folder.
  return [folder](const std::string& path, std::string& text, std::string& error) {
    return readQueryFile(path[0] == '/' ? path : folder + path, text, error);
  };
}

std::optional<std::string> Server::irPathFor(const std::string& uri,
                                             const Document& document) const {
  std::optional<std::string> path = irDirective(document.analysis->text());
  if (!path) {
    // The client's path is returned as given and not joined to the file's folder, so a relative
    // one starts at the working directory, as it does in fileUri.
    if (initialIRFile_.empty()) return std::nullopt;
    return initialIRFile_;
  }
  // A relative path in the file is relative to the file's own folder.
  return (*path)[0] == '/' ? *path : documentFolder(uri) + *path;
}

tavro::Operation* Server::irTree(const std::string& uri, const Document& document,
                                 IRFileCache::Clock::time_point deadline, std::string& error) {
  // When no IR file is named the result is null and `error` is left as it was, so a caller that
  // needs to tell this from a failed load must ask irPathFor itself.
  std::optional<std::string> path = irPathFor(uri, document);
  return path ? irFiles_.load(*path, deadline, error) : nullptr;
}

int Server::interrupts(const MessageSummary& waiting, const std::string& uri, const json& id) {
  // A null cancelledId is ruled out first, so a caller without a request, which passes a null id,
  // is never taken as cancelled.
  if (waiting.method == "$/cancelRequest")
    return !waiting.cancelledId.is_null() && waiting.cancelledId == id ? kRequestCancelled : 0;
  // Changes to other files do not matter: only a change or the closing of the file being worked on
  // makes its answer stale.
  if (waiting.method == "textDocument/didChange" || waiting.method == "textDocument/didClose")
    return waiting.uri == uri ? kContentModified : 0;
  return 0;
}

// What was held for the message is freed by now, so the answer and the log line have the
// memory they need; a notification has no one to answer.
void Server::dropForWantOfMemory(const json& id, const std::string& what) {
  log_("out of memory while " + what + "; dropped");
  if (!id.is_null()) respondError(id, kInternalError, "out of memory; the request was dropped");
}

void Server::respond(const json& id, json result) {
  // The result member is written even when it is null, as for shutdown, because a reply with
  // neither result nor error would be invalid.
  write({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::respondError(const json& id, int code, const std::string& message) {
  write({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Server::notify(const std::string& method, json params) {
  // There is no id, which is what marks the message as a notification that the client must not
  // answer.
  write({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void Server::write(const json& message) {
  // Text from the client that is not UTF-8 goes out with replacement characters, not a throw.
  send_(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tavro::query::lsp
