// Completes arbitrary bytes at a sample of offsets, with and without narrowing the candidates
// to the kinds the open call accepts. Each completion parses the whole text, so completing at
// every offset cost the square of the input's length and a tenth of the other targets' rate;
// the start, the end, one past the end and a few offsets picked by the input's bytes reach the
// same code, and a mutation of the input moves the picked ones.
#include <cstddef>
#include <cstdint>

#include "FuzzRegistry.h"
#include "query/matcher/Parser.h"

namespace {

constexpr unsigned kPickedOffsets = 5;

// A hash of the input, so that every byte moves the picked offsets.
uint64_t hashOf(const uint8_t* data, size_t size) {
  uint64_t hash = 14695981039346656037ULL;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ULL;
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::query::matcher;
  // libFuzzer's buffer is exactly the input's size, so a read past the text is caught.
  pelko::StringRef code(reinterpret_cast<const char*>(data), size);
  size_t offsets[3 + kPickedOffsets] = {0, size, size + 1};
  uint64_t hash = hashOf(data, size);
  for (unsigned i = 0; i < kPickedOffsets; ++i) {
    offsets[3 + i] = static_cast<size_t>((hash >> 33) % (size + 1));
    hash = hash * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  // The two ways of completing take turns over the offsets, starting with the one the hash
  // picks, so that each meets the start and the end.
  for (size_t i = 0; i < sizeof(offsets) / sizeof(offsets[0]); ++i) {
    auto complete = (i + hash) % 2 ? internal::Parser::completeExpressionByKind
                                   : internal::Parser::completeExpression;
    complete(code, static_cast<unsigned>(offsets[i]), fuzzing::fuzzRegistry(),
             &fuzzing::fuzzNamedValues());
  }
  return 0;
}
