#ifndef QUERY_SHELL_HOSTMATCHERS_H
#define QUERY_SHELL_HOSTMATCHERS_H

#include "query/matcher/Registry.h"

namespace tavro::query::shell {

/// Registers the shell's matchers in `registry`, one descriptor per name:
///
///   allOf(Matcher,...), anyOf(Matcher,...)   all / any of the inner matchers match
///   hasName(String)                          the operation's name is exactly the string
///   hasAttr(String)                          the operation has that attribute
///   attrIs(String, String)                   ... and its value is exactly the second string
///   isLeaf()                                 no operation is nested in it
///   regionCount(Signed)                      it has exactly that many regions
///   hasChild(Matcher), hasDescendant(Matcher), hasParent(Matcher), hasAncestor(Matcher)
///                                            some operation so related to it matches
///
/// A call with the wrong number of arguments records `ErrorType::WrongArgumentCount` at the
/// call (expected and actual count); an argument of the wrong kind records
/// `ErrorType::WrongArgumentType` at that argument (its position from 1, the expected kind, the
/// actual type). Either rejects the call.
///
/// The leaf matchers answer both forms of `match` alike and bind nothing. The four relational
/// matchers bind: their two-argument form inserts the first related operation that the inner
/// matcher matches (children and descendants in document order, the nearest ancestor first),
/// followed by what the inner matcher bound there. Their one-argument form answers false, so
/// that the match finder asks the two-argument form and a match shows what it related to.
void registerHostMatchers(matcher::Registry& registry);

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_HOSTMATCHERS_H
