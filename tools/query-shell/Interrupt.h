#ifndef QUERY_SHELL_INTERRUPT_H
#define QUERY_SHELL_INTERRUPT_H

#include "query/matcher/MatchersInternal.h"

namespace tavro::query::shell {

/// Ctrl-C in the shell. The signal handler only raises a flag; the work that can run long (a
/// match walk, printing its results, reading the next line) looks at the flag and stops. The
/// matcher library knows nothing of signals: the walk stops through the matcher it was given,
/// and the host matchers that answer from whole subtrees stop inside one answer through the
/// hosts' stop request (StopRequest.h), which is the flag.

/// Catches SIGINT from now on. Blocking reads are not restarted after it, so a read that waits
/// for the next line returns and the caller sees the flag.
void installInterruptHandler();

/// Whether Ctrl-C was pressed since the last `clearInterrupt`.
bool interruptRequested();
void clearInterrupt();

/// `matcher` behind a check of the flag: once Ctrl-C is pressed it answers false at once, so
/// the walk runs out over the remaining operations without matching them. It keeps the extract
/// name and what `matcher` declares about binding. A matcher that binds nothing and matches by
/// names alone (`MatcherBase::matchedNames`) is given back as it is: the finder compares its
/// names in place, at a few nanoseconds an operation, and the caller sees the flag when the
/// walk ends.
matcher::DynMatcher makeInterruptible(const matcher::DynMatcher& matcher);

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_INTERRUPT_H
