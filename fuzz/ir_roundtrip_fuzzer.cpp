// Reads arbitrary bytes as IR text; wherever the reader accepts them, the printed tree must read
// back and print the very same bytes again, and so must the printed text with line breaks and
// comments put between its tokens at random: where a file's lines break never changes what it
// reads as. Each of those texts, and one with a byte changed, must also read in small slices on
// several threads exactly as in one pass: the same print and locations, or the same error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Slicing.h"
#include "pelko/raw_ostream.h"
#include "tavro/IRPrinter.h"
#include "tavro/IRReader.h"
#include "tavro/Walk.h"

namespace {
std::string print(const tavro::Operation& op) {
  std::string text;
  pelko::raw_string_ostream os(text);
  tavro::printOperation(os, op);
  return text;
}

// xorshift64, seeded from the input, so that each input always gets the same text.
class Random {
 public:
  Random(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001b3ULL;
    if (state_ == 0) state_ = 1;
  }
  unsigned below(unsigned bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<unsigned>(state_ % bound);
  }

 private:
  uint64_t state_ = 0xcbf29ce484222325ULL;
};

bool isPunctuation(char c) {
  for (char p : {'(', ')', '{', '}', ',', ':', '='})
    if (c == p) return true;
  return false;
}

// What may stand between two tokens; "" only where the tokens are apart already.
const char* separator(Random& random, bool mayBeEmpty) {
  static const char* const kSeparators[] = {"", " ", "\n", " # a comment\n", "\n\n\t", "#\n"};
  unsigned first = mayBeEmpty ? 0 : 1;
  return kSeparators[first + random.below(sizeof(kSeparators) / sizeof(*kSeparators) - first)];
}

// The canonical text with each blank between tokens, and each place beside a punctuation mark,
// replaced by a random run of blanks, line breaks and comments. Strings are kept as they are.
std::string respace(const std::string& printed, Random& random) {
  std::string text;
  bool inString = false;
  for (size_t i = 0; i < printed.size(); ++i) {
    char c = printed[i];
    if (inString) {
      text += c;
      if (c == '\\') {
        text += printed[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\n') {
      text += separator(random, false);
    } else if (isPunctuation(c)) {
      text += separator(random, true);
      text += c;
      text += separator(random, true);
    } else {
      inString = c == '"';
      text += c;
    }
  }
  return text;
}
// Every operation's name and position, and each of its values' name, type and number of uses.
std::string positions(tavro::Operation& root) {
  std::string all;
  auto values = [&all](tavro::ValueList list) {
    for (const tavro::Value* value : list)
      all += " " + value->getName().str() + ":" + value->getType().str() + "#" +
             std::to_string(value->getNumUses());
  };
  tavro::detail::walk<tavro::ForwardIterator>(
      &root,
      [&](tavro::Operation* op) {
        tavro::FileLineColLoc loc = tavro::FileLineColLoc::cast(op->getLoc());
        all += op->getName().str() + "@" + std::to_string(loc.getLine()) + ":" +
               std::to_string(loc.getColumn());
        values(op->getResults());
        for (tavro::Region* region : op->getRegions())
          for (tavro::Block* block : region->getBlocks()) {
            all += " ^" + block->getLabel().str();
            values(block->getArguments());
          }
        all += "\n";
      },
      tavro::WalkOrder::PreOrder);
  return all;
}

void expectSameInSlices(pelko::StringRef text) {
  tavro::IRError serialError;
  auto serial = tavro::parseIR(text, "fuzz.ir", serialError);
  tavro::IRError error;
  size_t joined = 0;
  auto sliced = tavro::detail::parseIRInSlices(text, "fuzz.ir", error, 3, 24, joined);
  if (!serial != !sliced) __builtin_trap();
  if (!serial) {
    if (error.message != serialError.message || error.offset != serialError.offset ||
        error.line != serialError.line || error.column != serialError.column)
      __builtin_trap();
    return;
  }
  if (print(*sliced) != print(*serial) || positions(*sliced) != positions(*serial))
    __builtin_trap();
}

// `text` with one byte, at a place `random` picks, replaced by one that often ends a slice's
// reading: a value, a label, a brace, a quote, a comment, a name or a line break.
std::string withAByteChanged(std::string text, Random& random) {
  if (text.empty()) return text;
  static const char kBytes[] = "%^{}\"#x\n";
  text[random.below(static_cast<unsigned>(text.size()))] = kBytes[random.below(sizeof(kBytes) - 1)];
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelko::StringRef text(reinterpret_cast<const char*>(data), size);
  tavro::IRError error;
  auto root = tavro::parseIR(text, "fuzz.ir", error);
  expectSameInSlices(text);
  if (!root) return 0;
  std::string printed = print(*root);
  auto again = tavro::parseIR(printed, "fuzz.ir", error);
  if (!again || print(*again) != printed) __builtin_trap();
  Random random(data, size);
  std::string respaced = respace(printed, random);
  auto spread = tavro::parseIR(respaced, "fuzz.ir", error);
  if (!spread || print(*spread) != printed) __builtin_trap();
  expectSameInSlices(printed);
  expectSameInSlices(respaced);
  expectSameInSlices(withAByteChanged(respaced, random));
  return 0;
}
