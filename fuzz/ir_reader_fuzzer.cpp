// Reads arbitrary bytes as IR text. Every failure must say where and what, and the reader's
// table of lines read before must never change a reading: the same text with a comment of its
// own at the end of each line, so that no line repeats another, must read the same tree at the
// same positions, or fail with the same error at the same place.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pelko/raw_ostream.h"
#include "tavro/IRPrinter.h"
#include "tavro/IRReader.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"

namespace {

void describe(pelko::raw_ostream& os, tavro::Operation& op) {
  tavro::FileLineColLoc loc = tavro::FileLineColLoc::cast(op.getLoc());
  os << loc.getLine() << ":" << loc.getColumn();
  for (const tavro::Value* result : op.getResults()) os << " " << result->getNumUses();
  os << "\n";
  for (tavro::Region* region : op.getRegions())
    for (tavro::Block* block : region->getBlocks()) {
      for (const tavro::Value* argument : block->getArguments())
        os << " " << argument->getNumUses();
      for (tavro::Operation* nested : block->getOperations()) describe(os, *nested);
    }
}

// The printed tree with each operation's position and each value's number of uses, or the
// error with its position.
std::string readingOf(pelko::StringRef text) {
  tavro::IRError error;
  auto module = tavro::parseIR(text, "fuzz.ir", error);
  if (!module && (error.line == 0 || error.column == 0 || error.message.empty()))
    __builtin_trap();  // every failure must say where and what
  if (!module)
    return std::to_string(error.line) + ":" + std::to_string(error.column) + " " + error.message;
  std::string reading;
  pelko::raw_string_ostream os(reading);
  tavro::printOperation(os, *module);
  describe(os, *module);
  os.flush();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer's buffer is exactly the input's size, so a read past the text is caught.
  pelko::StringRef text(reinterpret_cast<const char*>(data), size);
  std::string reading = readingOf(text);
  std::string distinct;
  size_t line = 0;
  for (char c : text) {
    if (c == '\n') distinct += " #" + std::to_string(line++);
    distinct += c;
  }
  if (line > 0 && readingOf(distinct) != reading) __builtin_trap();
  return 0;
}
