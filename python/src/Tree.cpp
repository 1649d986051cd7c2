// Trees read from IR text, their operations and the matches of a query over them. Every object
// handed to Python that points into a tree holds the tree, so that nothing a caller keeps can
// outlive what it points at, however the names that held the tree are dropped.

#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "query/matcher/MatchFinder.h"
#include "tavro/IRReader.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"

namespace py = pybind11;

namespace tavro::python {
namespace {

using query::matcher::MatchFinder;

// Owns the operations that the raw pointers below refer to, and is shared by reference count
// between the Python objects that use it. The root is null only while a tree is being read:
// readTree and parseTree throw rather than return a tree without one, so other code uses the root
// unchecked.
struct Tree {
  std::unique_ptr<tavro::Operation> root;
  std::string name;  // the path or name it was read under
};

// The pointer does not own the operation; the shared tree beside it keeps it valid. Code that
// hands an operation to Python must fill in both from the same tree. Copying a reference costs one
// count and a pointer, and copies of it compare equal by the pointer.
struct OperationRef {
  std::shared_ptr<Tree> tree;
  tavro::Operation* op;
};

// One match: where the query matched and what each of its names bound there.
struct Match {
  std::shared_ptr<Tree> tree;
  tavro::Operation* op;
  // These hold raw operation pointers too, and depend on the tree above in the same way.
  std::vector<MatchFinder::NamedOperations> bindings;
  size_t moreBindings;  // the (name, operation) pairs past the finder's bound, not listed
};

// The exception type IRError, made when the module loads and kept for its life.
PyObject* irErrorType = nullptr;

// An error line of 0 means that there is no position, as for a file that could not be read. With a
// position the text starts "loops.ir:8:9: ", without one "loops.ir: ", and the line and column
// attributes are then None instead of 0. Needs the interpreter lock, since it makes Python
// objects.
[[noreturn]] void raiseIRError(const std::string& name, const tavro::IRError& error) {
  bool placed = error.line != 0;
  std::string shown = name + ":";
  if (placed) shown += std::to_string(error.line) + ":" + std::to_string(error.column) + ":";
  shown += " " + error.message;
  // An instance is made here, rather than leaving that to Python, so that the attributes can be
  // set on it. The type is borrowed, which leaves the reference held by the global as it was.
  py::object raised = py::reinterpret_borrow<py::object>(irErrorType)(toPython(shown));
  raised.attr("message") = toPython(error.message);
  raised.attr("file") = toPython(name);
  // Both arms of the conditional need a common type, and int_ and none do not convert to each
  // other, so the number is wrapped as a plain object.
  raised.attr("line") = placed ? py::object(py::int_(error.line)) : py::none();
  raised.attr("column") = placed ? py::object(py::int_(error.column)) : py::none();
  // Makes the instance the pending error, which the exception thrown next takes over from the
  // interpreter.
  PyErr_SetObject(irErrorType, raised.ptr());
  throw py::error_already_set();
}

std::shared_ptr<Tree> readTree(const std::filesystem::path& path) {
  auto tree = std::make_shared<Tree>();
  tree->name = path.string();
  tavro::IRError error;
  {
    // Other Python threads can run while the file is read. Nothing in this block may touch a
    // Python object; the name and error are plain C++ data. The braces end the release before
    // raiseIRError, which needs the lock again.
    py::gil_scoped_release unlocked;
    tree->root = tavro::readIRFile(tree->name, error);
  }
  // A null root is how the reader reports failure, with the details in error.
  if (!tree->root) raiseIRError(tree->name, error);
  return tree;
}

// Works as readTree does, on text in memory. pybind11 has already converted both arguments to C++
// strings, so they can be read without the interpreter lock. The name is used for positions and
// messages and need not be a file.
std::shared_ptr<Tree> parseTree(const std::string& text, const std::string& name) {
  auto tree = std::make_shared<Tree>();
  tree->name = name;
  tavro::IRError error;
  {
    py::gil_scoped_release unlocked;
    tree->root = tavro::parseIR(text, name, error);
  }
  if (!tree->root) raiseIRError(name, error);
  return tree;
}

// Runs in two steps: the matches are collected without the interpreter lock, then turned into
// Python objects with it. The caller's references keep the tree and query alive during the first
// step.
py::list matchesOf(const std::shared_ptr<Tree>& tree, const Query& query) {
  std::vector<MatchFinder::BoundMatch> results;
  {
    py::gil_scoped_release unlocked;
    // Only C++ data is used here, the query's matcher and the tree, and both are just read, so
    // other threads may match over them meanwhile.
    results = MatchFinder().collectBoundMatches(tree->root.get(), query.matcher);
  }
  // A list made with a size starts with empty slots that Python code must not see, so the loop has
  // to fill each index before the list is returned.
  py::list matches(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    MatchFinder::BoundMatch& result = results[i];
    // The bindings are moved out because results is dropped on return. Each Match takes a share of
    // the tree, so one match kept by the caller holds the whole tree in memory.
    matches[i] =
        py::cast(Match{tree, result.rootOp, std::move(result.bindings), result.moreBindings});
  }
  return matches;
}

// The member pointer lets one function serve both line and column: the caller passes getLine or
// getColumn. An operation whose location has no file position gives None.
py::object positionPart(const tavro::Operation* op,
                        unsigned (tavro::FileLineColLoc::*part)() const) {
  std::optional<tavro::FileLineColLoc> loc = tavro::FileLineColLoc::findIn(op->getLoc());
  // The parentheses around the member access are needed, because a call binds more tightly than
  // the .* operator.
  return loc ? py::object(py::int_(((*loc).*part)())) : py::none();
}

py::object fileOf(const tavro::Operation* op) {
  std::optional<tavro::FileLineColLoc> loc = tavro::FileLineColLoc::findIn(op->getLoc());
  return loc ? py::object(toPython(loc->getFilename())) : py::none();
}

// A Python dict keeps insertion order, so the keys come out in the order of getAttrs. Were a key
// to occur twice, the later value would replace the earlier one in the earlier one's place.
py::dict attributesOf(const tavro::Operation* op) {
  py::dict attributes;
  for (const tavro::NamedAttribute& attribute : op->getAttrs())
    attributes[toPython(attribute.key)] = toPython(attribute.value);
  return attributes;
}

// A value as plain data: its name without '%' and its type, None when it has none.
py::dict valueAsDict(const tavro::Value* value) {
  py::dict entry;
  entry["name"] = toPython(value->getName());
  entry["type"] =
      value->getType().empty() ? py::object(py::none()) : py::object(toPython(value->getType()));
  return entry;
}

// A template so that results and operands can both be passed as whatever range type their getters
// return; the elements need only convert to a pointer to a const Value.
template <typename Values>
py::list valuesAsList(const Values& values) {
  py::list listed;
  for (const tavro::Value* value : values) listed.append(valueAsDict(value));
  return listed;
}

// Builds only new Python strings, numbers and containers, so the result does not refer to the tree
// and does not keep it alive. The location is looked up once for three entries, so file, line and
// column are either all set or all None.
py::dict operationAsDict(const tavro::Operation* op) {
  py::dict entry;
  entry["op"] = toPython(op->getName());
  std::optional<tavro::FileLineColLoc> loc = tavro::FileLineColLoc::findIn(op->getLoc());
  entry["file"] = loc ? py::object(toPython(loc->getFilename())) : py::none();
  entry["line"] = loc ? py::object(py::int_(loc->getLine())) : py::none();
  entry["column"] = loc ? py::object(py::int_(loc->getColumn())) : py::none();
  entry["attributes"] = attributesOf(op);
  entry["results"] = valuesAsList(op->getResults());
  entry["operands"] = valuesAsList(op->getOperands());
  return entry;
}

// Each name the match bound, with its operations made by `make`.
template <typename Make>
py::dict bindingsBy(const Match& match, Make make) {
  // The walk over the names is shared, and make decides what an operation becomes: bindingsOf
  // passes a function that makes references, matchAsDict one that makes plain dicts. A name with 2
  // operations gives a list of 2, in the same order.
  py::dict bindings;
  for (const MatchFinder::NamedOperations& named : match.bindings) {
    // Sized up front, so each slot has to be filled below before the list is stored.
    py::list bound(named.ops.size());
    for (size_t i = 0; i < named.ops.size(); ++i) bound[i] = make(named.ops[i]);
    bindings[toPython(*named.name)] = bound;
  }
  return bindings;
}

// Each reference gets its own share of the tree through the captured match, so an operation taken
// from the dict stays valid after the Match itself is gone.
py::dict bindingsOf(const Match& match) {
  return bindingsBy(match, [&](tavro::Operation* op) {
    return py::cast(OperationRef{match.tree, op});
  });
}

// Starts from the fields of the matched operation and adds two keys, so those fields stay at the
// top level beside the bindings. The bound operations go through the same function, which leaves
// the whole result free of pointers into the tree.
py::dict matchAsDict(const Match& match) {
  py::dict entry = operationAsDict(match.op);
  entry["bindings"] = bindingsBy(match, operationAsDict);
  entry["more_bindings"] = match.moreBindings;
  return entry;
}

// Shared by the repr of Operation and of Match. Without a file position the middle part is left
// out, as in "<Operation mem.load>". The names are copied with str() because they are views that
// cannot be appended to a std::string by concatenation here.
std::string describe(const tavro::Operation* op) {
  std::string shown = "<Operation " + op->getName().str();
  if (std::optional<tavro::FileLineColLoc> loc = tavro::FileLineColLoc::findIn(op->getLoc()))
    shown += " at " + loc->getFilename().str() + ":" + std::to_string(loc->getLine()) + ":" +
             std::to_string(loc->getColumn());
  return shown + ">";
}

}  // namespace

// The exception type is made first, because the functions bound below raise it through the global
// pointer.
void bindTree(py::module_& module) {
  irErrorType = PyErr_NewExceptionWithDoc(
      "tavro_query.IRError",
      "A text that is not valid IR, or a file that cannot be read. `message` says what was "
      "expected where reading stopped; `file` is the path or name given; `line` and `column` "
      "(from 1, the column in bytes) are where it stopped, or None when the file could not be "
      "read at all.",
      PyExc_ValueError, nullptr);
  // A null result means that Python has already set an error, which this throw passes on to the
  // import.
  if (!irErrorType) throw py::error_already_set();
  // The module adds its own reference, so the global pointer keeps the type alive even if the name
  // is deleted from the module.
  module.add_object("IRError", py::handle(irErrorType));

  // No constructor is bound, so Python code gets these from a tree or a match. Reading a property
  // twice makes two Python objects for one operation, which is why equality and hash both use the
  // operation's address: they must agree for sets and dict keys to work. is_operator makes a
  // comparison with another type return NotImplemented instead of raising TypeError.
  py::class_<OperationRef>(module, "Operation",
                           "An operation of a tree. It keeps its tree alive, so it stays valid "
                           "for as long as it is held.")
      .def_property_readonly(
          "name", [](const OperationRef& ref) { return toPython(ref.op->getName()); },
          "The operation's dotted name, e.g. 'arith.add'.")
      .def_property_readonly(
          "file", [](const OperationRef& ref) { return fileOf(ref.op); },
          "The file (or name) the operation was read from, or None when it has no position.")
      .def_property_readonly(
          "line",
          [](const OperationRef& ref) {
            return positionPart(ref.op, &tavro::FileLineColLoc::getLine);
          },
          "The line of the operation's first byte, from 1, or None.")
      .def_property_readonly(
          "column",
          [](const OperationRef& ref) {
            return positionPart(ref.op, &tavro::FileLineColLoc::getColumn);
          },
          "The column of the operation's first byte, from 1 and in bytes, or None.")
      .def_property_readonly(
          "attributes", [](const OperationRef& ref) { return attributesOf(ref.op); },
          "The attributes as a new dict of key to value text, in the file's order.")
      .def_property_readonly(
          "results", [](const OperationRef& ref) { return valuesAsList(ref.op->getResults()); },
          "The values it defines, in order, each as {'name', 'type'}: the name without its "
          "'%', the type as written or None.")
      .def_property_readonly(
          "operands", [](const OperationRef& ref) { return valuesAsList(ref.op->getOperands()); },
          "The values it uses before its successors, in order, each as {'name', 'type'}.")
      .def(
          "to_dict", [](const OperationRef& ref) { return operationAsDict(ref.op); },
          "The operation as plain data: {'op', 'file', 'line', 'column', 'attributes', "
          "'results', 'operands'}.")
      .def(
          "__eq__",
          [](const OperationRef& ref, const OperationRef& other) { return ref.op == other.op; },
          py::is_operator(), "Whether both are the same operation of the same tree.")
      .def(
          "__hash__", [](const OperationRef& ref) { return std::hash<const void*>()(ref.op); },
          "A hash of the operation's identity.")
      .def(
          "__repr__", [](const OperationRef& ref) { return toPython(describe(ref.op)); },
          "The name and position, e.g. <Operation mem.load at loops.ir:8:9>.");

  py::class_<Match>(module, "Match",
                    "One match of a query: the operation where it matched and the operations "
                    "bound there. It keeps its tree alive.")
      .def_property_readonly(
          "operation",
          [](const Match& match) {
            // Makes a new reference on each access; two of them compare equal but are not the same
            // object.
            return OperationRef{match.tree, match.op};
          },
          "The operation where the query matched.")
      .def_property_readonly("bindings", &bindingsOf,
                             "A new dict of each name the query bound here, at any depth, to the "
                             "operations bound under it: names in the order first bound, "
                             "operations in the order bound, without repeats. Empty when the "
                             "query binds no name.")
      .def_readonly("more_bindings", &Match::moreBindings,
                    "The (name, operation) pairs bound past the 1000 that one match lists.")
      .def("to_dict", &matchAsDict,
           "The match as plain data: the operation's fields (as Operation.to_dict), "
           "'bindings', each name with a list of the bound operations' fields, and "
           "'more_bindings'.")
      .def(
          "__repr__",
          [](const Match& match) { return toPython("<Match " + describe(match.op) + ">"); },
          "The matched operation's name and position.");

  // The shared_ptr holder lets the functions below receive the very pointer Python holds and copy
  // it into references and matches. A separate owner made from a raw pointer would free the tree
  // twice.
  py::class_<Tree, std::shared_ptr<Tree>>(module, "Tree",
                                          "An IR tree read from text: its one top-level "
                                          "operation and everything nested in it. A tree is "
                                          "never changed, so any number of threads may match "
                                          "over it at once.")
      .def_property_readonly(
          "name", [](const Tree& tree) { return toPython(tree.name); },
          "The path or name the tree was read under.")
      .def_property_readonly(
          "root",
          [](const std::shared_ptr<Tree>& tree) {
            // The function takes the shared pointer rather than a Tree, because the reference has
            // to share ownership of it.
            return OperationRef{tree, tree->root.get()};
          },
          "The top-level operation.")
      .def("match", &matchesOf, py::arg("query"),
           "The matches of `query` (a Query) in the library's order: the tree's operations in "
           "post-order, each nested operation before the one that holds it, at most one match "
           "per operation. The lock on the interpreter is released while matching.")
      .def(
          "match",
          [](const std::shared_ptr<Tree>& tree, const std::string& text) {
            // Tried when the argument is not a Query, as overloads are tried in the order they are
            // bound. The text is parsed with the interpreter lock held, since a failure raises a
            // Python error; the lock is released later, inside matchesOf.
            return matchesOf(tree, makeQuery(text, {}));
          },
          py::arg("query"),
          "As above, for the text of a query with no named values; raises QueryError when it "
          "does not parse.")
      .def(
          "__repr__", [](const Tree& tree) { return toPython("<Tree " + tree.name + ">"); },
          "The tree's name.");

  // The filesystem caster included above lets the path be a str or an os.PathLike object.
  module.def("read_ir", &readTree, py::arg("path"),
             "Reads the IR file at `path` into a Tree; each operation's position names `path`. "
             "Raises IRError when the file cannot be read or is not valid IR. The lock on the "
             "interpreter is released while reading.");
  module.def("parse_ir", &parseTree, py::arg("text"), py::arg("name") = "<string>",
             "Reads IR `text` into a Tree whose positions name `name`. Raises IRError when it "
             "is not valid IR. The lock on the interpreter is released while reading.");
}

}  // namespace tavro::python
