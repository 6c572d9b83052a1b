#pragma once
// Identifiers of the rows: version-4 UUIDs (fresh ones come from a UuidSource), and the
// command's ids in normalised form.
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"

namespace brinewell::krakenuniq {

using RowId = UuidBytes;

// The id text parsed as a UUID (32 hex digits, hyphenated, in braces or behind "urn:uuid:", either
// case) and written again in lowercase hyphenated form; nullopt when it does not parse.
std::optional<std::string> normalised_uuid(std::string_view text);

}  // namespace brinewell::krakenuniq
