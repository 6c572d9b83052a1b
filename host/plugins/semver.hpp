#pragma once
// Semantic versions (MAJOR.MINOR.PATCH with an optional pre-release and build part), compared by
// precedence. Written by hand: no packaged C++ library does this for us.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brinewell::host::plugins {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

std::optional<SemVer> parse_semver(std::string_view text);  // a leading "v" is allowed
int compare_semver(const SemVer& a, const SemVer& b);       // <0, 0, >0

}  // namespace brinewell::host::plugins
