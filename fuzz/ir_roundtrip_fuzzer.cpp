// Reads arbitrary bytes as IR text; wherever the reader accepts them, the printed tree must read
// back and print the very same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pelko/raw_ostream.h"
#include "tavro/IRPrinter.h"
#include "tavro/IRReader.h"

namespace {
std::string print(const tavro::Operation& op) {
  std::string text;
  pelko::raw_string_ostream os(text);
  tavro::printOperation(os, op);
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelko::StringRef text(reinterpret_cast<const char*>(data), size);
  tavro::IRError error;
  auto root = tavro::parseIR(text, "fuzz.ir", error);
  if (!root) return 0;
  std::string printed = print(*root);
  auto again = tavro::parseIR(printed, "fuzz.ir", error);
  if (!again || print(*again) != printed) __builtin_trap();
  return 0;
}
