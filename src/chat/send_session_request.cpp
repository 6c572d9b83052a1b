#include "src/chat/send_session_request.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "host/core/runtime.hpp"
#include "host/net/awaited_transfer.hpp"
#include "host/net/header_rules.hpp"
#include "host/net/transfer_rules.hpp"

#include "src/chat/web_address.hpp"

namespace brinewell::chat {
namespace {

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// One exchange on the reactor: the request as set up on the easy handle, and what came back, the
// last head with the body after it. The callbacks fill it on the reactor thread; the task reads
// it only once the exchange has ended.
struct Exchange final : host::AwaitedTransfer {
  using AwaitedTransfer::AwaitedTransfer;

  HeaderList headers;

  long status = 0;
  bool head_done = false;  // the last head was complete
  // The body length the last head declared. libcurl takes every 1xx head for an interim one and
  // waits for the next head; a 1xx head that declares a length is the answer, whole once that
  // many bytes came, though the service keeps the connection open.
  std::optional<std::uint64_t> declared_length;
  bool answered_by_interim = false;
  std::vector<std::pair<std::string, std::string>> response_headers;
  std::string body;
  bool body_too_large = false;
};

bool is_interim(long status) { return status >= 100 && status < 200; }

// A Content-Length value: decimal digits only, at most the largest body the command reads (a
// longer one is read as far as that cap, as any body is).
std::optional<std::uint64_t> declared_length(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > max_reply_body) return std::nullopt;
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::string_view line = trim(std::string_view(data, size * count));
  if (line.substr(0, 5) == "HTTP/") {
    // A new head: an interim 1xx before it is dropped.
    ex.response_headers.clear();
    ex.body.clear();
    ex.head_done = false;
    ex.status = 0;
    ex.declared_length.reset();
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        ex.status = ex.status * 10 + (line[i] - '0');
  } else if (line.empty()) {
    ex.head_done = true;
    if (is_interim(ex.status) && ex.declared_length == 0u) {
      ex.answered_by_interim = true;
      return 0;  // ends the exchange: its answer has no body
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    ex.response_headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    if (ex.response_headers.back().first == "content-length")
      ex.declared_length = declared_length(ex.response_headers.back().second);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (is_interim(ex.status) && ex.declared_length) {
    const std::uint64_t missing = *ex.declared_length - ex.body.size();
    if (length < missing) {
      ex.body.append(data, length);
      return length;
    }
    ex.body.append(data, static_cast<size_t>(missing));
    ex.answered_by_interim = true;
    return CURL_WRITEFUNC_ERROR;  // ends the exchange: its answer is whole
  }
  if (ex.body.size() + length > max_reply_body) {
    // A reply that does not end is cut off here rather than held: the exchange fails.
    ex.body_too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  ex.body.append(data, length);
  return length;
}

const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string for_url(std::string_view kind, std::string_view url) {
  return std::string(kind) + " for url (" + std::string(url) + ")";
}

constexpr int max_redirects = 9;

}  // namespace

const std::string* SessionResponse::header(std::string_view name) const { return find_header(headers, name); }

host::Task<Result<SessionResponse>> send_session_request(host::Runtime& runtime, ChatSettings settings,
                                                         std::string api_key, Result<std::string> body_json) {
  // Building the request: a refused header byte or an unwritable body fails before any traffic.
  const std::string authorization = "Bearer " + api_key;
  if (!host::is_valid_header_value(authorization) || !body_json) co_return fail(std::string("builder error"));
  auto address = parse_web_address(settings.base_url + std::string(session_path));
  if (!address || !is_http_scheme(*address)) co_return fail(std::string("builder error"));

  bool post = true;       // 301/302/303 turn the POST into a GET without body
  bool send_auth = true;  // left out for good once a redirect changes scheme, host or port
  for (int redirects = 0;;) {
    auto ex = std::make_shared<Exchange>(runtime);
    CURL* h = ex->easy();
    if (!h) co_return fail(std::string("builder error"));
    auto add = [&ex](const std::string& line) {
      ex->headers.reset(curl_slist_append(ex->headers.release(), line.c_str()));
    };
    add("Accept: application/json, text/plain, */*");
    add("Accept-Language: en");
    if (post) add("Content-Type: application/json");
    if (send_auth) add("Authorization: " + authorization);
    add("Expect:");  // send the body at once, without waiting for 100 Continue

    host::apply_transfer_rules(h, {host::Redirects::Manual, settings.ca_file}, address->href);
    // A head of status 1xx that ends the exchange is its answer; the bytes after it are its body.
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, ex->headers.get());
    if (post) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_json->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_json->size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, ex.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, ex.get());

    host::NetworkReactor::shared().start(ex);
    const int rc = co_await ex->ended();
    if (!ex->head_done) co_return fail(for_url("error sending request", address->href));

    const std::string* location = is_redirect(ex->status) ? find_header(ex->response_headers, "location") : nullptr;
    auto next = location ? parse_web_address(*location, &*address) : Result<WebAddress>(fail(std::string()));
    if (!next) {
      // Not a redirect, or one whose target does not parse: this is the response.
      SessionResponse response;
      response.url = address->href;
      response.status = ex->status;
      response.headers = std::move(ex->response_headers);
      response.body = std::move(ex->body);
      response.body_complete = rc == CURLE_OK || ex->answered_by_interim;
      if (ex->body_too_large) {
        response.body.clear();
        response.body_error = "the response body is longer than " + std::to_string(max_reply_body) + " bytes";
      }
      co_return response;
    }
    const bool leaves_https = address->scheme == "https" && next->scheme != "https";
    if (!is_http_scheme(*next) || leaves_https || redirects == max_redirects)
      co_return fail(for_url("error following redirect", address->href));
    ++redirects;
    if (ex->status == 301 || ex->status == 302 || ex->status == 303) post = false;
    if (next->scheme != address->scheme || next->host != address->host || next->port != address->port)
      send_auth = false;
    address = std::move(next);
  }
}

}  // namespace brinewell::chat
