#ifndef TOOLS_HOST_RELATIONMEMO_H
#define TOOLS_HOST_RELATIONMEMO_H

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "pelko/ArrayRef.h"
#include "query/matcher/MatchersInternal.h"
#include "tavro/Operation.h"

namespace tavro::query::host {

/// What one relational matcher answered at each operation it was asked about: whether it
/// matched, and the operations the match binds, in order. Answers that are the same list (an
/// operation's and its parent's, when the parent's comes from it) share their storage.
class RelationMemo {
 public:
  /// The bound operations of an answer, as a span of the memo's storage; none when it failed.
  struct Answer {
    size_t begin = 0;
    size_t length = 0;
    bool matched() const { return length != 0; }
  };

  /// The answer recorded for `op`, or null.
  const Answer* find(tavro::Operation* op) const;
  /// Records `answer` for `op` and returns it.
  Answer record(tavro::Operation* op, Answer answer);
  /// Stores a match that binds `candidate` and then what the inner matcher bound there.
  Answer storeMatch(tavro::Operation* candidate, const matcher::SetVector& innerOps);
  pelko::ArrayRef<tavro::Operation*> boundBy(Answer answer) const;

 private:
  std::unordered_map<tavro::Operation*, Answer> answers_;
  std::vector<tavro::Operation*> bound_;
};

/// Opened by every relational match, to reach its matcher's memo. A memo lasts as long as the
/// walk running on this thread (`tavro::currentWalkId`), over which the tree cannot change, so
/// a matcher value reused for another walk, another tree or the same tree changed never sees an
/// answer from before. Outside a walk a memo lasts one outermost relational match. Memos are
/// kept per thread, so several threads may match with one matcher value at once. What they
/// hold, a few words per operation and relational matcher, stays until the thread's next
/// relational match begins a new walk.
class RelationMemoScope {
 public:
  RelationMemoScope();
  ~RelationMemoScope();
  RelationMemoScope(const RelationMemoScope&) = delete;
  RelationMemoScope& operator=(const RelationMemoScope&) = delete;

  /// The memo of the matcher at `matcher`; it stays where it is while the scope is open.
  RelationMemo& memoOf(const void* matcher);
};

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_RELATIONMEMO_H
