// Matchers that find a related operation that their inner matcher matches.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "DescendantStream.h"
#include "HostMatcherGroups.h"
#include "KeptNames.h"
#include "StopRequest.h"
#include "WalkMemory.h"
#include "tavro/Operation.h"
#include "tavro/Walk.h"

namespace tavro::query::host {
namespace {

using matcher::ArgKind;
using matcher::DynMatcher;
using matcher::MatcherBase;
using matcher::ParserValue;
using matcher::SetVector;
using matcher::VariantMatcher;

enum class Relation { Child, Descendant, Parent, Ancestor };

// What one relational matcher remembers in a walk (WalkMemory.h). Every array is indexed by
// position, so that an answer costs an index rather than a lookup.
struct RelationMemo : WalkMemo {
  // A run of `stored`.
  struct Span {
    uint32_t begin = 0;
    uint32_t length = 0;
  };
  std::vector<tavro::Operation*> stored;

  // The inner matcher's answer at each operation, asked at most once per walk, and what it
  // bound where it matched.
  enum : uint8_t { kUnasked = 0, kRejected, kMatched };
  PerOperation<uint8_t> innerAnswers;
  PerOperation<Span> innerBound;

  // Where the inner matcher binds, hasDescendant and hasAncestor keep at each operation the
  // whole of what they bind there, without repeats, made from the lists next to it: the
  // operations bound at the related ones overlap, and binding them again at every operation
  // would cost the tree's size times the nesting of relations over again.
  PerOperation<Span> bound;

  // hasDescendant: in each tree, the positions before `answeredUpTo` where the inner matcher
  // matched, in order, and for each position how many of them lie before it. The operations nested
  // in one are the positions just before it, so its matching descendants are one run of `matches`.
  struct Descendants {
    uint32_t answeredUpTo = 0;
    std::vector<uint32_t> matchesBefore;
    std::vector<uint32_t> matches;
  };
  std::deque<Descendants> descendants;

  // hasAncestor: the position of the nearest ancestor the inner matcher matched, plus 2; 1 when
  // none did, 0 when not answered yet.
  PerOperation<uint32_t> nearestMatchingAncestor;

  // Where names inside the inner matcher may bind, what they bound at each operation it
  // matched, as a run of `named`: its first pairs, as many as a match lists, and the number of
  // the rest, so that handing them over again at every answer costs no more than that.
  NameRecord record;
  KeptNames named;
  PerOperation<KeptNames::Run> innerNamed;

  // The sets the inner matcher binds into and a list is made in, apart from the caller's, so
  // that a candidate rejected after binding something leaves nothing behind.
  SetVector innerSet;
  SetVector listSet;
  std::vector<uint32_t> scratch;
};

// Each answer is drawn from the answers next to it, kept for the walk, so that every operation
// is answered once per walk however relations nest: without that, five nested hasDescendant on
// a tree 256 deep would take minutes.
class RelationMatcher : public MatcherBase {
 public:
  RelationMatcher(Relation relation, DynMatcher inner)
      : relation_(relation),
        inner_(std::move(inner)),
        plainInner_(inner_),
        innerNames_(!matcher::boundNames(inner_).empty()),
        innerIsPlain_(inner_.bindsNothing() && !inner_.remembersWalk()),
        streams_(innerIsPlain_ && relation_ == Relation::Descendant) {}

  // A relational match is worth showing only with what it related to, which this form cannot
  // report; answering false makes the match finder ask the forms below.
  bool match(tavro::Operation*) override { return false; }

  bool match(tavro::Operation* op, SetVector& matchedOps) override {
    return answerInWalk(op, matchedOps, nullptr);
  }

  // The names inside bind what they bound at each related operation that binds.
  bool matchAndBind(tavro::Operation* op, SetVector& matchedOps,
                    matcher::Bindings& bindings) override {
    return answerInWalk(op, matchedOps, innerNames_ ? &bindings : nullptr);
  }

  // The finder walks hasDescendant over a plain inner matcher through the stream that the
  // operations asked one at a time gather in too.
  matcher::WalkStream* streamInWalk() override {
    if (!streams_ || !tavro::currentWalkLocal()) return nullptr;
    WalkMemory::Scope scope(tavro::currentWalkRoot());
    return &scope.memory().memoOf<DescendantStream>(this).streamOver(plainInner_);
  }

  pelko::ArrayRef<DynMatcher> bindingInnerMatchers() const override { return inner_; }
  // Over an inner matcher that looks at each operation alone, hasChild and hasParent keep
  // nothing, and what hasDescendant gathers under each part serves the operations above.
  bool remembersWalk() const override { return !innerIsPlain_ || relation_ == Relation::Ancestor; }

 private:
  using Span = RelationMemo::Span;

