#pragma once
// The engine's own error and result types: a failure is a value with a kind and the exact text that
// callers show. The engine does not depend on the host, so it does not use the host's Result;
// both hold their value or error the one way the primitives give.
#include <string>
#include <string_view>
#include <utility>

#include "base/value_or_error.hpp"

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
class [[nodiscard]] Result : public ValueOrError<T, Error> {
 public:
  Result(T value) : ValueOrError<T, Error>(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : ValueOrError<T, Error>(std::in_place_index<1>, std::move(error)) {}
};

struct Done {};
using Status = Result<Done>;

}  // namespace brinewell::classifier
