// Parses arbitrary bytes as an expression and as a matcher expression, and prints whatever
// was diagnosed, so that printing is fuzzed along with the tokenizer and the parser. Named
// values carry over from one input to the next: each value parsed is stored under a name that
// later inputs may use, so that chains of named values, each over those before, are fuzzed too.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzRegistry.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/Parser.h"

namespace {

using namespace tavro::query::matcher;

// The values stored from earlier inputs, under "p0" to "p15", the oldest replaced first. A
// value's weight is its text's length plus the weights of the names it uses, as often as it
// uses them: how much text it stands for once every name is expanded. Values heavier than a
// bound are not stored, so that no chain makes one input cost more than a few thousand bytes of
// parsing and matching.
class Chain {
 public:
  Chain() : values_(fuzzing::fuzzNamedValues()) {}

  const NamedValueMap& values() const { return values_; }

  void store(pelko::StringRef code, const VariantValue& value) {
    size_t weight = weightOf(code);
    if (weight > kMaxWeight) return;
    unsigned slot = next_++ % kSlots;
    weights_[slot] = weight;
    std::string name = "p" + std::to_string(slot);
    // A string value views the text it was read from, which the fuzzer frees after the input;
    // the slot keeps a copy of its own, so that it views nothing another slot may replace.
    if (value.isString()) {
      strings_[slot] = value.getString().str();
      values_[name] = VariantValue(pelko::StringRef(strings_[slot]));
      return;
    }
    values_[name] = value;
  }

 private:
  static constexpr unsigned kSlots = 16;
  static constexpr size_t kMaxWeight = 4096;

  // The slot that an identifier names, or kSlots when it names none.
  unsigned slotNamed(pelko::StringRef identifier) const {
    if (identifier.size() < 2 || identifier.size() > 3 || identifier[0] != 'p') return kSlots;
    if (identifier.size() == 3 && identifier[1] == '0') return kSlots;  // "p01" is no slot's
    unsigned slot = 0;
    for (char c : identifier.drop_front()) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return kSlots;
      slot = slot * 10 + static_cast<unsigned>(c - '0');
    }
    bool stored = slot < kSlots && slot < next_;
    return stored ? slot : kSlots;
  }

  size_t weightOf(pelko::StringRef code) const {
    size_t weight = code.size();
    for (size_t at = 0; at < code.size();) {
      size_t end = at;
      while (end < code.size() &&
             (std::isalnum(static_cast<unsigned char>(code[end])) || code[end] == '_'))
        ++end;
      if (end == at) {
        ++at;
        continue;
      }
      unsigned slot = slotNamed(code.substr(at, end - at));
      if (slot < kSlots) weight += weights_[slot];
      at = end;
    }
    return weight;
  }

  NamedValueMap values_;
  std::string strings_[kSlots];
  size_t weights_[kSlots] = {};
  unsigned next_ = 0;
};

Chain& chain() {
  static Chain* made = new Chain();
  return *made;
}

// libFuzzer looks for a leak after every input that allocated more blocks than it freed, at the
// cost of a scan of the whole heap, and the inputs that store a value are such inputs by design.
// So each input's count is evened out against a reserve of blocks kept for the purpose: some
// are freed when the input kept more than it freed, more are taken when it freed more (an old
// value replaced by a smaller one). A real leak still shows, once it has used up the reserve.
class AllocationBalance {
 public:
  AllocationBalance() {
    reserve_.reserve(kReserveSize);
    while (reserve_.size() < kReserveSize / 2) reserve_.push_back(std::malloc(1));
    __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree);
  }
  void begin() { start_ = net_.load(); }
  void end() {
    long kept = net_.load() - start_;
    for (; kept > 0 && !reserve_.empty(); --kept) {
      std::free(reserve_.back());
      reserve_.pop_back();
    }
    for (; kept < 0 && reserve_.size() < kReserveSize; ++kept) reserve_.push_back(std::malloc(1));
  }

 private:
  static constexpr size_t kReserveSize = 1 << 20;
  static void countMalloc(const volatile void*, size_t) { ++net_; }
  static void countFree(const volatile void*) { --net_; }

  static inline std::atomic<long> net_{0};
  long start_ = 0;
  std::vector<void*> reserve_;
};

AllocationBalance& allocationBalance() {
  static AllocationBalance* made = new AllocationBalance();
  return *made;
}

void parseAndStore(pelko::StringRef code) {
  const NamedValueMap* namedValues = code.size() % 2 ? &chain().values() : nullptr;

  internal::Diagnostics parseDiagnostics;
  VariantValue value;
  bool parsed = internal::Parser::parseExpression(code, fuzzing::fuzzRegistry(), namedValues,
                                                  &value, &parseDiagnostics);
  internal::Diagnostics matcherDiagnostics;
  internal::Parser::parseMatcherExpression(code, fuzzing::fuzzRegistry(), namedValues,
                                           &matcherDiagnostics);

  std::string printed;
  pelko::raw_string_ostream os(printed);
  parseDiagnostics.print(os);
  matcherDiagnostics.print(os);

  if (parsed) chain().store(code, value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  allocationBalance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  allocationBalance().begin();
  // libFuzzer's buffer is exactly the input's size, so a read past the text is caught.
  parseAndStore(pelko::StringRef(reinterpret_cast<const char*>(data), size));
  allocationBalance().end();
  return 0;
}
