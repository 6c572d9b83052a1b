/*
 * Makes version-4 UUIDs from getrandom bytes and converts UUIDs between 16 raw bytes and text.
 * Both generators draw through fill_random and then stamp the fixed bits: new_uuid_v4 asks the
 * system for every id, while UuidSource::next cuts ids from a pool that it refills when used up.
 * Parsing picks the accepted form by length alone and hands the digits to one shared strict
 * reader.
 */
#include "base/uuid.hpp"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/hex.hpp"

namespace brinewell {

bool try_fill_random(std::span<std::uint8_t> bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may deliver fewer bytes than asked, so each turn requests only the remainder, and
    // an interrupted call retries without losing what is already there.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void fill_random(std::span<std::uint8_t> bytes) {
  if (!try_fill_random(bytes)) std::abort();
}

namespace {

// Marks 16 random bytes as a version-4, variant-1 UUID.
void stamp_uuid_v4(UuidBytes& b) {
  // Only six bits are fixed: 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
}

}  // namespace

void format_uuid(const UuidBytes& b, char* out) {
  std::size_t p = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[p++] = '-';
    out[p++] = hex::lower_digits[b[i] >> 4];
    out[p++] = hex::lower_digits[b[i] & 0xF];
  }
}

std::string format_uuid(const UuidBytes& b) {
  std::string out(36, '\0');
  format_uuid(b, out.data());
  return out;
}

UuidBytes UuidSource::next() {
  UuidBytes b;
  // used_ starts at the pool's size, so the first call fills it; 4096 bytes then give exactly 256
  // ids.
  if (used_ + b.size() > pool_.size()) {
    fill_random(pool_);
    used_ = 0;
  }
  std::memcpy(b.data(), pool_.data() + used_, b.size());
  used_ += b.size();
  stamp_uuid_v4(b);
  return b;
}

std::string new_uuid_v4() {
  UuidBytes b{};
  fill_random(b);
  stamp_uuid_v4(b);
  return format_uuid(b);
}

namespace {
std::optional<UuidBytes> parse_digits(std::string_view s, bool hyphenated) {
  UuidBytes out{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (pos >= s.size() || s[pos] != '-') return std::nullopt;
      ++pos;
    }
    if (pos + 2 > s.size()) return std::nullopt;
    int hi = hex::value(s[pos]), lo = hex::value(s[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  // Trailing characters make the text invalid.
  if (pos != s.size()) return std::nullopt;
  return out;
}
}  // namespace

std::optional<UuidBytes> parse_uuid(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  // 45 is the 9-character prefix plus 36; 38 below is 36 plus two braces.
  if (text.size() == 45) {
    bool prefix = true;
    for (std::size_t i = 0; i < urn.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != urn[i]) prefix = false;
    if (!prefix) return std::nullopt;
    return parse_digits(text.substr(urn.size()), true);
  }
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    return parse_digits(text.substr(1, 36), true);
  }
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 32) return parse_digits(text, false);
  return std::nullopt;
}

}  // namespace brinewell
