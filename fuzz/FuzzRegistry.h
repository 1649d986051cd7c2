/*
 * Builds, once per process, a registry of matcher names and a table of named values, and hands out
 * const references to both. Each name is backed by a descriptor that checks the count and kinds of
 * its arguments, then returns a matcher that ignores their contents or an any-of over the matchers
 * passed in. The fixed shapes all end in the same accept-all matcher, so what varies between them
 * is the checking of a call and not its matching.
 */
#ifndef FUZZ_FUZZREGISTRY_H
#define FUZZ_FUZZREGISTRY_H

// A registry and named values that give the parser every shape of call to meet: matchers with
// no arguments, fixed argument lists of every kind, variadic ones, and a combinator, with named
// values of every kind.

#include <memory>
#include <string>
#include <vector>

#include "query/matcher/Descriptors.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Registry.h"
#include "query/matcher/VariantValue.h"
#include "tavro/Operation.h"

namespace fuzzing {

using namespace tavro::query::matcher;

class Anything : public MatcherBase {
 public:
  bool match(tavro::Operation*) override { return true; }
  // Binds the operation itself, so the set grows by each operation asked about, while the form
  // above leaves no trace.
  bool match(tavro::Operation* op, SetVector& set) override {
    set.insert(op);
    return true;
  }
};

// Accepts `kinds` (one kind per position; the last repeats when variadic) and reports the
// descriptor errors a host would.
class ShapedDescriptor : public internal::MatcherDescriptor {
 public:
  ShapedDescriptor(std::vector<ArgKind> kinds, bool variadic)
      : kinds_(std::move(kinds)), variadic_(variadic) {}

  VariantMatcher buildMatcher(internal::SourceRange range, pelko::ArrayRef<ParserValue> args,
                              internal::Diagnostics* diagnostics) const override {
    // The count is checked before the loop, so for a fixed list every index below stays inside
    // kinds_. The error carries the expected count first, then the actual one.
    if (!variadic_ && args.size() != kinds_.size()) {
      internal::addError(
          diagnostics, range, internal::ErrorType::WrongArgumentCount,
          {static_cast<unsigned>(kinds_.size()), static_cast<unsigned>(args.size())});
      return VariantMatcher();
    }
    std::vector<VariantMatcher> inner;
    for (size_t i = 0; i < args.size(); ++i) {
      // With kinds {Matcher}, argument 3 takes min(3, 0) = 0, again Matcher. The empty case must
      // be tested first, since size() - 1 would wrap around.
      ArgKind expected = kinds_.empty() ? ArgKind::Matcher : kinds_[std::min(i, kinds_.size() - 1)];
      if (!checkArgumentKind(args[i], i, expected, diagnostics)) return VariantMatcher();
      if (args[i].value.isMatcher()) inner.push_back(args[i].value.getMatcher());
    }
    if (variadic_)
      return VariantMatcher::VariadicOperatorMatcher(DynMatcher::VariadicOperator::AnyOf, inner);
    // Matchers gathered in `inner` are dropped here: has(leaf()) accepts whatever leaf() would.
    return VariantMatcher::SingleMatcher(DynMatcher(new Anything()));
  }
  bool hasVariadicArgs() const override { return variadic_; }
  unsigned getArgCount() const override { return static_cast<unsigned>(kinds_.size()); }
  void appendArgKinds(unsigned position, std::vector<ArgKind>& kinds) const override {
    // Without this return, size() - 1 would wrap and the index would run past the empty vector.
    if (kinds_.empty()) return;
    kinds.push_back(kinds_[std::min<size_t>(position, kinds_.size() - 1)]);
  }

 private:
  std::vector<ArgKind> kinds_;
  bool variadic_;
};

inline const Registry& fuzzRegistry() {
  // Never deleted, so the reference stays valid until the process exits.
  static const Registry* registry = [] {
    auto* r = new Registry();
    auto add = [r](const char* name, std::vector<ArgKind> kinds, bool variadic) {
      r->registerMatcherDescriptor(name, std::make_unique<ShapedDescriptor>(kinds, variadic));
    };
    add("leaf", {}, false);
    add("str", {ArgKind::String}, false);
    add("num", {ArgKind::Signed}, false);
    add("flag", {ArgKind::Boolean}, false);
    add("has", {ArgKind::Matcher}, false);
    add("pair", {ArgKind::String, ArgKind::Signed}, false);
    add("anyOf", {ArgKind::Matcher}, true);
    // No kinds but variadic: takes any number of arguments, each checked as a matcher.
    add("many", {}, true);
    return r;
  }();
  return *registry;
}

inline const NamedValueMap& fuzzNamedValues() {
  static const NamedValueMap* values = [] {
    auto* v = new NamedValueMap();
    (*v)["b"] = VariantValue(true);
    (*v)["n"] = VariantValue(int64_t{42});
    (*v)["s"] = VariantValue("text");
    (*v)["m"] = VariantValue(VariantMatcher::SingleMatcher(DynMatcher(new Anything())));
    (*v)["e"] = VariantValue(VariantMatcher());
    (*v)["nothing"] = VariantValue();
    return v;
  }();
  return *values;
}

}  // namespace fuzzing

#endif  // FUZZ_FUZZREGISTRY_H
