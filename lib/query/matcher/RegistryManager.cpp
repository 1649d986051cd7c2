#include "query/matcher/RegistryManager.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "query/matcher/MatchersInternal.h"

namespace tavro::query::matcher {

namespace internal {
MatcherDescriptor::~MatcherDescriptor() = default;
}  // namespace internal

void DynMatcher::setFunctionName(pelko::StringRef name) { functionName_ = name.str(); }

void Registry::registerMatcherDescriptor(pelko::StringRef name,
                                         std::unique_ptr<internal::MatcherDescriptor> descriptor) {
  assert(descriptor && "registering a null matcher descriptor");
  // Refuse before touching the map, so that no entry without a descriptor ever exists: every
  // reader of the map may then call through its descriptors without a test.
  if (!descriptor) return;
  // Move-assignment stores the new pointer before it deletes the old one, so the earlier
  // descriptor is destroyed only once its replacement is in place.
  descriptorMap[name] = std::move(descriptor);
}

std::optional<const internal::MatcherDescriptor*> RegistryManager::lookupMatcherCtor(
    pelko::StringRef name, const Registry& registry) {
  auto found = registry.descriptorMap.find(name);
  if (found == registry.descriptorMap.end()) return std::nullopt;
  return found->getValue().get();
}

VariantMatcher RegistryManager::constructMatcher(const internal::MatcherDescriptor* descriptor,
                                                 internal::SourceRange callRange,
                                                 pelko::StringRef bindingName,
                                                 pelko::ArrayRef<ParserValue> args,
                                                 internal::Diagnostics* diagnostics) {
  assert(descriptor && "constructing a matcher without a descriptor");
  if (!descriptor) return VariantMatcher();

  VariantMatcher built = descriptor->buildMatcher(callRange, args, diagnostics);
  // A rejection keeps only the descriptor's own errors: it knows why, and this layer does not.
  if (built.isEmpty()) return built;
  // The descriptor's value may hold its matcher arguments without saying so.
  built.raiseCost(MatcherCost::ofCall(args));
  if (bindingName.empty()) return built;

  std::optional<DynMatcher> matcher = built.getDynMatcher();
  if (!matcher) {
    diagnostics->addError(callRange, internal::ErrorType::BindingUnsupported);
    return VariantMatcher();
  }
  // The name goes on a handle of our own; the descriptor's value is shared and stays unnamed.
  // The handle carries the value's cost.
  matcher->setFunctionName(bindingName);
  return VariantMatcher::SingleMatcher(std::move(*matcher));
}

std::vector<ArgKind> RegistryManager::getAcceptedCompletionTypes(
    pelko::ArrayRef<std::pair<const internal::MatcherDescriptor*, unsigned>> context) {
  // Kept sorted and without repeats as it grows; it holds at most one entry per kind, so a
  // vector beats a node-based set here.
  std::vector<ArgKind> accepted{ArgKind::Matcher};
  std::vector<ArgKind> levelKinds;
  for (const auto& [descriptor, position] : context) {
    assert(descriptor && "a completion context without a descriptor");
    if (!descriptor) continue;
    levelKinds.clear();
    if (descriptor->hasVariadicArgs() || position < descriptor->getArgCount())
      descriptor->appendArgKinds(position, levelKinds);
    for (ArgKind kind : levelKinds) {
      auto at = std::lower_bound(accepted.begin(), accepted.end(), kind);
      if (at == accepted.end() || *at != kind) accepted.insert(at, kind);
    }
  }
  return accepted;
}

namespace {

constexpr std::string_view displayPrefix = "Matcher: ";
constexpr std::string_view argumentSeparator = ", ";
constexpr std::string_view variadicMarker = ",...";

// Completion runs on every keystroke, over every registered matcher, so the kinds' names (and
// their lengths) are looked up once per call rather than once per use.
class KindNames {
 public:
  KindNames() {
    for (size_t i = 0; i < known; ++i) names_[i] = argKindName(static_cast<ArgKind>(i));
  }
  std::string_view operator[](ArgKind kind) const {
    const auto index = static_cast<size_t>(kind);
    return index < known ? names_[index] : std::string_view(argKindName(kind));
  }

