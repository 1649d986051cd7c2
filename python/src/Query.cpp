// Queries, the named values of a session, completion, and the errors of a text that does not
// parse. The named values are the hosts' own (tools/host), so a session here keeps and uses
// them exactly as the shell's `let` does.

#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "NamedValues.h"
#include "query/matcher/Bindings.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Parser.h"
#include "query/matcher/RegistryManager.h"

namespace py = pybind11;

namespace tavro::python {
namespace {

using query::matcher::Diagnostics;
using query::matcher::ErrorType;
using query::matcher::MatcherCompletion;
using query::matcher::Parser;
using query::matcher::SourceRange;
using Values = std::vector<std::pair<std::string, std::string>>;

// One message of a text that did not parse.
struct Diagnostic {
  // A start line of 0 means the message has no position; withPosition relies on this.
  SourceRange range;
  ErrorType kind;
  std::string message;  // without its position
};

py::tuple rangeOf(const Diagnostic& diagnostic) {
  const SourceRange& range = diagnostic.range;
  return py::make_tuple(py::make_tuple(range.start.line, range.start.column),
                        py::make_tuple(range.end.line, range.end.column));
}

std::string withPosition(const Diagnostic& diagnostic) {
  const auto& start = diagnostic.range.start;
  if (start.line == 0) return diagnostic.message;
  return std::to_string(start.line) + ":" + std::to_string(start.column) + ": " +
         diagnostic.message;
}

// The exception type QueryError, made when the module loads and kept for its life.
PyObject* queryErrorType = nullptr;

// Every message of every error, each with its own range, kind and text.
py::list diagnosticsOf(const Diagnostics& diagnostics) {
  py::list listed;
  for (const Diagnostics::ErrorContent& error : diagnostics.getErrors())
    for (const Diagnostics::ErrorContent::Message& message : error.messages) {
      // Printing a message also prints its position, so a copy with a blank range is printed to
      // get the text alone. The original keeps its range for the Diagnostic made below.
      Diagnostics::ErrorContent::Message unplaced = message;
      unplaced.range = {};
      std::string text;
      pelko::raw_string_ostream stream(text);
      diagnostics.printMessage(unplaced, "", stream);
      // The string is read only after this, so whatever the stream still holds has to reach it
      // first.
      stream.flush();
      listed.append(Diagnostic{message.range, message.type, std::move(text)});
    }
  return listed;
}

// Builds the exception instance by hand, because the failed text and the list of Diagnostics are
// set on it as attributes. It creates Python objects, so the caller must hold the interpreter
// lock. It does not return: callers go on as if the parse had succeeded and need no else branch.
[[noreturn]] void raiseQueryError(const std::string& text, const Diagnostics& diagnostics) {
  std::string rendered;
  pelko::raw_string_ostream stream(rendered);
  diagnostics.printWithSource(stream, text);
  stream.flush();
  // Drops one closing newline so that str() ends with the last line of the rendering. The
  // emptiness test comes first because back() on an empty string is undefined.
  if (!rendered.empty() && rendered.back() == '\n') rendered.pop_back();
  // Borrowing takes a reference for the temporary and gives it back, which leaves the global's own
  // reference alone. The text goes through toPython because a query may quote bytes that are not
  // UTF-8, and a strict decoding would replace this error with another.
  py::object raised = py::reinterpret_borrow<py::object>(queryErrorType)(toPython(rendered));
  raised.attr("text") = toPython(text);
  raised.attr("errors") = diagnosticsOf(diagnostics);
  // error_already_set picks up the error that is pending in the interpreter, so the instance has
  // to be set before the throw.
  PyErr_SetObject(queryErrorType, raised.ptr());
  throw py::error_already_set();
}

// The byte offset of character `offset` of `text` (UTF-8), as Python counts characters; the
// end of the text for an offset past it.
unsigned byteOffset(const std::string& text, size_t offset) {
  // A UTF-8 continuation byte has the form 10xxxxxx, so each other byte starts a character. In
  // "éa", the bytes C3 A9 61, offset 1 passes C3 as character 0, skips A9 and stops at 61, giving
  // byte 2. Offset 2 finds no such character and runs to the end, giving 3.
  size_t at = 0;
  for (size_t characters = 0; at < text.size(); ++at) {
    bool startsCharacter = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (startsCharacter && characters++ == offset) break;
  }
  // The cap keeps a huge offset from wrapping to a small one in the narrowing cast: 2^32 + 1 would
  // otherwise come out as 1.
  return static_cast<unsigned>(std::min<size_t>(at, UINT32_MAX));
}

// Keeps each named value in two forms: named_ has what the parser looks names up in, and lets_ has
// the texts a Query carries so that it can be made again. A let must reach both or neither, or a
// rebuilt query would differ from the first. Queries and completions only read them.
class Session {
 public:
  void let(const std::string& name, const std::string& text) {
    // The name is checked before the text is parsed, so when both are bad the caller gets the
    // ValueError for the name.
    if (!query::host::isUsableName(name))
      throw py::value_error(query::host::unusableNameMessage(name));
    Diagnostics diagnostics;
    if (!named_.define(name, text, hostRegistry(), diagnostics)) raiseQueryError(text, diagnostics);
    // Reached only after define succeeded, since raiseQueryError throws. A repeated name is
    // appended, not replaced: after a, then b that uses a, then a again, all three entries stay,
    // because b has to be parsed with the first a when the list is replayed.
    lets_.emplace_back(name, text);
  }

