#ifndef TOOLS_HOST_HOSTMATCHERS_H
#define TOOLS_HOST_HOSTMATCHERS_H

#include <cstddef>
#include <cstdint>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "query/matcher/Registry.h"

namespace tavro::query::host {

/// Registers the hosts' matchers in `registry`, one descriptor per name:
///
///   allOf(Matcher,...), anyOf(Matcher,...)   all / any of the inner matchers match
///   unless(Matcher), anything()              the inner matcher does not match; every operation
///   hasName(String)                          the operation's name is exactly the string
///   hasAttr(String)                          the operation has that attribute
///   attrIs(String, String|Signed)            ... and its value is exactly the second string, or
///                                            the integer the number gives
///   attrCompare(String, String, Signed|String)  its integer value compares with the bound
///   isLeaf()                                 no operation is nested in it
///   regionCount(Signed)                      it has exactly that many regions
///   childCount(String, Signed)               the operations directly in it, counted, compare
///   descendantCount(Matcher, String, Signed) those nested at any depth that match, counted
///   follows(Matcher), precedes(Matcher)      an earlier / later operation of its block matches
///   inRegion(Signed)                         it stands in that region of its parent
///   hasNameMatching(String)                  its name contains a match of the pattern
///   attrMatching(String, String)             that attribute's value contains a match of it
///   hasChild(Matcher), hasDescendant(Matcher), hasParent(Matcher), hasAncestor(Matcher)
///                                            some operation so related to it matches
///
/// A call with the wrong number of arguments records `ErrorType::WrongArgumentCount` at the
/// call (expected and actual count); an argument of the wrong kind records
/// `ErrorType::WrongArgumentType` at that argument (its position from 1, the expected kind, the
/// actual type). Either rejects the call.
///
/// The leaf matchers answer both forms of `match` alike, bind nothing, and declare it
/// (`MatcherBase::Binding::None`). The four relational matchers bind: their two-argument form
/// inserts every related operation that the inner matcher matches, each followed by what the
/// inner matcher bound there, without repeats: children in document order, descendants in the
/// finder's post-order (each after the operations nested in it), ancestors the nearest first.
/// Their one-argument form answers false, so that the match finder asks the two-argument form
/// and a match shows what it related to. Each remembers its answers for the length of a walk
/// (WalkMemory.h), so that one `collectMatches` answers each operation once, and asks its inner
/// matcher once per related operation, however relations nest; a matcher value may be reused
/// for any number of walks and trees, and by several threads at once.
///
/// `descendantCount`, `follows` and `precedes` insert nothing in either form. Where a name
/// inside their inner matcher may bind, `matchAndBind` binds under it what it bound at every
/// operation counted (where the count holds) or found earlier or later in the block, in the
/// finder's order and the block's; they remember those for the walk as the relations do.
void registerHostMatchers(matcher::Registry& registry);

/// The longest pattern `hasNameMatching` and `attrMatching` accept; a longer one is refused at
/// its argument.
inline constexpr size_t kMaxPatternBytes = 4096;
/// The memory a compiled pattern may take, its caches included; a pattern that needs more is
/// refused at its argument, and matching past the caches' share goes on more slowly, never
/// with more memory.
inline constexpr int64_t kMaxPatternMemory = 1 << 20;
/// The answers of patterns that each thread remembers, one per pattern and short
/// text, so that a pattern runs about once per distinct name rather than once per operation.
inline constexpr size_t kPatternVerdictsPerThread = 1024;

/// What a user is told about one host matcher, for help texts, hover and completion
/// documentation. Every text is static and lives as long as the program.
struct HostMatcherDoc {
  pelko::StringRef name;         // as registered, e.g. "hasName"
  pelko::StringRef signature;    // the call with its argument kinds, e.g. "hasName(String)"
  pelko::StringRef description;  // one line, without a final period
  pelko::StringRef example;      // an expression that uses it and parses as it stands
};

/// One record per matcher that `registerHostMatchers` registers, ordered by name.
pelko::ArrayRef<HostMatcherDoc> hostMatcherDocs();

/// The record of the host matcher called `name`, or null when there is none.
const HostMatcherDoc* findHostMatcherDoc(pelko::StringRef name);

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_HOSTMATCHERS_H
