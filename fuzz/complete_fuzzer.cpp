// Completes arbitrary bytes at every offset, and one past the end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzRegistry.h"
#include "query/matcher/Parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::query::matcher;
  if (size > 4096) return 0;  // every offset is a parse: keep a run's cost linear in practice
  std::string text(reinterpret_cast<const char*>(data), size);
  pelko::StringRef code(text);
  for (size_t offset = 0; offset <= size + 1; ++offset)
    internal::Parser::completeExpression(code, static_cast<unsigned>(offset),
                                         fuzzing::fuzzRegistry(), &fuzzing::fuzzNamedValues());
  return 0;
}
