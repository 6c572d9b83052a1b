#pragma once
// The error kind of the resource module and its debug form, which goes into the reply of
// download_resources when the resource directory cannot be resolved.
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

// The quoted, escaped text alone, as it appears inside the debug form.
std::string debug_quoted(const std::string& text);

}  // namespace brinewell
