/*
 * Records which operations a match bound to which names, as a flat list of pairs of name index and
 * operation, and lists the names a matcher can bind. matchNamed runs a named matcher, whose inner
 * matchers add their pairs first, and then binds the name to what was collected. Pairs that were
 * counted but not recorded are kept as totals tied to a position in the list.
 */
#include "query/matcher/Bindings.h"

#include <cassert>
#include <unordered_set>

namespace tavro::query::matcher {

Bindings::Bindings() = default;
Bindings::~Bindings() = default;

uint32_t Bindings::nameIndex(const std::string& name) {
  // A query names few things, so a scan beats a map.
  for (size_t i = 0; i < names_.size(); ++i)
    if (*names_[i] == name) return static_cast<uint32_t>(i);
  names_.push_back(std::make_shared<const std::string>(name));
  return static_cast<uint32_t>(names_.size() - 1);
}

void Bindings::bind(const std::string& name, pelko::ArrayRef<tavro::Operation*> ops) {
  uint32_t index = nameIndex(name);
  for (tavro::Operation* op : ops) entries_.push_back({index, op});
}

void Bindings::append(pelko::ArrayRef<Entry> entries) {
  entries_.insert(entries_.end(), entries.begin(), entries.end());
}

void Bindings::countUnhanded(size_t pairs) {
  assert(!entries_.empty() && "a count follows the pair recorded before it");
  if (pairs != 0) unhanded_.push_back({entries_.size(), pairs});
}

size_t Bindings::unhandedSince(Mark mark) const {
  size_t pairs = 0;
  // Scanning from the back may stop early because positions do not fall along the list. With
  // counts at 2, 5 and 7 and a mark of 4, only the last two are added.
  for (auto it = unhanded_.rbegin(); it != unhanded_.rend() && it->after > mark; ++it)
    pairs += it->pairs;
  return pairs;
}

bool Bindings::matchNamed(const DynMatcher& named, tavro::Operation* op, SetVector& matchedOps) {
  // Named matchers nest, so each depth has a set of its own, reused by later matches. The sets sit
  // behind pointers so that `own` stays valid when a deeper call grows ownSets_.
  if (openNamed_ == ownSets_.size()) ownSets_.push_back(std::make_unique<SetVector>());
  SetVector& own = *ownSets_[openNamed_++];
  own.clear();
  bool matched = named.getImplementation()->matchAndBind(op, own, *this);
  --openNamed_;
  if (!matched) return false;
  for (tavro::Operation* bound : own) matchedOps.insert(bound);
  // A match that collected nothing stands for the operation itself, so the name is bound to `op`.
  if (own.empty())
    bind(named.getFunctionName(), op);
  else
    bind(named.getFunctionName(), pelko::ArrayRef<tavro::Operation*>(&*own.begin(), own.size()));
  return true;
}

std::vector<std::string> boundNames(const DynMatcher& matcher) {
  std::vector<std::string> names;
  auto addName = [&](const std::string& name) {
    if (name.empty()) return;
    for (const std::string& known : names)
      if (known == name) return;
    names.push_back(name);
  };
  // Post-order over the graph of implementations, with an explicit stack: a value nests at
  // most a few hundred levels, but may use a shared one many times, and its names are the same
  // each time.
  struct Pending {
    const DynMatcher* handle;
    pelko::ArrayRef<DynMatcher> inner;
    size_t next;
  };
  std::vector<Pending> stack;
  std::unordered_set<const MatcherBase*> seen;
  auto open = [&](const DynMatcher* handle) {
    MatcherBase* implementation = handle->getImplementation();
    pelko::ArrayRef<DynMatcher> inner;
    // A shared implementation is expanded only the first time, but its handle is still pushed,
    // since another handle to it may carry a different name.
    if (implementation && seen.insert(implementation).second)
      inner = implementation->bindingInnerMatchers();
    stack.push_back({handle, inner, 0});
  };
  open(&matcher);
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.next < top.inner.size()) {
      // Pushing may reallocate the stack and invalidate `top`, so `next` is advanced before the
      // push and `top` is not used after it.
      open(&top.inner[top.next++]);
      continue;
    }
    addName(top.handle->getFunctionName());
    stack.pop_back();
  }
  return names;
}

}  // namespace tavro::query::matcher
