#ifndef QUERY_LSP_MESSAGEPARSER_H
#define QUERY_LSP_MESSAGEPARSER_H

#include <nlohmann/json.hpp>
#include <string>

#include "pelko/StringRef.h"

namespace tavro::query::lsp {

/// The deepest nesting of arrays and objects in a message. The protocol's messages nest a
/// dozen levels at most; the bound is checked as each array or object opens, before its value
/// is built, so that a body of brackets costs no more than its bytes.
constexpr unsigned kMaxJsonNesting = 64;

/// What a message says of itself where the server needs it without its parsed value: the
/// request's id, to answer a message that cannot be parsed whole, and what a waiting message
/// would do to a running request.
struct MessageSummary {
  nlohmann::json id;           // the top-level "id" if it is a number or a string, else null
  std::string method;          // the top-level "method" if it is a string
  std::string uri;             // "params.textDocument.uri" if it is a string
  nlohmann::json cancelledId;  // "params.id", what a $/cancelRequest cancels
};

enum class ParseOutcome { Parsed, NotJson, TooDeep };

/// Reads the message `body`: fills in `summary` as far as the body was read, and, unless
/// `message` is null, the parsed value into `message` (null unless the outcome is Parsed). A
/// failed allocation throws std::bad_alloc, with `summary` filled in as far as it got.
ParseOutcome parseMessage(pelko::StringRef body, MessageSummary& summary, nlohmann::json* message);

/// Empties `value` (a parsed message, or a part of one built before an allocation failed)
/// without allocating. The value's own destructor takes memory as large as a container's list
/// of elements, to avoid recursion, and fails for want of it where the message just ran out of
/// memory; a message's nesting is bounded, so this recurses instead.
void releaseMessage(nlohmann::json& value) noexcept;

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_MESSAGEPARSER_H
