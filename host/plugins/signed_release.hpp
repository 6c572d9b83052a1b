#pragma once
// What an update's signature says of the release it signs. The trusted comment of a minisign
// signature is signed with the file and names it ("timestamp:1765850000\tfile:
// brinewell_0.3.0_amd64.AppImage"); the release's version is a field of that name, so a
// release can never be offered as another version than the one it was signed as.
#include <optional>
#include <string>
#include <string_view>

#include "host/plugins/semver.hpp"

namespace brinewell::host::plugins {

// The text after "file:" in the trusted comment, up to the next tab; none without one.
std::optional<std::string> signed_file_name(std::string_view trusted_comment);

// The first "_"-separated field of the file name that is a semantic version; none without one.
std::optional<SemVer> version_in_file_name(std::string_view name);

}  // namespace brinewell::host::plugins
