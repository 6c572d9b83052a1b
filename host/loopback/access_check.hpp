#pragma once
// Who may talk to the loopback transport: requests that carry this run's token (in the query,
// a cookie or a header), are addressed to 127.0.0.1 on our port, and come from no other origin.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brinewell::host::loopback {

inline constexpr std::string_view kTokenCookie = "brinewell_token";
inline constexpr std::string_view kTokenHeader = "X-Brinewell-Token";

// A fresh random token for one run (64 hex digits from the system's random source).
std::string new_token();

struct RequestFacts {
  std::optional<std::string> host;          // Host header
  std::optional<std::string> origin;        // Origin header
  std::optional<std::string> query_token;   // ?token=
  std::optional<std::string> cookie;        // Cookie header, whole
  std::optional<std::string> header_token;  // X-Brinewell-Token
};

enum class Access { Allowed, NoToken, WrongToken, ForeignOrigin, ForeignHost };

Access check_access(const RequestFacts& request, std::string_view token, std::uint16_t port);

// The value of one cookie in a Cookie header.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// Compares without leaking where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace brinewell::host::loopback
