#pragma once
// Errors are values: a Result holds either the value or the error, never both.
#include <string>
#include <type_traits>
#include <utility>

#include "base/value_or_error.hpp"

namespace brinewell {

template <class E>
struct Failure {
  E error;
};
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}

struct Ok {};

template <class T, class E = std::string>
class [[nodiscard]] Result : public ValueOrError<T, E> {
 public:
  Result(T value) : ValueOrError<T, E>(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> f) : ValueOrError<T, E>(std::in_place_index<1>, E(std::move(f.error))) {}
};

// A result that carries no value on success.
template <class E = std::string>
using Status = Result<Ok, E>;

}  // namespace brinewell
