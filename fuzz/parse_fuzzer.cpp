// Parses arbitrary bytes as an expression and as a matcher expression, and prints whatever
// was diagnosed, so that printing is fuzzed along with the tokenizer and the parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzRegistry.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/Parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::query::matcher;
  // libFuzzer's buffer is exactly the input's size, so a read past the text is caught.
  pelko::StringRef code(reinterpret_cast<const char*>(data), size);
  const NamedValueMap* namedValues = size % 2 ? &fuzzing::fuzzNamedValues() : nullptr;

  internal::Diagnostics parseDiagnostics;
  VariantValue value;
  internal::Parser::parseExpression(code, fuzzing::fuzzRegistry(), namedValues, &value,
                                    &parseDiagnostics);
  internal::Diagnostics matcherDiagnostics;
  internal::Parser::parseMatcherExpression(code, fuzzing::fuzzRegistry(), namedValues,
                                           &matcherDiagnostics);

  std::string printed;
  pelko::raw_string_ostream os(printed);
  parseDiagnostics.print(os);
  matcherDiagnostics.print(os);
  return 0;
}
