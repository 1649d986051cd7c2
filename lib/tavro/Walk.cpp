#include "tavro/Walk.h"

namespace tavro {
namespace detail {

template <>
void walk<ForwardIterator>(Operation* op, pelko::function_ref<void(Operation*)> callback,
                           WalkOrder order) {
  walkInlined(op, callback, order);
}

}  // namespace detail
}  // namespace tavro