  Query query(const std::string& text) const {
    // The parser works through this view, while the error and the Query below use the whole text
    // as given.
    pelko::StringRef expr(text);
    Diagnostics diagnostics;
    std::optional<query::matcher::DynMatcher> parsed =
        Parser::parseMatcherExpression(expr, hostRegistry(), &named_.map(), &diagnostics);
    if (!parsed) raiseQueryError(text, diagnostics);
    // The Query gets its own copy of the lets so far, so a later let does not change it. The
    // dereference is valid because a failed parse has already thrown above.
    return Query{text, lets_, std::move(*parsed)};
  }

  std::vector<MatcherCompletion> complete(const std::string& text,
                                          std::optional<size_t> offset) const {
    pelko::StringRef code(text);
    // The default offset is a count of bytes used as a count of characters. It is at least the
    // number of characters, so byteOffset runs to the end: "é" has 2 bytes and 1 character, and
    // offset 2 gives byte 2.
    return Parser::completeExpressionByKind(code, byteOffset(text, offset.value_or(text.size())),
                                            hostRegistry(), &named_.map());
  }

  // Python receives a new list converted from this vector, so changing that list does not change
  // the session.
  const Values& values() const { return lets_; }

 private:
  query::host::NamedValues named_;
  Values lets_;  // every let that succeeded, in order
};

// Accepts None for no values, a dict or another object with items(), or a sequence of pairs; {"a":
// "x"} and [("a", "x")] give the same result. Order is kept, since a later text may use an earlier
// name. The casts throw for entries that are not pairs of strings.
Values valuesFrom(const py::object& values) {
  if (values.is_none()) return {};
  // items() of a dict gives a view, which is not a sequence, so it is made a list before the cast
  // to a vector.
  if (py::isinstance<py::dict>(values) || py::hasattr(values, "items"))
    return py::list(values.attr("items")()).cast<Values>();
  return values.cast<Values>();
}

}  // namespace

// Replays the values through a temporary Session, so the constructor and unpickling apply the same
// checks as let. The first failure throws and no later value is parsed.
Query makeQuery(const std::string& text, const Values& values) {
  Session session;
  for (const auto& [name, value] : values) session.let(name, value);
  return session.query(text);
}

void bindQuery(py::module_& module) {
  // The type is made before anything below can raise it. Deriving it from ValueError lets one
  // except clause catch both a text that does not parse and an unusable name.
  queryErrorType = PyErr_NewExceptionWithDoc(
      "tavro_query.QueryError",
      "A query or named value whose text does not parse. str() is every error with the line of "
      "the text it points at and a caret under it; `errors` lists each as a Diagnostic; `text` "
      "is the text that failed.",
      PyExc_ValueError, nullptr);
  if (!queryErrorType) throw py::error_already_set();
  // The module takes a reference of its own here; the one from the creation above stays with the
  // global pointer.
  module.add_object("QueryError", py::handle(queryErrorType));

  // Registered so that the kind of a Diagnostic can be converted to Python. An enumerator needs an
  // entry here to have a name there.
  py::enum_<ErrorType>(module, "ErrorKind", "The kinds of error a query text can have.")
      .value("ChainedCallBadArgument", ErrorType::ChainedCallBadArgument)
      .value("ChainedCallNoCloseParen", ErrorType::ChainedCallNoCloseParen)
      .value("ChainedCallNoOpenParen", ErrorType::ChainedCallNoOpenParen)
      .value("MatcherBuildFailed", ErrorType::MatcherBuildFailed)
      .value("InvalidToken", ErrorType::InvalidToken)
      .value("BadChainedCall", ErrorType::BadChainedCall)
      .value("MissingCloseParen", ErrorType::MissingCloseParen)
      .value("EndOfCode", ErrorType::EndOfCode)
      .value("MissingComma", ErrorType::MissingComma)
      .value("MissingOpenParen", ErrorType::MissingOpenParen)
      .value("ValueIsNotMatcher", ErrorType::ValueIsNotMatcher)
      .value("UnresolvedOverload", ErrorType::UnresolvedOverload)
      .value("BadStringLiteral", ErrorType::BadStringLiteral)
      .value("TrailingTokens", ErrorType::TrailingTokens)
      .value("MatcherNotFound", ErrorType::MatcherNotFound)
      .value("BindingUnsupported", ErrorType::BindingUnsupported)
      .value("ValueNotFound", ErrorType::ValueNotFound)
      .value("WrongArgumentCount", ErrorType::WrongArgumentCount)
      .value("WrongArgumentType", ErrorType::WrongArgumentType);

  py::class_<Diagnostic>(module, "Diagnostic", "One error of a query text.")
      .def_property_readonly("range", &rangeOf,
                             "((line, column), (end_line, end_column)) of the text it is about, "
                             "from 1 and columns in bytes; ((0, 0), (0, 0)) when it has no "
                             "position.")
      .def_readonly("kind", &Diagnostic::kind, "Its ErrorKind.")
      .def_readonly("message", &Diagnostic::message,
                    "The message without its position, e.g. 'Matcher not found: hasNme'.")
      .def("__str__", &withPosition, "The message after 'line:column: ' when it has a position.")
      .def(
          "__repr__",
          [](const Diagnostic& diagnostic) {
            return "<Diagnostic " + withPosition(diagnostic) + ">";
          },
          "The message with its position.");

  py::class_<MatcherCompletion>(module, "Completion", "One completion candidate.")
      .def_readonly("insert", &MatcherCompletion::insertText,
                    "The text to insert at the offset, e.g. 'Name(\"' after 'has'.")
      .def_readonly("display", &MatcherCompletion::displayText,
                    "The text to show, e.g. 'Matcher: hasName(String)'.")
      .def(py::self == py::self, "Whether both texts are the same.")
      .def(
          "__repr__",
          [](const MatcherCompletion& completion) {
            // The !r conversions quote and escape both texts, so an insert text that itself ends
            // in a quote, such as Name(", can still be read.
            return py::str("<Completion {!r} {!r}>")
                .format(completion.insertText, completion.displayText);
          },
          "Both texts.");

  py::class_<Query>(module, "Query",
                    "A parsed query over the host matchers. It holds no tree and never changes, "
                    "so one query may match over any number of trees, on any number of threads "
                    "at once. It pickles as its text and the texts of its values, and is parsed "
                    "anew where it is unpickled.")
      .def(py::init([](const std::string& text, const py::object& values) {
             return makeQuery(text, valuesFrom(values));
           }),
           py::arg("text"), py::arg("values") = py::none(),
           "Parses `text` after defining `values`, a dict or a sequence of (name, text) pairs, "
           "in order, each as Session.let does. Raises QueryError when a text does not parse and "
           "ValueError for a name that no expression can use.")
      .def_readonly("text", &Query::text, "The query's text.")
      .def_property_readonly(
          "values", [](const Query& query) { return query.values; },
          "The named values it was parsed with: a list of (name, text) pairs in the order they "
          "were defined.")
      .def_property_readonly(
          "names", [](const Query& query) { return query::matcher::boundNames(query.matcher); },
          "The names its extract calls can bind, at any depth: inner names before outer ones, "
          "each once.")
      .def(py::pickle([](const Query& query) { return py::make_tuple(query.text, query.values); },
                      [](const py::tuple& state) {
                        // The order must match the tuple written above: text first, then values.
                        // The matcher is not in the state, so unpickling parses again and can
                        // raise what the constructor raises.
                        return makeQuery(state[0].cast<std::string>(), state[1].cast<Values>());
                      }))
      .def(
          "__repr__", [](const Query& query) { return py::str("Query({!r})").format(query.text); },
          "The query's text.");

  // Bound after Query and Completion, so that the signatures pybind11 writes for query and
  // complete show their Python names rather than the C++ ones.
  py::class_<Session>(module, "Session",
                      "Named values for the queries that follow, as the shell's `let` keeps "
                      "them. A value keeps what the names it uses held when it was defined. Used "
                      "by one thread at a time; the queries it makes are free of it.")
      .def(py::init<>(), "A session with no named values.")
      .def("let", &Session::let, py::arg("name"), py::arg("text"),
           "Parses `text` and keeps its value under `name`, replacing what the name held. "
           "Raises ValueError for a name no expression can use (letters and digits, starting "
           "with a letter, and not true or false) and QueryError when `text` does not parse; "
           "the session is then as it was.")
      .def("query", &Session::query, py::arg("text"),
           "Parses `text` with the session's named values into a Query. Raises QueryError when "
           "it does not parse.")
      .def("complete", &Session::complete, py::arg("text"), py::arg("offset") = py::none(),
           "The completions at character `offset` of `text` (its end when None), the session's "
           "named values among them: what the innermost open call accepts there.")
      .def_property_readonly("values", &Session::values,
                             "Every let that succeeded: a list of (name, text) pairs in order.");

  module.def(
      "complete",
      [](const std::string& text, std::optional<size_t> offset) {
        // A fresh Session has no named values, which leaves just the host matchers as candidates.
        return Session().complete(text, offset);
      },
      py::arg("text"), py::arg("offset") = py::none(),
      "The completions at character `offset` of `text` (its end when None): the host matchers "
      "that the innermost open call accepts there, each with the typed part of its name "
      "removed from its insert text.");
}

}  // namespace tavro::python
