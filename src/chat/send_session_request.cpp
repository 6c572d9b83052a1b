#include "src/chat/send_session_request.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "src/chat/web_address.hpp"

namespace brinewell::chat {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

// What one exchange brought back: the last head (interim 1xx heads are dropped) and the body.
struct Exchange {
  long status = 0;
  bool head_done = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::string_view line = trim(std::string_view(data, size * count));
  if (line.substr(0, 5) == "HTTP/") {
    ex.headers.clear();
    ex.head_done = false;
    ex.status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        ex.status = ex.status * 10 + (line[i] - '0');
  } else if (line.empty()) {
    if (ex.status >= 200 || ex.status == 101) ex.head_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    ex.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view name) {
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

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

Result<SessionResponse> send_session_request(const ChatSettings& settings, std::string_view api_key,
                                             const Result<std::string>& body_json) {
  // Building the request: a refused header byte or an unwritable body fails before any traffic.
  const std::string authorization = "Bearer " + std::string(api_key);
  if (!is_valid_header_value(authorization) || !body_json) return fail(std::string("builder error"));
  auto address = parse_web_address(settings.base_url + std::string(session_path));
  if (!address || !is_http_scheme(*address)) return fail(std::string("builder error"));

  init_curl_once();
  EasyHandle curl(curl_easy_init());
  if (!curl) return fail(std::string("builder error"));

  bool post = true;        // 301/302/303 turn the POST into a GET without body
  bool send_auth = true;   // left out for good once a redirect changes host or port
  for (int redirects = 0;;) {
    Exchange ex;
    HeaderList headers;
    auto add = [&headers](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
    add("Accept: application/json, text/plain, */*");
    add("Accept-Language: en");
    if (post) add("Content-Type: application/json");
    if (send_auth) add("Authorization: " + authorization);
    add("Expect:");  // send the body at once, without waiting for 100 Continue

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, address->href.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (!settings.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
    if (post) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_json->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_json->size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);

    const CURLcode rc = curl_easy_perform(h);
    if (!ex.head_done) return fail(for_url("error sending request", address->href));

    const std::string* location = is_redirect(ex.status) ? find_header(ex.headers, "location") : nullptr;
    auto next = location ? parse_web_address(*location, &*address) : Result<WebAddress>(fail(std::string()));
    if (!next) {
      // Not a redirect, or one whose target does not parse: this is the response.
      SessionResponse response;
      response.url = address->href;
      response.status = ex.status;
      response.headers = std::move(ex.headers);
      response.body = std::move(ex.body);
      response.body_complete = rc == CURLE_OK;
      return response;
    }
    if (!is_http_scheme(*next) || redirects == max_redirects)
      return fail(for_url("error following redirect", address->href));
    ++redirects;
    if (ex.status == 301 || ex.status == 302 || ex.status == 303) post = false;
    if (next->host != address->host || next->port != address->port) send_auth = false;
    address = std::move(next);
  }
}

}  // namespace brinewell::chat
