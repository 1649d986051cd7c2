#include "Interrupt.h"

#include <signal.h>

#include "StopRequest.h"
#include "query/matcher/Bindings.h"

namespace tavro::query::shell {
namespace {

// Ctrl-C is the hosts' stop request, so that the matchers that answer from whole subtrees stop
// inside one answer too.
extern "C" void onInterrupt(int) { host::requestStop(); }

class InterruptibleMatcher : public matcher::MatcherBase {
 public:
  explicit InterruptibleMatcher(matcher::DynMatcher inner)
      : MatcherBase(inner.getImplementation() && inner.getImplementation()->bindsNothing()
                        ? Binding::None
                        : Binding::MayBind),
        inner_(std::move(inner)),
        innerRemembersWalk_(inner_.remembersWalk()) {}
  bool match(tavro::Operation* op) override { return !interruptRequested() && inner_.match(op); }
  bool match(tavro::Operation* op, matcher::SetVector& matchedOps) override {
    return !interruptRequested() && inner_.match(op, matchedOps);
  }
  bool matchAndBind(tavro::Operation* op, matcher::SetVector& matchedOps,
                    matcher::Bindings& bindings) override {
    return !interruptRequested() && inner_.matchAndBind(op, matchedOps, bindings);
  }
  pelko::ArrayRef<matcher::DynMatcher> bindingInnerMatchers() const override { return inner_; }
  bool remembersWalk() const override { return innerRemembersWalk_; }

 private:
  matcher::DynMatcher inner_;
  bool innerRemembersWalk_;
};

}  // namespace

void installInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns with EINTR
  sigaction(SIGINT, &action, nullptr);
}

bool interruptRequested() { return host::stopRequested(); }

void clearInterrupt() { host::clearStopRequest(); }

matcher::DynMatcher makeInterruptible(const matcher::DynMatcher& matcher) {
  // The finder compares such names in place, without a call per operation, unless a wrapper
  // hides them; a walk that only compares names is over in moments.
  if (matcher.bindsNothing() && !matcher.getImplementation()->matchedNames().empty())
    return matcher;
  matcher::DynMatcher wrapped(new InterruptibleMatcher(matcher));
  wrapped.setFunctionName(matcher.getFunctionName());
  return wrapped;
}

}  // namespace tavro::query::shell
