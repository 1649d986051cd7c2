#include "RelationMemo.h"

#include <cstdint>

#include "tavro/Walk.h"

namespace tavro::query::host {

const RelationMemo::Answer* RelationMemo::find(tavro::Operation* op) const {
  auto found = answers_.find(op);
  return found == answers_.end() ? nullptr : &found->second;
}

RelationMemo::Answer RelationMemo::record(tavro::Operation* op, Answer answer) {
  answers_[op] = answer;
  return answer;
}

RelationMemo::Answer RelationMemo::storeMatch(tavro::Operation* candidate,
                                              const matcher::SetVector& innerOps) {
  Answer answer{bound_.size(), 1 + innerOps.size()};
  bound_.push_back(candidate);
  bound_.insert(bound_.end(), innerOps.begin(), innerOps.end());
  return answer;
}

pelko::ArrayRef<tavro::Operation*> RelationMemo::boundBy(Answer answer) const {
  if (!answer.matched()) return {};
  return pelko::ArrayRef<tavro::Operation*>(bound_.data() + answer.begin, answer.length);
}

namespace {

struct ThreadMemos {
  uint64_t walkId = 0;
  unsigned openScopes = 0;
  // Nodes of an unordered map stay put as others are added: an inner matcher's first match
  // adds its memo while an outer one holds its own.
  std::unordered_map<const void*, RelationMemo> memos;
};

ThreadMemos& threadMemos() {
  thread_local ThreadMemos memos;
  return memos;
}

}  // namespace

RelationMemoScope::RelationMemoScope() {
  ThreadMemos& thread = threadMemos();
  if (thread.openScopes++ > 0) return;
  uint64_t walk = tavro::currentWalkId();
  // Outside a walk nothing says that the tree is still the one the memos saw.
  if (walk == 0 || walk != thread.walkId) {
    thread.memos.clear();
    thread.walkId = walk;
  }
}

RelationMemoScope::~RelationMemoScope() { --threadMemos().openScopes; }

RelationMemo& RelationMemoScope::memoOf(const void* matcher) {
  return threadMemos().memos[matcher];
}

}  // namespace tavro::query::host
