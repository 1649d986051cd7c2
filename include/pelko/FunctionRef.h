#ifndef PELKO_FUNCTIONREF_H
#define PELKO_FUNCTIONREF_H

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace pelko {

template <typename Signature>
class function_ref;

/// A non-owning reference to a callable. It is cheap to copy and never allocates; the callable
/// must outlive every call made through the reference, so keep it to function parameters.
template <typename Result, typename... Params>
class function_ref<Result(Params...)> {
 public:
  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, function_ref>>>
  function_ref(Callable&& callable)
      : callback_(&invoke<std::remove_reference_t<Callable>>),
        callable_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))) {}

  Result operator()(Params... params) const {
    return callback_(callable_, std::forward<Params>(params)...);
  }

 private:
  template <typename Callable>
  static Result invoke(void* callable, Params... params) {
    return (*static_cast<Callable*>(callable))(std::forward<Params>(params)...);
  }

  Result (*callback_)(void*, Params...);
  void* callable_;
};

}  // namespace pelko

#endif  // PELKO_FUNCTIONREF_H
