#ifndef TOOLS_HOST_VALUESLICE_H
#define TOOLS_HOST_VALUESLICE_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "KeptNames.h"
#include "WalkMemory.h"
#include "pelko/ArrayRef.h"
#include "query/matcher/Bindings.h"
#include "query/matcher/MatchersInternal.h"
#include "tavro/Operation.h"

namespace tavro::query::host {

/// Which way a slice follows values. Backward (`dependsOn`) steps from a value an operation
/// uses (an operand or a successor argument) to the operation that defines it, and from a block
/// argument to each value that a branch passes to it. Forward (`feeds`) steps the other way:
/// from a result to each operation that uses it, and from a successor argument to the argument
/// of the target block. Going on from an operation reached costs nothing more: the values it
/// uses (backward) or its results (forward) are as far as the operation itself.
enum class SliceDirection { Backward, Forward };

/// The answers of one slice over one whole tree of a walk's memory: for every operation,
/// whether it reaches in at most `depth` steps an operation that the inner matcher matches, and
/// the nearest such. Among the nearest the first in text order wins: the first value used
/// (forward: the first result) on a shortest path, then on it the first defining operation or
/// incoming value (forward: the first use), and so on.
///
/// Making it answers the whole tree: the inner matcher is asked once at each operation, and a
/// breadth-first search from those it matched, against the slice's direction, gives every
/// operation its distance, reaching each operation and value once and scanning the uses of each
/// value once. The nearest operation is found on demand and kept, so that each operation's
/// values are scanned once more at most.
class ValueSlice {
 public:
  /// Answers the complete tree `tree` of `memory`, asking `inner` at each of its operations;
  /// with `bindings`, through `matchAndBind`, keeping what it names at each (and leaving
  /// `bindings` as it was).
  ValueSlice(WalkMemory& memory, uint32_t tree, const matcher::DynMatcher& inner,
             SliceDirection direction, unsigned depth, matcher::Bindings* bindings);

  /// Whether the slice kept what the inner matcher names.
  bool keptNames() const { return keptNames_; }

  /// The nearest operation that the one at `pos` reaches, followed by what the inner matcher
  /// bound there; empty when it reaches none. What the inner matcher named there goes into
  /// `bindings`, when given: as many pairs as a match lists, and a count of the rest.
  pelko::ArrayRef<tavro::Operation*> boundAt(uint32_t pos, matcher::Bindings* bindings);

 private:
  // A distance counts steps from 1; 0 stands for none within the depth.
  struct Reach {
    uint8_t distance = 0;
    bool matched = false;  // by the inner matcher
  };
  // An operation the inner matcher matched, and what it bound and named there.
  struct Matched {
    uint32_t pos = 0;
    uint32_t boundBegin = 0;
    uint32_t boundLength = 0;
    KeptNames::Run names;
  };
  struct ArgumentReach {
    uint8_t distance = 0;
    uint32_t nearest = 0;
  };

  void askInner(WalkMemory& memory, uint32_t tree, const matcher::DynMatcher& inner,
                matcher::Bindings* bindings);
  void searchBackward();
  void searchForward();

  uint32_t posOf(tavro::Operation* op) { return tree_.find(op); }
  Reach& reach(tavro::Operation* op) { return reach_[posOf(op)]; }
  ArgumentReach& reach(tavro::Value* argument) { return arguments_[argument]; }
  pelko::ArrayRef<const tavro::Successor*> incoming(tavro::Value* argument) const;

  // How many steps from an operation matched a step to the one at `pos`, or into `argument`,
  // leaves; 0 for none within the depth.
  unsigned distanceThrough(uint32_t pos) const;
  unsigned distanceInto(tavro::Value* argument) const;
  uint32_t nearestThrough(uint32_t pos);
  uint32_t nearestFrom(uint32_t pos);
  uint32_t nearestBackward(tavro::Value* value, unsigned distance);
  uint32_t nearestForward(tavro::Value* value, unsigned distance);
  uint32_t nearestFromArgument(tavro::Value* argument);

  WalkTree& tree_;
  SliceDirection direction_;
  unsigned depth_;
  std::vector<Reach> reach_;       // by position
  std::vector<uint32_t> nearest_;  // by position: the nearest one's position + 1, once found
  std::vector<Matched> matched_;   // by position
  std::unordered_map<tavro::Value*, ArgumentReach> arguments_;
  // The successors that name each block, in text order.
  std::unordered_map<tavro::Block*, std::vector<const tavro::Successor*>> incoming_;
  std::vector<tavro::Operation*> bound_;
  KeptNames names_;
  bool keptNames_;
};

}  // namespace tavro::query::host

#endif  // TOOLS_HOST_VALUESLICE_H
