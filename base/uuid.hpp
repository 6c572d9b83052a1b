#pragma once
// Version-4 UUIDs from the operating system's random source, as 36-character lowercase text.
// A few lines of our own: formatting and parsing are simple and no Debian library is smaller.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brinewell {

using UuidBytes = std::array<std::uint8_t, 16>;

// Fills the bytes from the operating system's random source (getrandom); the program ends when
// there is none, for nothing sensible can be made of ids or secrets without it.
void fill_random(std::span<std::uint8_t> bytes);
// The same for callers that have a fallback of their own: false when there is no random source.
bool try_fill_random(std::span<std::uint8_t> bytes);

std::string format_uuid(const UuidBytes& bytes);
// The same 36 characters written to `out36`, for writers of a million ids that must not allocate.
void format_uuid(const UuidBytes& bytes, char* out36);
std::string new_uuid_v4();

// Version-4 ids for a million rows: random bytes drawn from the operating system a page at a
// time, where one getrandom call per id would cost a system call per row. One per thread.
class UuidSource {
 public:
  UuidBytes next();

 private:
  std::array<std::uint8_t, 4096> pool_{};
  std::size_t used_ = pool_.size();
};

// Reads a UUID text: 32 hex digits, hyphenated (8-4-4-4-12), in braces, or with the "urn:uuid:"
// prefix; either letter case. Nothing else is accepted.
std::optional<UuidBytes> parse_uuid(std::string_view text);

}  // namespace brinewell
