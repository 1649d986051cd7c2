#ifndef TOOLS_HOST_STOPREQUEST_H
#define TOOLS_HOST_STOPREQUEST_H

namespace tavro::query::host {

/// A request, process-wide, that the match running now give up: a host raises it (the shell
/// on Ctrl-C, from its signal handler) and lowers it before the next command. The matchers
/// that ask an inner matcher many times for one answer (the relations, through
/// `WalkMemory::ask`) answer false while it is raised, so that even one operation whose answer
/// needs the whole tree stops within milliseconds. Answers given then are wrong: the host that
/// raised it drops the walk's result. Safe to raise from a signal handler.
void requestStop();
void clearStopRequest();
bool stopRequested();

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_STOPREQUEST_H
