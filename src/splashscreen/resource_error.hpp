#pragma once
// The error kind of the resource module and its written form (the kind's name, then its text
// quoted and escaped within parentheses), which goes into the reply of download_resources when
// the resource directory cannot be resolved.
#include <string>

namespace brinewell {

struct ResourceError {
  enum class Kind { PathResolution, Other };
  Kind kind;
  std::string message;

  static ResourceError path_resolution(std::string m) { return {Kind::PathResolution, std::move(m)}; }
  static ResourceError other(std::string m) { return {Kind::Other, std::move(m)}; }
};

// The variant name, then the text quoted and escaped within parentheses: PathResolution("...").
std::string debug_form(const ResourceError& error);

// The quoted, escaped text alone, as it appears inside the written form: in double quotes, with
// the quote, backslash, line feed, carriage return, tab and NUL escaped by a backslash and other
// unprintable characters as \u{hex}.
std::string debug_quoted(const std::string& text);

}  // namespace brinewell
