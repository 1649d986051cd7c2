// The extension module tavro_query._core, which the package tavro_query re-exports.

#include <pybind11/pybind11.h>

#include "Bindings.h"
#include "HostMatchers.h"

namespace tavro::python {

const query::matcher::Registry& hostRegistry() {
  // Never destroyed: queries that Python still holds at exit may be freed after static
  // destructors have run, and their matchers were built by this registry's descriptors.
  static const query::matcher::Registry* registry = [] {
    auto* made = new query::matcher::Registry();
    query::host::registerHostMatchers(*made);
    return made;
  }();
  return *registry;
}

pybind11::str toPython(pelko::StringRef text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (!decoded) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

}  // namespace tavro::python

PYBIND11_MODULE(_core, module) {
  module.doc() =
      "Queries over IR trees: read IR text into a tree, parse a matcher expression over the "
      "host matchers, and collect its matches. Import the package tavro_query, not this module.";
  tavro::python::hostRegistry();
  tavro::python::bindTree(module);
  tavro::python::bindQuery(module);
}