  struct Asking {
    WalkMemory& memory;
    RelationMemo& memo;
    SetVector& matchedOps;
    matcher::Bindings* bindings;  // null when the caller takes no names
  };

  // Over a plain inner matcher, hasDescendant asked by the finder, or by what asks at the same
  // operation, gathers as the walk goes; a matcher that remembers answers asks it anywhere, and
  // it then answers from positions. The first is asked at every operation of a walk and takes
  // a few steps, once the walk's memory is made: the rest stays out of its way.
  bool answerInWalk(tavro::Operation* op, SetVector& matchedOps, matcher::Bindings* bindings) {
    if (streams_) {
      WalkMemory* memory = WalkMemory::ofRunningWalk();
      if (memory && !memory->isAsking(op)) return bindStreamedDescendants(*memory, op, matchedOps);
    }
    return answer(op, matchedOps, bindings);
  }

  [[gnu::noinline]] bool answer(tavro::Operation* op, SetVector& matchedOps,
                                matcher::Bindings* bindings) {
    if (innerIsPlain_ && relation_ == Relation::Child) return bindMatchingChildren(op, matchedOps);
    if (innerIsPlain_ && relation_ == Relation::Parent) return bindMatchingParent(op, matchedOps);
    WalkMemory::Scope scope(op);
    if (streams_ && !scope.memory().isAsking(op))
      return bindStreamedDescendants(scope.memory(), op, matchedOps);
    Asking asking{scope.memory(), scope.memory().memoOf<RelationMemo>(this), matchedOps, bindings};
    Place place = asking.memory.placeOf(op);
    switch (relation_) {
      case Relation::Child:
        return bindMatchingChildren(asking, asking.memory.completePlace(place));
      case Relation::Descendant:
        return bindMatchingDescendants(asking, asking.memory.completePlace(place));
      case Relation::Parent:
        return bindMatchingParent(asking, place);
      case Relation::Ancestor:
        return bindMatchingAncestors(asking, place);
    }
    return false;
  }

  bool bindStreamedDescendants(WalkMemory& memory, tavro::Operation* op, SetVector& matchedOps) {
    pelko::ArrayRef<tavro::Operation*> found =
        memory.memoOf<DescendantStream>(this).descendantsOf(op, plainInner_);
    if (found.empty()) return false;
    insertDescendants(found, matchedOps);
    return true;
  }

  bool innerBinds() const { return !inner_.bindsNothing(); }

  // Over an inner matcher that looks at each operation alone, hasChild and hasParent ask it
  // directly: each operation is one operation's child, so a walk asks each once or so.
  bool bindMatchingChildren(tavro::Operation* op, SetVector& matchedOps) const {
    bool found = false;
    for (tavro::Region* region : op->getRegions())
      for (tavro::Block* block : region->getBlocks())
        for (tavro::Operation* child : block->getOperations())
          if (inner_.match(child)) {
            matchedOps.insert(child);
            found = true;
          }
    return found;
  }

  bool bindMatchingParent(tavro::Operation* op, SetVector& matchedOps) const {
    tavro::Operation* parent = op->getParentOp();
    if (!parent || !inner_.match(parent)) return false;
    matchedOps.insert(parent);
    return true;
  }

  bool innerMatches(Asking& asking, Place candidate) {
    uint8_t& answer = asking.memo.innerAnswers.at(asking.memory, candidate);
    if (answer == RelationMemo::kUnasked)
      answer = askInner(asking, candidate) ? RelationMemo::kMatched : RelationMemo::kRejected;
    return answer == RelationMemo::kMatched;
  }

  // The names are asked for whoever asks, so that an answer serves both kinds of caller.
  bool askInner(Asking& asking, Place candidate) {
    // One that binds nothing and keeps nothing for the walk needs no place.
    if (innerIsPlain_) return !stopRequested() && inner_.match(asking.memory.op(candidate));
    if (!innerBinds()) return asking.memory.ask(inner_, candidate, nullptr);
    RelationMemo& memo = asking.memo;
    memo.innerSet.clear();
    matcher::Bindings::Mark mark = memo.record.names().mark();
    if (!asking.memory.ask(inner_, candidate, &memo.innerSet,
                           innerNames_ ? &memo.record.names() : nullptr))
      return false;
    memo.innerBound.at(asking.memory, candidate) = store(memo, memo.innerSet);
    if (innerNames_)
      memo.innerNamed.at(asking.memory, candidate) = memo.record.keepSince(mark, memo.named);
    return true;
  }

  // Binds, under their names, what the names inside bound at `related`.
  void bindNamesAt(Asking& asking, Place related) {
    RelationMemo& memo = asking.memo;
    memo.record.bind(runOf(memo.named, memo.innerNamed.at(asking.memory, related)),
                     *asking.bindings);
  }

