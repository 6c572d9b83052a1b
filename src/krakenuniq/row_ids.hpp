#pragma once
// Identifiers of the rows: fresh version-4 UUIDs, and the command's ids in normalised form.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "src/lib/uuid.hpp"

namespace brinewell::krakenuniq {

using RowId = UuidBytes;

// Draws version-4 UUIDs from the operating system's random source, fetching the random bytes in
// blocks so that a million rows do not cost a million system calls. One per building step; not
// shared between threads.
class RowIdSource {
 public:
  RowId next();

 private:
  std::array<std::uint8_t, 4096> pool_{};
  std::size_t used_ = pool_.size();
};

// The 36 characters of the lowercase hyphenated text, and that text between double quotes.
void format_row_id(const RowId& id, char* out36);
std::string row_id_text(const RowId& id);

// The id text parsed as a UUID (32 hex digits, hyphenated, in braces or behind "urn:uuid:", either
// case) and written again in lowercase hyphenated form; nullopt when it does not parse.
std::optional<std::string> normalised_uuid(std::string_view text);

}  // namespace brinewell::krakenuniq
