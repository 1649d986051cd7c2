// Matchers over an operation's attributes: whether it has one, its exact text, and its value as
// an integer. The IR keeps an integer attribute as its canonical decimal text, so `align = 16`
// and `align = "16"` are the same attribute, and both are the integer 16; "016" is a string.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "CheckedArguments.h"
#include "Comparison.h"
#include "HostMatcherGroups.h"

namespace tavro::query::host {
namespace {

using matcher::ArgKind;
using matcher::Diagnostics;
using matcher::ParserValue;
using matcher::VariantMatcher;

class HasAttrMatcher : public LeafMatcherOver<HasAttrMatcher> {
 public:
  explicit HasAttrMatcher(std::string key) : key_(std::move(key)) {}

  bool matches(const tavro::Operation& op) const { return op.getAttr(key_).has_value(); }

 private:
  std::string key_;
};

class AttrTextMatcher : public LeafMatcherOver<AttrTextMatcher> {
 public:
  AttrTextMatcher(std::string key, std::string text)
      : key_(std::move(key)), text_(std::move(text)) {}

  bool matches(const tavro::Operation& op) const {
    std::optional<pelko::StringRef> value = op.getAttr(key_);
    return value && *value == pelko::StringRef(text_);
  }

 private:
  std::string key_;
  std::string text_;
};

// The whole of `text` read as a decimal 64-bit integer, with an optional minus sign.
std::optional<int64_t> readInteger(pelko::StringRef text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Whether `text` is an integer as the IR writes one: no leading zero, no "-0".
bool isCanonicalInteger(pelko::StringRef text) {
  pelko::StringRef digits = text.startswith("-") ? text.drop_front(1) : text;
  if (digits.empty()) return false;
  if (digits.front() == '0') return digits.size() == 1 && digits.size() == text.size();
  return true;
}

// An integer attribute compared with a bound; a missing or non-integer attribute never matches.
class AttrIntegerMatcher : public LeafMatcherOver<AttrIntegerMatcher> {
 public:
  AttrIntegerMatcher(std::string key, Comparison comparison, int64_t bound)
      : key_(std::move(key)), comparison_(comparison), bound_(bound) {}

  bool matches(const tavro::Operation& op) const {
    std::optional<pelko::StringRef> text = op.getAttr(key_);
    if (!text || !isCanonicalInteger(*text)) return false;
    std::optional<int64_t> value = readInteger(*text);
    return value && holds(comparison_, *value, bound_);
  }

 private:
  std::string key_;
  Comparison comparison_;
  int64_t bound_;
};

// The bound of `arg`, a number or a string holding one, or nothing after recording why not.
std::optional<int64_t> readBound(const ParserValue& arg, Diagnostics* diagnostics) {
  if (arg.value.isSigned()) return arg.value.getSigned();
  std::optional<int64_t> bound = readInteger(arg.value.getString());
  if (!bound)
    refuseArgument(diagnostics, arg,
                   "'" + pelko::Twine(arg.value.getString()) + "' is not a 64-bit integer");
  return bound;
}

VariantMatcher buildAttrIs(pelko::ArrayRef<ParserValue> args, Diagnostics*) {
  if (args[1].value.isString())
    return single(new AttrTextMatcher(stringArg(args[0]), stringArg(args[1])));
  return single(
      new AttrIntegerMatcher(stringArg(args[0]), Comparison::Equal, args[1].value.getSigned()));
}

VariantMatcher buildAttrCompare(pelko::ArrayRef<ParserValue> args, Diagnostics* diagnostics) {
  std::optional<Comparison> comparison = comparisonArg(args[1], diagnostics);
  if (!comparison) return VariantMatcher();
  std::optional<int64_t> bound = readBound(args[2], diagnostics);
  if (!bound) return VariantMatcher();
  return single(new AttrIntegerMatcher(stringArg(args[0]), *comparison, *bound));
}

void registerAttrMatchers(matcher::Registry& registry) {
  addMatcher(registry, "hasAttr", {ArgKind::String}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new HasAttrMatcher(stringArg(args[0])));
  });
  addCheckedMatcher(registry, "attrIs", {{ArgKind::String}, {ArgKind::String, ArgKind::Signed}},
                    buildAttrIs);
  addCheckedMatcher(registry, "attrCompare",
                    {{ArgKind::String}, {ArgKind::String}, {ArgKind::Signed, ArgKind::String}},
                    buildAttrCompare);
}

pelko::ArrayRef<HostMatcherDoc> attrMatcherDocs() {
  static const HostMatcherDoc docs[] = {
      {"attrCompare", "attrCompare(String, String, Signed|String)",
       "The operation's integer attribute named by the first string compares with the bound as "
       "the operator (<, <=, >, >=, == or !=) says; the bound may be a string holding any 64-bit "
       "integer",
       "attrCompare(\"count\", \">\", 100)"},
      {"attrIs", "attrIs(String, String|Signed)",
       "The operation has the attribute named by the first string, with exactly the second as "
       "its value, or with the number as its integer value",
       "attrIs(\"slot\", 1)"},
      {"hasAttr", "hasAttr(String)", "The operation has an attribute of that name, of any value",
       "hasAttr(\"slot\")"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kAttrGroup = {registerAttrMatchers, attrMatcherDocs};

}  // namespace tavro::query::host