  static Span store(RelationMemo& memo, const SetVector& ops) {
    Span span{static_cast<uint32_t>(memo.stored.size()), static_cast<uint32_t>(ops.size())};
    memo.stored.insert(memo.stored.end(), ops.begin(), ops.end());
    return span;
  }

  static void insertAll(const RelationMemo& memo, Span span, SetVector& into) {
    for (uint32_t i = span.begin; i < span.begin + span.length; ++i) into.insert(memo.stored[i]);
  }

  // Binds a related operation the inner matcher matched, then what it bound there.
  void bindRelated(Asking& asking, Place related, SetVector& into) {
    into.insert(asking.memory.op(related));
    if (innerBinds())
      insertAll(asking.memo, asking.memo.innerBound.at(asking.memory, related), into);
  }

  // In document order.
  bool bindMatchingChildren(Asking& asking, Place place) {
    std::vector<uint32_t>& matching = asking.memo.scratch;
    matching.clear();
    asking.memory.tree(place.tree).forEachChildBackwards(place.pos, [&](uint32_t child) {
      if (innerMatches(asking, {place.tree, child})) matching.push_back(child);
    });
    for (auto it = matching.rbegin(); it != matching.rend(); ++it) {
      bindRelated(asking, {place.tree, *it}, asking.matchedOps);
      if (asking.bindings) bindNamesAt(asking, {place.tree, *it});
    }
    return !matching.empty();
  }

  bool bindMatchingParent(Asking& asking, Place place) {
    uint32_t parent = asking.memory.tree(place.tree).parent(place.pos);
    if (parent == WalkTree::kNone || !innerMatches(asking, {place.tree, parent})) return false;
    bindRelated(asking, {place.tree, parent}, asking.matchedOps);
    if (asking.bindings) bindNamesAt(asking, {place.tree, parent});
    return true;
  }

  // In the finder's order: each after the operations nested in it.
  bool bindMatchingDescendants(Asking& asking, Place place) {
    RelationMemo::Descendants& answered = answerDescendantsUpTo(asking, place);
    const WalkTree& tree = asking.memory.tree(place.tree);
    uint32_t first = answered.matchesBefore[tree.subtreeBegin(place.pos)];
    uint32_t last = answered.matchesBefore[place.pos];
    if (innerBinds()) {
      insertAll(asking.memo, asking.memo.bound.at(asking.memory, place), asking.matchedOps);
    } else {
      for (uint32_t i = first; i < last; ++i)
        asking.matchedOps.insert(tree.op(answered.matches[i]));
    }
    if (asking.bindings)
      for (uint32_t i = first; i < last; ++i)
        bindNamesAt(asking, {place.tree, answered.matches[i]});
    return first != last;
  }

  // Asks the inner matcher at every position up to `place` not asked yet, in order, so that
  // over a walk of the finder each position is asked once however its questions fall; the
  // descendants of each come before it.
  RelationMemo::Descendants& answerDescendantsUpTo(Asking& asking, Place place) {
    RelationMemo& memo = asking.memo;
    if (place.tree >= memo.descendants.size()) memo.descendants.resize(place.tree + 1);
    RelationMemo::Descendants& answered = memo.descendants[place.tree];
    if (answered.matchesBefore.size() <= place.pos)
      answered.matchesBefore.resize(asking.memory.tree(place.tree).size());
    for (uint32_t pos = answered.answeredUpTo; pos <= place.pos; ++pos) {
      answered.matchesBefore[pos] = static_cast<uint32_t>(answered.matches.size());
      if (innerBinds()) listDescendantsBound(asking, {place.tree, pos});
      // Asked here only, so the answer needs no remembering of its own unless lists are made.
      if (askInner(asking, {place.tree, pos})) {
        answered.matches.push_back(pos);
        if (innerBinds())
          memo.innerAnswers.at(asking.memory, {place.tree, pos}) = RelationMemo::kMatched;
      }
    }
    if (answered.answeredUpTo <= place.pos) answered.answeredUpTo = place.pos + 1;
    return answered;
  }

  // What hasDescendant binds at `place`, from its children's lists and answers.
  void listDescendantsBound(Asking& asking, Place place) {
    RelationMemo& memo = asking.memo;
    std::vector<uint32_t>& children = memo.scratch;
    children.clear();
    asking.memory.tree(place.tree).forEachChildBackwards(place.pos, [&](uint32_t child) {
      children.push_back(child);
    });
    memo.listSet.clear();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      Place child{place.tree, *it};
      insertAll(memo, memo.bound.at(asking.memory, child), memo.listSet);
      if (memo.innerAnswers.at(asking.memory, child) == RelationMemo::kMatched)
        bindRelated(asking, child, memo.listSet);
    }
    memo.bound.at(asking.memory, place) = store(memo, memo.listSet);
  }

