#pragma once
// The engine's own error and result types: a failure is a value with a kind and the exact text that
// callers show. The engine does not depend on the host, so it does not use the host's Result.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace brinewell::classifier {

enum class ErrorKind {
  Io,             // operating system failure (open, read, map)
  InvalidData,    // malformed content
  UnexpectedEof,  // content shorter than announced
  OutOfMemory,    // more than can be held (a read file of too many reads)
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;

  const std::string& text() const { return message; }
};

inline Error make_error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

// The operating system's text for an errno value, as strerror gives it.
Error os_error(int errno_value);
// The same text after the path it concerns: "<path>: <text>".
Error os_error(int errno_value, std::string_view path);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

struct Done {};
using Status = Result<Done>;

}  // namespace brinewell::classifier
