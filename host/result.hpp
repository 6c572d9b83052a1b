#pragma once
// Errors are values: a Result holds either the value or the error, never both. A function that
// cannot go on after a failed call passes that call's error up to its own caller with one of the
// two helpers at the end of this file.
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

// The value of a result that carries none on success.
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

// Passing a failure up, in a function that returns a Result or a Status whose error can be made
// from the failed call's error:
//
//   Result<std::string> first_line(const std::filesystem::path& path) {
//     BRINEWELL_TRY_VALUE(Fd file, open_file(path));  // Result<Fd>: the value, or return its error
//     BRINEWELL_TRY(check_readable(file));            // Status<>: go on, or return its error
//     return read_line(file);
//   }
//
// BRINEWELL_TRY(call) returns the call's error when it failed and goes on when it did not.
#define BRINEWELL_TRY(call)                                          \
  do {                                                               \
    if (auto&& brinewell_tried_ = (call); !brinewell_tried_)         \
      return ::brinewell::fail(std::move(brinewell_tried_).error()); \
  } while (false)

// BRINEWELL_TRY_VALUE(declaration, call) returns the call's error when it failed, and otherwise
// declares the variable (or assigns an existing one) with the call's value moved out of it.
#define BRINEWELL_TRY_VALUE(declaration, call) \
  BRINEWELL_TRY_VALUE_AS_(BRINEWELL_TRY_JOIN_(brinewell_tried_, __LINE__), declaration, call)
#define BRINEWELL_TRY_VALUE_AS_(held, declaration, call)        \
  auto held = (call);                                           \
  if (!held) return ::brinewell::fail(std::move(held).error()); \
  declaration = std::move(held).value()
#define BRINEWELL_TRY_JOIN_(a, b) BRINEWELL_TRY_JOIN2_(a, b)
#define BRINEWELL_TRY_JOIN2_(a, b) a##b