  // Nearest first.
  bool bindMatchingAncestors(Asking& asking, Place place) {
    uint32_t found = answerAncestorsFrom(asking, place);
    if (found == 1) return false;
    if (innerBinds())
      insertAll(asking.memo, asking.memo.bound.at(asking.memory, place), asking.matchedOps);
    for (uint32_t ancestor = found; ancestor != 1;
         ancestor =
             asking.memo.nearestMatchingAncestor.at(asking.memory, {place.tree, ancestor - 2})) {
      Place matching{place.tree, ancestor - 2};
      if (!innerBinds()) asking.matchedOps.insert(asking.memory.op(matching));
      if (asking.bindings) bindNamesAt(asking, matching);
    }
    return true;
  }

  // The nearest matching ancestor of an operation is its parent or its parent's; answers the
  // ancestors not answered yet from the outermost in, and returns the answer at `place`.
  uint32_t answerAncestorsFrom(Asking& asking, Place place) {
    RelationMemo& memo = asking.memo;
    WalkTree& tree = asking.memory.tree(place.tree);
    auto nearest = [&](uint32_t pos) -> uint32_t& {
      return memo.nearestMatchingAncestor.at(asking.memory, {place.tree, pos});
    };
    std::vector<uint32_t>& unanswered = memo.scratch;
    unanswered.clear();
    for (uint32_t pos = place.pos; pos != WalkTree::kNone && nearest(pos) == 0;
         pos = tree.parent(pos))
      unanswered.push_back(pos);
    for (auto it = unanswered.rbegin(); it != unanswered.rend(); ++it) {
      uint32_t parent = tree.parent(*it);
      bool parentMatches = parent != WalkTree::kNone && innerMatches(asking, {place.tree, parent});
      nearest(*it) = parent == WalkTree::kNone ? 1 : parentMatches ? parent + 2 : nearest(parent);
      if (innerBinds() && parent != WalkTree::kNone)
        listAncestorsBound(asking, {place.tree, *it}, {place.tree, parent}, parentMatches);
    }
    return nearest(place.pos);
  }

  // What hasAncestor binds at `place`: its parent and what the inner matcher bound there, when
  // it matched, then what it binds at the parent.
  void listAncestorsBound(Asking& asking, Place place, Place parent, bool parentMatches) {
    RelationMemo& memo = asking.memo;
    memo.listSet.clear();
    if (parentMatches) bindRelated(asking, parent, memo.listSet);
    insertAll(memo, memo.bound.at(asking.memory, parent), memo.listSet);
    memo.bound.at(asking.memory, place) = store(memo, memo.listSet);
  }

  Relation relation_;
  DynMatcher inner_;
  DescendantStream::Inner plainInner_;  // over inner_
  // Whether a name inside the inner matcher may bind.
  bool innerNames_;
  bool innerIsPlain_;
  bool streams_;  // hasDescendant over a plain inner matcher: a DescendantStream answers
};

template <Relation relation>
VariantMatcher buildRelation(pelko::ArrayRef<ParserValue> args) {
  // A matcher value always yields a matcher here: the parser keeps only built ones, and
  // combinators yield one even over nothing.
  std::optional<DynMatcher> inner = args[0].value.getMatcher().getDynMatcher();
  if (!inner) return VariantMatcher();
  return single(new RelationMatcher(relation, std::move(*inner)));
}

void registerRelationMatchers(matcher::Registry& registry) {
  addMatcher(registry, "hasChild", {ArgKind::Matcher}, buildRelation<Relation::Child>);
  addMatcher(registry, "hasDescendant", {ArgKind::Matcher}, buildRelation<Relation::Descendant>);
  addMatcher(registry, "hasParent", {ArgKind::Matcher}, buildRelation<Relation::Parent>);
  addMatcher(registry, "hasAncestor", {ArgKind::Matcher}, buildRelation<Relation::Ancestor>);
}

pelko::ArrayRef<HostMatcherDoc> relationMatcherDocs() {
  static const HostMatcherDoc docs[] = {
      {"hasAncestor", "hasAncestor(Matcher)",
       "An operation the operation is nested in matches; binds every such, the nearest first",
       "hasAncestor(hasName(\"ctl.loop\"))"},
      {"hasChild", "hasChild(Matcher)",
       "An operation directly in one of the operation's blocks matches; binds every such",
       "hasChild(hasName(\"func.ret\"))"},
      {"hasDescendant", "hasDescendant(Matcher)",
       "An operation nested in the operation at any depth matches; binds every such, each after "
       "those nested in it",
       "hasDescendant(hasName(\"mem.load\"))"},
      {"hasParent", "hasParent(Matcher)",
       "The operation the operation is directly nested in matches; binds it",
       "hasParent(hasName(\"ctl.if\"))"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kRelationGroup = {registerRelationMatchers, relationMatcherDocs};

}  // namespace tavro::query::host
