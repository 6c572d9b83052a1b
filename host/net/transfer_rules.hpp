#pragma once
// The rules every HTTP transfer of the program follows, set on its libcurl handle in one place:
// only http and https are spoken, also after a redirect, and a transfer that starts on https is
// never followed to plain http; no signals; a connection of the
// transfer's own that is neither taken from another transfer nor kept for one; the system's
// trust store, plus the anchors of an extra CA file where one is given.
#include <string>
#include <string_view>

typedef void CURL;

namespace brinewell::host {

enum class Redirects {
  Follow,  // libcurl follows up to ten redirects to http or https addresses
  Manual,  // a redirect is answered as it stands; the caller decides where to go next
};

struct TransferRules {
  Redirects redirects = Redirects::Follow;
  std::string ca_file;  // extra trust anchors (PEM); empty: the system's store only
};

// Readies libcurl for the process once; every easy handle is made after it.
void init_curl_once();

// Sets the address too: which redirects may be followed depends on its scheme.
void apply_transfer_rules(CURL* easy, const TransferRules& rules, const std::string& url);

// Whether the address is an https one, or a plain http one (scheme compared without regard to case).
bool is_https_address(std::string_view url);
bool is_plain_http_address(std::string_view url);

}  // namespace brinewell::host
