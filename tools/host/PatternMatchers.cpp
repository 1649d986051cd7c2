// Matchers over a regular expression: an operation's name or an attribute's value contains a
// match of the pattern. Patterns are compiled by RE2, which matches in time linear in the text
// and within a memory budget, whatever the pattern.

#include <re2/re2.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "CheckedArguments.h"
#include "HostMatcherGroups.h"

namespace tavro::query::host {
namespace {

using matcher::ArgKind;
using matcher::Diagnostics;
using matcher::ParserValue;
using matcher::VariantMatcher;

// Remembers, per thread, what a pattern answered for a short text. A tree stores each of its
// names once, and the attributes of lines that read alike once, so a large tree holds few
// distinct texts: the pattern runs about once for each rather than once per operation. A slot
// is found from the text's address, where the same name of a tree always lies, and holds a copy
// of the text, so that an answer is trusted only for the same characters.
class Verdicts {
 public:
  template <typename Run>
  bool answer(uint64_t pattern, pelko::StringRef text, Run run) {
    if (text.size() > kLongestKept) return run();
    Slot& slot = slots_[slotOf(pattern, text.data())];
    if (slot.pattern == pattern && slot.length == text.size() &&
        std::memcmp(slot.text, text.data(), text.size()) == 0)
      return slot.verdict;
    bool verdict = run();
    slot.pattern = pattern;
    slot.length = static_cast<uint8_t>(text.size());
    std::memcpy(slot.text, text.data(), text.size());
    slot.verdict = verdict;
    return verdict;
  }

  static Verdicts& ofThisThread() {
    // On the heap, so that a thread's static storage stays small.
    thread_local std::unique_ptr<Verdicts> verdicts = std::make_unique<Verdicts>();
    return *verdicts;
  }

 private:
  static constexpr size_t kLongestKept = 46;
  struct Slot {
    uint64_t pattern = 0;  // no pattern has the number 0
    uint8_t length = 0;
    bool verdict = false;
    char text[kLongestKept];
  };
  static constexpr size_t kSlots = kPatternVerdictsPerThread;

  static size_t slotOf(uint64_t pattern, const char* text) {
    uint64_t key = (reinterpret_cast<uintptr_t>(text) >> 3) ^ (pattern * 0x9E3779B97F4A7C15ull);
    return static_cast<size_t>((key ^ (key >> 29)) % kSlots);
  }

  Slot slots_[kSlots];
};

// A compiled pattern, shared by the matchers that use it and read by any number of threads,
// with a number no other pattern of the process has, under which its answers are remembered.
class Pattern {
 public:
  explicit Pattern(std::unique_ptr<const RE2> compiled)
      : compiled_(std::move(compiled)), id_(nextId_.fetch_add(1, std::memory_order_relaxed)) {}

  bool foundIn(pelko::StringRef text) const {
    return Verdicts::ofThisThread().answer(id_, text, [&] {
      return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
    });
  }

 private:
  static inline std::atomic<uint64_t> nextId_{1};
  std::unique_ptr<const RE2> compiled_;
  uint64_t id_;
};

class NamePatternMatcher : public LeafMatcherOver<NamePatternMatcher> {
 public:
  explicit NamePatternMatcher(std::unique_ptr<const Pattern> pattern)
      : pattern_(std::move(pattern)) {}

  bool matches(const tavro::Operation& op) const { return pattern_->foundIn(op.getName()); }

 private:
  std::unique_ptr<const Pattern> pattern_;
};

class AttrPatternMatcher : public LeafMatcherOver<AttrPatternMatcher> {
 public:
  AttrPatternMatcher(std::string key, std::unique_ptr<const Pattern> pattern)
      : key_(std::move(key)), pattern_(std::move(pattern)) {}

  bool matches(const tavro::Operation& op) const {
    std::optional<pelko::StringRef> value = op.getAttr(key_);
    return value && pattern_->foundIn(*value);
  }

 private:
  std::string key_;
  std::unique_ptr<const Pattern> pattern_;
};

// Compiles the pattern of `arg`, or records why it cannot be and gives null.
std::unique_ptr<const Pattern> compilePattern(const ParserValue& arg, Diagnostics* diagnostics) {
  pelko::StringRef text = arg.value.getString();
  if (text.size() > kMaxPatternBytes) {
    refuseArgument(diagnostics, arg,
                   "a pattern may be at most " + pelko::Twine(kMaxPatternBytes) + " bytes long");
    return nullptr;
  }
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMaxPatternMemory);
  auto compiled = std::make_unique<const RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!compiled->ok()) {
    refuseArgument(diagnostics, arg, "invalid pattern: " + pelko::Twine(compiled->error()));
    return nullptr;
  }
  return std::make_unique<const Pattern>(std::move(compiled));
}

void registerPatternMatchers(matcher::Registry& registry) {
  addCheckedMatcher(registry, "hasNameMatching", {{ArgKind::String}},
                    [](pelko::ArrayRef<ParserValue> args, Diagnostics* diagnostics) {
                      std::unique_ptr<const Pattern> pattern = compilePattern(args[0], diagnostics);
                      if (!pattern) return VariantMatcher();
                      return single(new NamePatternMatcher(std::move(pattern)));
                    });
  addCheckedMatcher(registry, "attrMatching", {{ArgKind::String}, {ArgKind::String}},
                    [](pelko::ArrayRef<ParserValue> args, Diagnostics* diagnostics) {
                      std::unique_ptr<const Pattern> pattern = compilePattern(args[1], diagnostics);
                      if (!pattern) return VariantMatcher();
                      return single(new AttrPatternMatcher(stringArg(args[0]), std::move(pattern)));
                    });
}

pelko::ArrayRef<HostMatcherDoc> patternMatcherDocs() {
  static const HostMatcherDoc docs[] = {
      {"attrMatching", "attrMatching(String, String)",
       "The operation has the attribute named by the first string, and its value contains a "
       "match of the pattern in the second (^...$ for the whole value)",
       "attrMatching(\"name\", \"^(sum|clamp)$\")"},
      {"hasNameMatching", "hasNameMatching(String)",
       "The operation's name contains a match of the pattern (^...$ for the whole name)",
       "hasNameMatching(\"^arith[.]\")"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kPatternGroup = {registerPatternMatchers, patternMatcherDocs};

}  // namespace tavro::query::host
