#ifndef PYTHON_BINDINGS_H
#define PYTHON_BINDINGS_H

// What the sources of the Python module share: the host registry, the conversion of the IR's
// texts, and the functions that add each part to the module.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelko/StringRef.h"
#include "query/matcher/MatchersInternal.h"
#include "query/matcher/Registry.h"
#include "tavro/Operation.h"

namespace tavro::python {

/// The host matchers, registered once when the module loads and only read after: parses on
/// several threads may share it.
const query::matcher::Registry& hostRegistry();

/// A text of the IR or the library as a Python string. Bytes that are not UTF-8 (a file's
/// string may hold any) come through as the lone surrogates of Python's "surrogateescape", so
/// nothing is refused and `s.encode("utf-8", "surrogateescape")` gives the bytes back.
pybind11::str toPython(pelko::StringRef text);

/// A parsed query: its text, the named values it was parsed with (as texts, in the order they
/// were defined), and the matcher. The texts are enough to make the same query again anywhere,
/// which is how it is pickled and sent to another process.
struct Query {
  std::string text;
  std::vector<std::pair<std::string, std::string>> values;
  query::matcher::DynMatcher matcher;
};

/// The query `text` parsed after defining `values` in order, as `Session.let` does each;
/// raises QueryError (or ValueError for a name no expression can use) at the first that fails.
Query makeQuery(const std::string& text,
                const std::vector<std::pair<std::string, std::string>>& values);

void bindTree(pybind11::module_& module);
void bindQuery(pybind11::module_& module);

}  // namespace tavro::python

#endif  // PYTHON_BINDINGS_H
