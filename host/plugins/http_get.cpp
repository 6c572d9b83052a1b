#include "host/plugins/http_get.hpp"

#include <curl/curl.h>

#include <memory>

#include "host/net/transfer_rules.hpp"

namespace brinewell::host::plugins {

namespace {

struct Transfer {
  const HttpGetOptions* options = nullptr;
  CURL* handle = nullptr;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  bool checked_status = false;
  bool success = false;
  std::string error_body;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->checked_status) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    t->success = status >= 200 && status < 300;
    curl_off_t length = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) t->total = static_cast<std::uint64_t>(length);
    t->checked_status = true;
  }
  if (!t->success) {
    if (t->error_body.size() < 512) t->error_body.append(data, std::min<size_t>(n, 512 - t->error_body.size()));
    return n;
  }
  if (t->options->sink && !t->options->sink(std::string_view(data, n))) return CURL_WRITEFUNC_ERROR;
  t->received += n;
  if (t->options->progress) t->options->progress(t->received, t->total);
  return n;
}

}  // namespace

Result<HttpGetAnswer> http_get(const std::string& url, const HttpGetOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return fail(std::string("cannot start an HTTP transfer"));
  CURL* h = handle.get();
  Transfer t;
  t.options = &options;
  t.handle = h;
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : options.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  apply_transfer_rules(h, {Redirects::Follow, options.ca_file});
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);  // give up on a transfer stalled for a minute
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "brinewell");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return fail(std::string(error[0] ? error : curl_easy_strerror(code)));
  HttpGetAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.error_body = std::move(t.error_body);
  return answer;
}

}  // namespace brinewell::host::plugins
