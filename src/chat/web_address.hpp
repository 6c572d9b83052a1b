#pragma once
// Absolute web addresses, for the chat window and for redirects of the session request.
//
// There is no WHATWG URL library in Debian, so libcurl's URL API does the parsing and this module
// brings its output closer to the WHATWG form: leading and trailing C0 controls and blanks are
// dropped and tabs and line breaks removed before parsing, the host is lower-cased, a default port
// is left out, and path, query and fragment are percent-encoded with the WHATWG sets.
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace brinewell::chat {

struct WebAddress {
  std::string href;    // the normalised address
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for addresses without one
  int port = 0;        // the port in effect, the scheme's default when none is given; 0 if unknown
};

// Parses `text` as an absolute address, or as a reference relative to `base` when one is given.
// Any scheme that libcurl can parse is accepted; callers check the scheme themselves.
Result<WebAddress> parse_web_address(std::string_view text, const WebAddress* base = nullptr);

bool is_http_scheme(const WebAddress& address);  // http or https

}  // namespace brinewell::chat