 private:
  static constexpr size_t known = 4;
  std::string_view names_[known];
};

// Writes one text straight into the candidate's string. Each text is measured before it is
// written, so that the string is allocated once, at its exact length, and every piece is a
// single copy.
class TextWriter {
 public:
  TextWriter(std::string& out, size_t length) : out_(out) {
    // A new string of the length, not a resize of the empty one: the general resize takes
    // about a third more instructions than making the string, allocation included.
    out_ = std::string(length, '\0');
    at_ = out_.data();
    end_ = at_ + length;
  }
  ~TextWriter() { assert(at_ == end_ && "text shorter than measured"); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void put(std::string_view piece) {
    assert(piece.size() <= static_cast<size_t>(end_ - at_) && "text longer than measured");
    if (piece.empty()) return;
    std::memcpy(at_, piece.data(), piece.size());
    at_ += piece.size();
  }
  void put(char c) { put(std::string_view(&c, 1)); }

 private:
  std::string& out_;
  char* at_;
  char* end_;
};

// The kinds of one position joined by "|".
size_t argumentTextLength(const std::vector<ArgKind>& kinds, const KindNames& names) {
  if (kinds.empty()) return 0;
  size_t length = kinds.size() - 1;
  for (ArgKind kind : kinds) length += names[kind].size();
  return length;
}

// "Matcher: " name "(" the argument texts joined by ", " [",..."] ")".
void writeDisplayText(pelko::StringRef name, pelko::ArrayRef<std::vector<ArgKind>> positions,
                      bool variadic, const KindNames& names, std::string& text) {
  size_t length = displayPrefix.size() + name.size() + 2;
  for (const std::vector<ArgKind>& kinds : positions) length += argumentTextLength(kinds, names);
  if (!positions.empty()) length += (positions.size() - 1) * argumentSeparator.size();
  if (variadic) length += variadicMarker.size();

  TextWriter out(text, length);
  out.put(displayPrefix);
  out.put(name.view());
  out.put('(');
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i != 0) out.put(argumentSeparator);
    const std::vector<ArgKind>& kinds = positions[i];
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (k != 0) out.put('|');
      out.put(names[kinds[k]]);
    }
  }
  if (variadic) out.put(variadicMarker);
  out.put(')');
}

// name "(" and then ")" for a matcher without arguments, or a quote that opens the string
// literal when the first argument is shown as a String.
void writeInsertText(pelko::StringRef name, pelko::ArrayRef<std::vector<ArgKind>> positions,
                     std::string& text) {
  std::string_view tail;
  if (positions.empty())
    tail = ")";
  else if (!positions[0].empty() && positions[0].front() == ArgKind::String)
    tail = "\"";

  TextWriter out(text, name.size() + 1 + tail.size());
  out.put(name.view());
  out.put('(');
  out.put(tail);
}

}  // namespace

std::vector<MatcherCompletion> RegistryManager::getMatcherCompletions(
    pelko::ArrayRef<ArgKind> acceptedTypes, const Registry& registry) {
  const size_t matcherMentions =
      static_cast<size_t>(std::count(acceptedTypes.begin(), acceptedTypes.end(), ArgKind::Matcher));

  std::vector<MatcherCompletion> completions;
  completions.reserve(registry.descriptorMap.size());
  // One list per argument position, reused from matcher to matcher so that their buffers are
  // allocated once per call rather than once per candidate.
  std::vector<std::vector<ArgKind>> positionKinds;
  const KindNames names;

  for (const auto& entry : registry.descriptorMap) {
    const pelko::StringRef name = entry.getKey();
    const internal::MatcherDescriptor& descriptor = *entry.getValue();

    const unsigned count = descriptor.hasVariadicArgs() ? 1u : descriptor.getArgCount();
    if (positionKinds.size() < count) positionKinds.resize(count);
    for (unsigned i = 0; i < count; ++i) positionKinds[i].clear();
    // Each Matcher among the accepted kinds asks every position once; without one, the lists
    // stay empty and the signature shows no kinds.
    for (size_t mention = 0; mention < matcherMentions; ++mention)
      for (unsigned i = 0; i < count; ++i) descriptor.appendArgKinds(i, positionKinds[i]);
    const pelko::ArrayRef<std::vector<ArgKind>> positions(positionKinds.data(), count);

    // Made empty, so that each text is then written in place at its exact length.
    MatcherCompletion& completion =
        completions.emplace_back(pelko::StringRef(), pelko::StringRef());
    writeInsertText(name, positions, completion.insertText);
    writeDisplayText(name, positions, descriptor.hasVariadicArgs(), names, completion.displayText);
  }
  return completions;
}

}  // namespace tavro::query::matcher
