#include "Interrupt.h"

#include <signal.h>

#include <atomic>

#include "query/matcher/Bindings.h"

namespace tavro::query::shell {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

class InterruptibleMatcher : public matcher::MatcherBase {
 public:
  explicit InterruptibleMatcher(matcher::DynMatcher inner)
      : MatcherBase(inner.getImplementation() && inner.getImplementation()->bindsNothing()
                        ? Binding::None
                        : Binding::MayBind),
        inner_(std::move(inner)) {}
  bool match(tavro::Operation* op) override { return !interruptRequested() && inner_.match(op); }
  bool match(tavro::Operation* op, matcher::SetVector& matchedOps) override {
    return !interruptRequested() && inner_.match(op, matchedOps);
  }
  bool matchAndBind(tavro::Operation* op, matcher::SetVector& matchedOps,
                    matcher::Bindings& bindings) override {
    return !interruptRequested() && inner_.matchAndBind(op, matchedOps, bindings);
  }
  pelko::ArrayRef<matcher::DynMatcher> bindingInnerMatchers() const override { return inner_; }

 private:
  matcher::DynMatcher inner_;
};

}  // namespace

void installInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns with EINTR
  sigaction(SIGINT, &action, nullptr);
}

bool interruptRequested() { return interrupted.load(std::memory_order_relaxed); }

void clearInterrupt() { interrupted.store(false, std::memory_order_relaxed); }

matcher::DynMatcher makeInterruptible(const matcher::DynMatcher& matcher) {
  matcher::DynMatcher wrapped(new InterruptibleMatcher(matcher));
  wrapped.setFunctionName(matcher.getFunctionName());
  return wrapped;
}

}  // namespace tavro::query::shell
