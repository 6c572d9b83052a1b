/*
 * Parses an address with libcurl's URL API and rebuilds it as one normalised string. The input is
 * cleaned, set on a handle that may already hold the base address, and read back component by
 * component, each piece being lower-cased or percent-encoded where needed before it joins href.
 * The scheme is read first because it decides how an apostrophe in the query is encoded.
 */
#include "src/chat/web_address.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>

#include "base/hex.hpp"

namespace brinewell::chat {
namespace {

struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The WHATWG steps before parsing: strip leading and trailing C0 controls and blanks, then remove
// every tab, line feed and carriage return.
std::string clean_input(std::string_view text) {
  // Taking the byte as unsigned keeps UTF-8 bytes from 0x80 up from comparing as negative and
  // being stripped as blanks.
  auto trimmed = [](unsigned char c) { return c <= 0x20; };
  std::size_t b = 0, e = text.size();
  while (b < e && trimmed(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && trimmed(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out.push_back(text[i]);
  return out;
}

enum class Part { Userinfo, Path, Query, Fragment };

// Bytes outside printable ASCII are encoded in every part, so a two-byte character such as é
// becomes %C3%A9. A '%' falls through to the default and stays, which keeps an escape already
// present, such as %20, from being encoded twice.
bool needs_encoding(unsigned char c, Part part, bool special) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>': return true;
    case '`': return part != Part::Query;
    case '#': return part != Part::Fragment;
    case '\'': return part == Part::Query && special;
    case '?':
    case '{':
    case '}': return part == Part::Path || part == Part::Userinfo;
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return part == Part::Userinfo;
    default: return false;
  }
}

std::string percent_encode(std::string_view s, Part part, bool special) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!needs_encoding(c, part, special)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    hex::append_byte(out, c, hex::upper_digits);
  }
  return out;
}

// One component, or nothing when the address has none.
std::optional<std::string> component(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // Any failure code counts as an absent component. On success the string belongs to the caller,
  // hence the copy and curl_free.
  if (curl_url_get(h, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

Result<WebAddress> parse_web_address(std::string_view text, const WebAddress* base) {
  UrlHandle h(curl_url());
  if (!h) return fail(std::string("out of memory"));
  // Accepts schemes libcurl cannot transfer, and spaces, which percent_encode later turns into
  // %20.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
  if (base) {
    if (auto rc = curl_url_set(h.get(), CURLUPART_URL, base->href.c_str(), flags); rc != CURLUE_OK)
      return fail(std::string(curl_url_strerror(rc)));
  }
  const std::string input = clean_input(text);
  if (auto rc = curl_url_set(h.get(), CURLUPART_URL, input.c_str(), flags); rc != CURLUE_OK)
    return fail(std::string(curl_url_strerror(rc)));

  WebAddress out;
  out.scheme = lower(component(h.get(), CURLUPART_SCHEME).value_or(""));
  out.host = lower(component(h.get(), CURLUPART_HOST).value_or(""));
  const bool special = out.scheme == "http" || out.scheme == "https" || out.scheme == "ws" || out.scheme == "wss" ||
                       out.scheme == "ftp" || out.scheme == "file";
  if (auto port = component(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
    std::from_chars(port->data(), port->data() + port->size(), out.port);
  const auto explicit_port = component(h.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);

  std::string href = out.scheme + "://";
  if (auto user = component(h.get(), CURLUPART_USER)) {
    href += percent_encode(*user, Part::Userinfo, special);
    if (auto password = component(h.get(), CURLUPART_PASSWORD))
      href += ":" + percent_encode(*password, Part::Userinfo, special);
    href += "@";
  }
  href += out.host;
  if (explicit_port) href += ":" + *explicit_port;
  href += percent_encode(component(h.get(), CURLUPART_PATH).value_or("/"), Part::Path, special);
  if (auto query = component(h.get(), CURLUPART_QUERY)) href += "?" + percent_encode(*query, Part::Query, special);
  if (auto fragment = component(h.get(), CURLUPART_FRAGMENT))
    href += "#" + percent_encode(*fragment, Part::Fragment, special);
  out.href = std::move(href);
  return out;
}

bool is_http_scheme(const WebAddress& address) { return address.scheme == "http" || address.scheme == "https"; }

}  // namespace brinewell::chat
