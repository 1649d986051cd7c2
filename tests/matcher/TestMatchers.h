#ifndef TESTS_MATCHER_TESTMATCHERS_H
#define TESTS_MATCHER_TESTMATCHERS_H

// Small leaf matchers shared by the matcher library's tests.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "query/matcher/MatchersInternal.h"
#include "tavro/Operation.h"

namespace testmatchers {

using tavro::Operation;
using tavro::query::matcher::DynMatcher;
using tavro::query::matcher::MatcherBase;
using tavro::query::matcher::SetVector;

/// A leaf that answers fixed results, inserts fixed operations through the two-argument match,
/// and logs every call as "<label>" (set-less) or "<label>+set".
class ScriptedMatcher : public MatcherBase {
 public:
  ScriptedMatcher(std::string label, bool answer, std::vector<std::string>* log,
                  std::vector<Operation*> inserts = {}, int* destroyed = nullptr)
      : label_(std::move(label)),
        answer_(answer),
        log_(log),
        inserts_(std::move(inserts)),
        destroyed_(destroyed) {}
  ~ScriptedMatcher() override {
    if (destroyed_) ++*destroyed_;
  }
  bool match(Operation*) override {
    if (log_) log_->push_back(label_);
    return answer_;
  }
  bool match(Operation*, SetVector& set) override {
    if (log_) log_->push_back(label_ + "+set");
    for (Operation* op : inserts_) set.insert(op);
    return answer_;
  }

 private:
  std::string label_;
  bool answer_;
  std::vector<std::string>* log_;
  std::vector<Operation*> inserts_;
  int* destroyed_;
};

/// A leaf over a predicate on the operation; the two-argument form inserts the operation.
class PredicateMatcher : public MatcherBase {
 public:
  explicit PredicateMatcher(std::function<bool(Operation*)> predicate)
      : predicate_(std::move(predicate)) {}
  bool match(Operation* op) override { return predicate_(op); }
  bool match(Operation* op, SetVector& set) override {
    if (!predicate_(op)) return false;
    set.insert(op);
    return true;
  }

 private:
  std::function<bool(Operation*)> predicate_;
};

/// Matches by its name and says so (`matchedNames`), logging each call as "called <name>": the
/// combinators and the finder compare the name themselves and should make none.
class NameLeaf : public MatcherBase {
 public:
  NameLeaf(std::string name, std::vector<std::string>* log)
      : MatcherBase(Binding::None), name_(std::move(name)), log_(log) {}
  bool match(Operation* op) override {
    log_->push_back("called " + name_);
    return op->getName() == pelko::StringRef(name_);
  }
  bool match(Operation* op, SetVector&) override { return match(op); }
  pelko::ArrayRef<pelko::StringRef> matchedNames() const override { return nameRef_; }

 private:
  std::string name_;
  pelko::StringRef nameRef_{name_};
  std::vector<std::string>* log_;
};

inline DynMatcher named(std::string name) {
  return DynMatcher(new PredicateMatcher(
      [name](Operation* op) { return op->getName() == pelko::StringRef(name); }));
}

}  // namespace testmatchers

#endif  // TESTS_MATCHER_TESTMATCHERS_H
