// Reads arbitrary bytes as IR text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tavro/IRReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer's buffer is exactly the input's size, so a read past the text is caught.
  pelko::StringRef text(reinterpret_cast<const char*>(data), size);
  tavro::IRError error;
  auto module = tavro::parseIR(text, "fuzz.ir", error);
  if (!module && (error.line == 0 || error.column == 0 || error.message.empty()))
    __builtin_trap();  // every failure must say where and what
  return 0;
}
