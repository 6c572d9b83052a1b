/*
 * Puts the common options on an easy handle before its transfer starts. libcurl copies the strings
 * it is given here, so `url` and `rules` need to live only for the call.
 */
#include "host/net/transfer_rules.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace brinewell::host {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

bool has_scheme(std::string_view url, std::string_view scheme_colon) {
  if (url.size() < scheme_colon.size()) return false;
  for (std::size_t i = 0; i < scheme_colon.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme_colon[i]) return false;
  return true;
}

}  // namespace

bool is_https_address(std::string_view url) { return has_scheme(url, "https:"); }
bool is_plain_http_address(std::string_view url) { return has_scheme(url, "http:"); }

void apply_transfer_rules(CURL* easy, const TransferRules& rules, const std::string& url) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  if (rules.redirects == Redirects::Follow) {
    // The starting address decides: from https only https may follow, from http either.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, is_https_address(url) ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  } else {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (!rules.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, rules.ca_file.c_str());
}

}  // namespace brinewell::host
