#include "host/loopback/access_check.hpp"

#include <sys/random.h>

#include <array>
#include <cstdio>

namespace brinewell::host::loopback {

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[3];
  for (unsigned char b : bytes) {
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

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (part.starts_with(' ')) part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
  }
  return std::nullopt;
}

Access check_access(const RequestFacts& r, std::string_view token, std::uint16_t port) {
  const std::string self = "127.0.0.1:" + std::to_string(port);
  // A page of another origin, or a name that merely resolves to this address, is turned away.
  if (!r.host || *r.host != self) return Access::ForeignHost;
  if (r.origin && *r.origin != "http://" + self) return Access::ForeignOrigin;
  std::optional<std::string> given = r.query_token;
  if (!given && r.header_token) given = r.header_token;
  if (!given && r.cookie) given = cookie_value(*r.cookie, kTokenCookie);
  if (!given || given->empty()) return Access::NoToken;
  return same_secret(*given, token) ? Access::Allowed : Access::WrongToken;
}

}  // namespace brinewell::host::loopback
