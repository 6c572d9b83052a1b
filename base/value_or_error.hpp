#pragma once
// What every result type of the tree holds: a value or an error, never both, and the ways to
// read them. The host's Result and the engine's each add only how a value or an error is made.
#include <cstddef>
#include <utility>
#include <variant>

namespace brinewell {

template <class T, class E>
class ValueOrError {
 public:
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 protected:
  template <std::size_t I, class A>
  ValueOrError(std::in_place_index_t<I> which, A&& held) : v_(which, std::forward<A>(held)) {}

 private:
  std::variant<T, E> v_;
};

}  // namespace brinewell
