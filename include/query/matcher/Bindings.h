#ifndef QUERY_MATCHER_BINDINGS_H
#define QUERY_MATCHER_BINDINGS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelko/ArrayRef.h"
#include "query/matcher/Export.h"
#include "query/matcher/MatchersInternal.h"

namespace tavro {
class Operation;
}

namespace tavro::query::matcher {

/// What the named matchers inside a matcher bound while it matched one operation: each time a
/// matcher with an extract name (`DynMatcher::getFunctionName`) matches, at any depth, the
/// operations it matched are recorded under that name. Those are the operations its
/// two-argument match inserted, or, when it inserted none, the operation it matched at.
///
/// The record is a list of (name, operation) entries in the order they were bound, repeats
/// included; `MatchFinder::collectBoundMatches` groups them by name for its users. One object
/// serves one walk on one thread, and is cleared before each operation.
///
/// The contract of `MatcherBase::matchAndBind`, which every implementation that matches inner
/// matchers keeps: a match that answers false leaves the bindings as it found them. An
/// implementation that tries its inner matcher on several candidates, and keeps some, takes a
/// `mark()` before a candidate and `rollback(mark)` when it rejects that candidate after the
/// inner matcher answered true; an inner match that answered false has undone its own. An
/// implementation that remembers answers across operations keeps the entries an answer bound
/// (`since(mark)`) and replays them with `append` when it answers from memory.
///
/// A matcher that relates an operation to a long run of others need not record the whole run:
/// it records the run's first pairs, as many as a match lists
/// (`MatchFinder::kMaxBindingsPerMatch`), and counts the rest with `countUnhanded`. The finder
/// adds those to the match's `moreBindings` without comparing them with anything. Counts follow
/// the entry recorded just before them: `rollback` drops them with it, and an implementation
/// that keeps entries across operations keeps `unhandedSince(mark)` beside them and counts it
/// again when it replays them, since `since` and `append` carry entries alone.
class QUERY_MATCHER_API Bindings {
 public:
  /// One operation bound under one name; `name` indexes `nameOf`.
  struct Entry {
    uint32_t name;
    tavro::Operation* op;
  };
  /// A point in the list of entries to return to.
  using Mark = size_t;

  Bindings();
  ~Bindings();
  Bindings(const Bindings&) = delete;
  Bindings& operator=(const Bindings&) = delete;

  /// Records each of `ops` under `name`.
  void bind(const std::string& name, pelko::ArrayRef<tavro::Operation*> ops);
  /// Records entries that this object's `since` gave earlier in the same walk.
  void append(pelko::ArrayRef<Entry> entries);

  /// Counts `pairs` (name, operation) pairs bound after the last entry recorded and not recorded
  /// themselves. Called right after recording at least one pair of the same run, which the
  /// count then follows.
  void countUnhanded(size_t pairs);
  /// The pairs counted since `mark`.
  size_t unhandedSince(Mark mark) const;

  Mark mark() const { return entries_.size(); }
  /// Drops every entry recorded after `mark`, and the counts that follow them.
  void rollback(Mark mark) {
    entries_.resize(mark);
    while (!unhanded_.empty() && unhanded_.back().after > mark) unhanded_.pop_back();
  }
  /// The entries recorded after `mark`, valid until the next change.
  pelko::ArrayRef<Entry> since(Mark mark) const {
    return pelko::ArrayRef<Entry>(entries_.data() + mark, entries_.size() - mark);
  }
  pelko::ArrayRef<Entry> entries() const { return entries_; }
  /// Drops every entry and count; the names stay known.
  void clear() {
    entries_.clear();
    unhanded_.clear();
  }

  /// The name an entry's `name` stands for.
  const std::string& nameOf(uint32_t name) const { return *names_[name]; }
  /// The same name as a shared string, which the match finder hands to every match that bound
  /// it, so that a long name is held once per walk, not once per match.
  const std::shared_ptr<const std::string>& sharedNameOf(uint32_t name) const {
    return names_[name];
  }
  size_t nameCount() const { return names_.size(); }

 private:
  friend class DynMatcher;
  // The match of a named handle: its implementation matches into a set of its own, whose
  // operations then go into `matchedOps` and are bound under the handle's name.
  bool matchNamed(const DynMatcher& named, tavro::Operation* op, SetVector& matchedOps);
  uint32_t nameIndex(const std::string& name);

  std::vector<std::shared_ptr<const std::string>> names_;
  std::vector<Entry> entries_;
  // The counts of `countUnhanded`, each with the number of entries recorded before it.
  struct Unhanded {
    size_t after;
    size_t pairs;
  };
  std::vector<Unhanded> unhanded_;
  // One set per level of named matchers being matched, kept for the walk so that their
  // storage is reused.
  std::vector<std::unique_ptr<SetVector>> ownSets_;
  size_t openNamed_ = 0;
};

/// The extract names that matching `matcher` can bind, each once, inner names before outer
/// ones and in the order the inner matchers are listed (which, for the library's combinators,
/// is the order of the query's text). It looks through `MatcherBase::bindingInnerMatchers`, so
/// a host implementation that does not list its inner matchers hides their names, as it hides
/// them when it matches. A value used twice is looked through once.
QUERY_MATCHER_API std::vector<std::string> boundNames(const DynMatcher& matcher);

}  // namespace tavro::query::matcher

#endif  // QUERY_MATCHER_BINDINGS_H
