#ifndef TESTS_MATCHER_PARSERTESTSUPPORT_H
#define TESTS_MATCHER_PARSERTESTSUPPORT_H

// Descriptors and printers shared by the tokenizer, parser, completion and end-to-end tests.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestMatchers.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Registry.h"
#include "query/matcher/VariantValue.h"

namespace parsertest {

using tavro::query::matcher::ArgKind;
using tavro::query::matcher::DynMatcher;
using tavro::query::matcher::ParserValue;
using tavro::query::matcher::Registry;
using tavro::query::matcher::VariantMatcher;
using tavro::query::matcher::VariantValue;
using tavro::query::matcher::internal::Diagnostics;
using tavro::query::matcher::internal::SourceLocation;
using tavro::query::matcher::internal::SourceRange;

/// The kinds a descriptor accepts at each position. A variadic descriptor repeats its last list
/// for every later position; a fixed one takes as many arguments as it has lists.
struct Signature {
  bool variadic = false;
  std::vector<std::vector<ArgKind>> positions;
};

using BuildFunction =
    std::function<VariantMatcher(SourceRange, pelko::ArrayRef<ParserValue>, Diagnostics*)>;

/// A matcher value that matches every operation.
inline VariantMatcher anyOperation() {
  return VariantMatcher::SingleMatcher(
      DynMatcher(new testmatchers::PredicateMatcher([](tavro::Operation*) { return true; })));
}

/// A descriptor with a fixed signature whose construction is left to a function.
class TestDescriptor : public tavro::query::matcher::internal::MatcherDescriptor {
 public:
  TestDescriptor(Signature signature, BuildFunction build)
      : signature_(std::move(signature)), build_(std::move(build)) {}

  VariantMatcher buildMatcher(SourceRange range, pelko::ArrayRef<ParserValue> args,
                              Diagnostics* diagnostics) const override {
    return build_(range, args, diagnostics);
  }
  bool hasVariadicArgs() const override { return signature_.variadic; }
  unsigned getArgCount() const override {
    return static_cast<unsigned>(signature_.positions.size());
  }
  void appendArgKinds(unsigned position, std::vector<ArgKind>& kinds) const override {
    const auto& positions = signature_.positions;
    if (positions.empty()) return;
    const auto& accepted = positions[std::min<size_t>(position, positions.size() - 1)];
    kinds.insert(kinds.end(), accepted.begin(), accepted.end());
  }

 private:
  Signature signature_;
  BuildFunction build_;
};

/// Registers a descriptor whose every call builds `anyOperation()`, unless `build` says else.
inline void registerMatcher(Registry& registry, pelko::StringRef name, Signature signature,
                            BuildFunction build = nullptr) {
  if (!build)
    build = [](SourceRange, pelko::ArrayRef<ParserValue>, Diagnostics*) { return anyOperation(); };
  registry.registerMatcherDescriptor(
      name, std::make_unique<TestDescriptor>(std::move(signature), std::move(build)));
}

/// Bytes as a test reads them: printable ASCII as is, everything else escaped.
inline std::string escaped(pelko::StringRef text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

inline std::string describe(SourceLocation location) {
  return std::to_string(location.line) + ":" + std::to_string(location.column);
}

inline std::string describe(SourceRange range) {
  return describe(range.start) + "-" + describe(range.end);
}

/// "Nothing", "Boolean true", "Signed 12", "String 'a\n'" or "Matcher".
inline std::string describe(const VariantValue& value) {
  if (value.isBoolean()) return value.getBoolean() ? "Boolean true" : "Boolean false";
  if (value.isSigned()) return "Signed " + std::to_string(value.getSigned());
  if (value.isString()) return "String '" + escaped(value.getString()) + "'";
  return value.getTypeAsString();
}

/// Everything the collector holds, as a host prints it.
inline std::string printed(const Diagnostics& diagnostics) {
  std::string text;
  pelko::raw_string_ostream os(text);
  diagnostics.print(os);
  return text;
}

}  // namespace parsertest

#endif  // TESTS_MATCHER_PARSERTESTSUPPORT_H
