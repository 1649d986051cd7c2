#ifndef TESTS_HOST_COUNTINGLEAF_H
#define TESTS_HOST_COUNTINGLEAF_H

#include <atomic>
#include <string>
#include <utility>

#include "query/matcher/MatchersInternal.h"
#include "tavro/Operation.h"

namespace tavro::query::host {

/// A leaf that counts how often it is asked, in either form, and matches the operations named
/// `name`: what the tests of the matchers that remember answers count their questions with.
class CountingLeaf : public matcher::MatcherBase {
 public:
  CountingLeaf(std::string name, std::atomic<unsigned>* calls, Binding binding = Binding::MayBind)
      : MatcherBase(binding), name_(std::move(name)), calls_(calls) {}
  bool match(tavro::Operation* op) override {
    ++*calls_;
    return op->getName() == pelko::StringRef(name_);
  }
  bool match(tavro::Operation* op, matcher::SetVector&) override { return match(op); }

 private:
  std::string name_;
  std::atomic<unsigned>* calls_;
};

}  // namespace tavro::query::host

#endif  // TESTS_HOST_COUNTINGLEAF_H
