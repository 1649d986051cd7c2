/*
 * Turns the arguments of a parsed call into a matcher and registers the combinators allOf, anyOf,
 * unless and anything. A descriptor checks the arguments, reports the first mismatch to the
 * diagnostics and returns an empty VariantMatcher, or else builds the result. allOf and anyOf
 * share the variadic descriptor, while the other two give the fixed one a lambda that builds their
 * matcher.
 */
#include "query/matcher/Descriptors.h"

#include <memory>
#include <optional>
#include <utility>

namespace tavro::query::matcher {

// Positions count from 0 here but from 1 in the message. The three streamed values fill $0, $1 and
// $2 of the template, so a mismatch at position 0 reads "Incorrect type for arg 1."
bool checkArgumentKind(const ParserValue& arg, size_t position, ArgKind expected,
                       Diagnostics* diagnostics) {
  if (holdsArgKind(arg.value, expected)) return true;
  diagnostics->addError(arg.range, ErrorType::WrongArgumentType)
      << position + 1 << argKindName(expected) << arg.value.getTypeAsString();
  return false;
}

FixedArgumentsDescriptor::FixedArgumentsDescriptor(std::vector<ArgKind> kinds, BuildFunction build,
                                                   MatcherBase::Binding binding)
    : kinds_(std::move(kinds)), build_(std::move(build)), binding_(binding) {}

VariantMatcher FixedArgumentsDescriptor::buildMatcher(SourceRange callRange,
                                                      pelko::ArrayRef<ParserValue> args,
                                                      Diagnostics* diagnostics) const {
  // Checked first, so that kinds_[i] stays in range below and build_ can index its arguments
  // without checking how many there are.
  if (args.size() != kinds_.size()) {
    diagnostics->addError(callRange, ErrorType::WrongArgumentCount) << kinds_.size() << args.size();
    return VariantMatcher();
  }
  for (size_t i = 0; i < args.size(); ++i)
    if (!checkArgumentKind(args[i], i, kinds_[i], diagnostics)) return VariantMatcher();
  VariantMatcher built = build_(args);
  // A descriptor declared with Binding::None overrides what the built implementation says of
  // itself; other values leave it alone. The flag lives in the implementation, so each handle that
  // shares it sees the change.
  if (binding_ == MatcherBase::Binding::None) {
    std::optional<DynMatcher> matcher = built.getDynMatcher();
    if (matcher && matcher->getImplementation())
      matcher->getImplementation()->binding_.store(MatcherBase::Binding::None,
                                                   std::memory_order_relaxed);
  }
  return built;
}

unsigned FixedArgumentsDescriptor::getArgCount() const {
  return static_cast<unsigned>(kinds_.size());
}

void FixedArgumentsDescriptor::appendArgKinds(unsigned position,
                                              std::vector<ArgKind>& kinds) const {
  // A position past the last parameter adds nothing to `kinds`.
  if (position < kinds_.size()) kinds.push_back(kinds_[position]);
}

// Takes however many arguments the call has, without checking the count; each must be a matcher.
VariantMatcher VariadicOperatorDescriptor::buildMatcher(SourceRange /*callRange*/,
                                                        pelko::ArrayRef<ParserValue> args,
                                                        Diagnostics* diagnostics) const {
  std::vector<VariantMatcher> inner;
  inner.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (!checkArgumentKind(args[i], i, ArgKind::Matcher, diagnostics)) return VariantMatcher();
    inner.push_back(args[i].value.getMatcher());
  }
  return VariantMatcher::VariadicOperatorMatcher(op_, inner);
}

void VariadicOperatorDescriptor::appendArgKinds(unsigned /*position*/,
                                                std::vector<ArgKind>& kinds) const {
  kinds.push_back(ArgKind::Matcher);
}

namespace {

// Matches where the inner matcher does not. It succeeds only when the inner match failed, so there
// is nothing to bind: it is declared with Binding::None and leaves the caller's set untouched. The
// two flags are read from inner_ once, at construction, which requires inner_ to be declared
// before them.
class UnlessMatcher : public MatcherBase {
 public:
  explicit UnlessMatcher(DynMatcher inner)
      : MatcherBase(Binding::None),
        inner_(std::move(inner)),
        innerMayBind_(!inner_.bindsNothing()),
        innerRemembersWalk_(inner_.remembersWalk()) {}
  bool match(tavro::Operation* op) override { return !innerMatches(op); }
  bool match(tavro::Operation* op, SetVector&) override { return !innerMatches(op); }
  // Passed on from the inner matcher, so that the parallel match does not split a walk whose
  // memory the inner matcher needs whole.
  bool remembersWalk() const override { return innerRemembersWalk_; }

 private:
  // As the match finder judges a match: a relation answers only in the two-argument form.
  bool innerMatches(tavro::Operation* op) const {
    // The second form is asked only if the first fails and the inner matcher may bind. A relation
    // that answers false here and true below therefore counts as a match, and unless rejects the
    // operation.
    if (inner_.match(op)) return true;
    if (!innerMayBind_) return false;
    // A fresh set for each call keeps what the inner matcher collects out of the result.
    SetVector discarded;
    return inner_.match(op, discarded);
  }

  DynMatcher inner_;
  bool innerMayBind_;
  bool innerRemembersWalk_;
};

// Leaves the set empty in the two-argument form; as it binds nothing, the match finder asks only
// the one-argument form.
class AnythingMatcher : public MatcherBase {
 public:
  AnythingMatcher() : MatcherBase(Binding::None) {}
  bool match(tavro::Operation*) override { return true; }
  bool match(tavro::Operation*, SetVector&) override { return true; }
};

}  // namespace

void registerCombinators(Registry& registry) {
  registry.registerMatcherDescriptor(
      "allOf", std::make_unique<VariadicOperatorDescriptor>(DynMatcher::VariadicOperator::AllOf));
  registry.registerMatcherDescriptor(
      "anyOf", std::make_unique<VariadicOperatorDescriptor>(DynMatcher::VariadicOperator::AnyOf));
  // When the lambda runs, the descriptor has already checked that there is exactly one argument
  // and that it is a matcher, so args[0] exists.
  registry.registerMatcherDescriptor(
      "unless",
      std::make_unique<FixedArgumentsDescriptor>(
          std::vector<ArgKind>{ArgKind::Matcher}, [](pelko::ArrayRef<ParserValue> args) {
            // A matcher argument always yields one: the parser keeps only built ones.
            std::optional<DynMatcher> inner = args[0].value.getMatcher().getDynMatcher();
            if (!inner) return VariantMatcher();
            return VariantMatcher::SingleMatcher(DynMatcher(new UnlessMatcher(std::move(*inner))));
          }));
  // One implementation serves every anything(): it holds nothing.
  DynMatcher anything(new AnythingMatcher());
  registry.registerMatcherDescriptor(
      "anything", std::make_unique<FixedArgumentsDescriptor>(
                      std::vector<ArgKind>{}, [anything](pelko::ArrayRef<ParserValue>) {
                        return VariantMatcher::SingleMatcher(anything);
                      }));
}

}  // namespace tavro::query::matcher
