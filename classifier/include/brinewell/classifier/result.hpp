#pragma once
// The engine's own error and result types: a failure is a value with a kind and the exact text that
// callers show. The engine's interface names nothing but the engine and the standard library, so
// its Result holds the value or the error itself.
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

// The value or the error, never both.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : held_(std::in_place_index<1>, std::move(error)) {}

  // Whether it holds a value; the error is there otherwise.
  bool ok() const { return std::holds_alternative<T>(held_); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return std::get<Error>(held_); }
  Error&& error() && { return std::get<Error>(std::move(held_)); }

  T& value() & { return std::get<T>(held_); }
  const T& value() const& { return std::get<T>(held_); }
  T&& value() && { return std::get<T>(std::move(held_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> held_;
};

// The value of a result that carries none on success, spelt as the host spells it.
struct Ok {};
using Status = Result<Ok>;

}  // namespace brinewell::classifier
