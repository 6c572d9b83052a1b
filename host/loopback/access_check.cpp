/*
 * Makes random tokens and judges a request's headers and token, returning an Access verdict for
 * the caller to act on.
 */
#include "host/loopback/access_check.hpp"

#include <array>
#include <cstdio>

#include "base/uuid.hpp"

namespace brinewell::host::loopback {

std::string new_token() {
  std::array<std::uint8_t, 32> bytes{};
  fill_random(bytes);
  std::string out;
  // Two hex digits plus the null that snprintf writes: byte 10 gives "0a".
  char buf[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Access check_origin(const RequestFacts& r, std::uint16_t port) {
  // The match is exact: with port 8080, "localhost:8080" is refused.
  const std::string self = "127.0.0.1:" + std::to_string(port);
  // A page of another origin, or a name that merely resolves to this address, is turned away.
  if (!r.host || *r.host != self) return Access::ForeignHost;
  if (r.origin && *r.origin != "http://" + self) return Access::ForeignOrigin;
  return Access::Allowed;
}

Access check_token(const std::optional<std::string>& given, std::string_view token) {
  // Comes before the comparison, because two empty texts would compare as equal.
  if (!given || given->empty()) return Access::NoToken;
  return same_secret(*given, token) ? Access::Allowed : Access::WrongToken;
}

}  // namespace brinewell::host::loopback
