#ifndef TAVRO_WALK_H
#define TAVRO_WALK_H

#include "pelko/FunctionRef.h"

namespace tavro {

class Operation;

/// Whether a walk visits an operation before (0) or after (1) the operations nested in it.
enum class WalkOrder : unsigned { PreOrder = 0, PostOrder = 1 };

/// Walks regions, blocks and operations front to back.
struct ForwardIterator {};

namespace detail {

/// Calls `callback` once for every operation of the tree under `op`, `op` included: regions in
/// order, blocks in order, the operations of a block in order, each with its whole subtree.
/// In post-order `op` comes last. The walk keeps its own stack, so it handles any depth; the
/// callback must not add or remove operations of the tree.
template <typename Iterator>
void walk(Operation* op, pelko::function_ref<void(Operation*)> callback, WalkOrder order);

template <>
void walk<ForwardIterator>(Operation* op, pelko::function_ref<void(Operation*)> callback,
                           WalkOrder order);

}  // namespace detail
}  // namespace tavro

#endif  // TAVRO_WALK_H
