#pragma once
// The rules every HTTP transfer of the program follows, set on its libcurl handle in one place:
// only http and https are spoken, also after a redirect; no signals; a connection of the
// transfer's own that is neither taken from another transfer nor kept for one; the system's
// trust store, plus the anchors of an extra CA file where one is given.
#include <string>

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

void apply_transfer_rules(CURL* easy, const TransferRules& rules);

}  // namespace brinewell::host
