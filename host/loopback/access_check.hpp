#pragma once
// Who may talk to the loopback transport. Every request must be addressed to 127.0.0.1 on our
// port and come from no other origin. A page is opened with the token of the window it is for
// (in the query), and its bridge carries that token in a header on every call and in the address
// of its event stream, so the token decides the window and no cookie ever holds it. The run's own token
// opens the test's control requests. Assets other than pages need no token: they are the public
// front end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brinewell::host::loopback {

inline constexpr std::string_view kTokenHeader = "X-Brinewell-Token";

// A fresh random token (64 hex digits from the system's random source).
std::string new_token();

struct RequestFacts {
  std::optional<std::string> host;          // Host header
  std::optional<std::string> origin;        // Origin header
  std::optional<std::string> query_token;   // ?token=
  std::optional<std::string> header_token;  // X-Brinewell-Token
};

enum class Access { Allowed, NoToken, WrongToken, ForeignOrigin, ForeignHost };

// Whether the request is addressed to this server by a page of its own origin.
Access check_origin(const RequestFacts& request, std::uint16_t port);

// Whether `given` is `token` (an absent or empty token never is).
Access check_token(const std::optional<std::string>& given, std::string_view token);

// Compares without leaking where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace brinewell::host::loopback
