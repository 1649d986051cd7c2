// Completes arbitrary bytes at every offset, and one past the end, with and without narrowing
// the candidates to the kinds the open call accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzRegistry.h"
#include "query/matcher/Parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::query::matcher;
  if (size > 4096) return 0;  // every offset is a parse: keep a run's cost linear in practice
  // libFuzzer's buffer is exactly the input's size, so a read past the text is caught.
  pelko::StringRef code(reinterpret_cast<const char*>(data), size);
  // Both ways of completing, taking turns over the offsets.
  for (size_t offset = 0; offset <= size + 1; ++offset) {
    auto complete = offset % 2 ? internal::Parser::completeExpressionByKind
                               : internal::Parser::completeExpression;
    complete(code, static_cast<unsigned>(offset), fuzzing::fuzzRegistry(),
             &fuzzing::fuzzNamedValues());
  }
  return 0;
}
