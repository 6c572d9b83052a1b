/*
 * Runs one GET as a coroutine. http_get checks the headers, sets up the libcurl handle of a
 * GetTransfer and hands it to the shared reactor, then sleeps until the transfer has ended.
 * Meanwhile on_body works on the reactor thread and leaves its counts, its verdict and the start
 * of an error body in that same object. A non-2xx answer is still a result here, carrying its
 * status; the error path is for bad headers, broken limits and transport failures.
 */
#include "host/plugins/http_get.hpp"

#include <curl/curl.h>

#include <memory>

#include "host/net/awaited_transfer.hpp"
#include "host/net/header_rules.hpp"
#include "host/net/transfer_rules.hpp"

namespace brinewell::host::plugins {

namespace {

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The GET on the reactor; its callbacks run on the reactor thread, the task reads it once ended.
struct GetTransfer final : AwaitedTransfer {
  GetTransfer(Runtime& runtime, const HttpGetOptions& o) : AwaitedTransfer(runtime), options(o) {}

  // Refers to the parameter held in http_get's coroutine frame, which stays in place while that
  // coroutine awaits the end of the transfer.
  const HttpGetOptions& options;
  // libcurl keeps the pointer to this list and does not copy it, so the list has to live as long
  // as the transfer.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  char error[CURL_ERROR_SIZE] = {};
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  bool checked_status = false;
  bool success = false;
  bool too_large = false;
  std::string error_body;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<GetTransfer*>(user);
  const size_t n = size * count;
  // Status and length are read once, at the first chunk. An answer without a body never gets here,
  // which is why http_get asks for the status itself.
  if (!t.checked_status) {
    long status = 0;
    curl_easy_getinfo(t.easy(), CURLINFO_RESPONSE_CODE, &status);
    t.success = status >= 200 && status < 300;
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) t.total = static_cast<std::uint64_t>(length);
    t.checked_status = true;
  }
  if (!t.success) {
    // Keeps at most 512 bytes: with 500 held, a chunk of 100 adds 12. The whole chunk is still
    // reported as taken, because libcurl aborts on any other count.
    if (t.error_body.size() < 512) t.error_body.append(data, std::min<size_t>(n, 512 - t.error_body.size()));
    return n;
  }
  // Tested before the sink is called, so the sink never sees bytes past the bound: with a bound of
  // 1000 and 900 received, a chunk of 200 stops the transfer. The mark tells this stop from one
  // the sink asked for, as both return the same code.
  if (t.options.max_bytes && t.received + n > t.options.max_bytes) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.options.sink && !t.options.sink(std::string_view(data, n))) return CURL_WRITEFUNC_ERROR;
  t.received += n;
  if (t.options.progress) t.options.progress(t.received, t.total);
  return n;
}

}  // namespace

Task<Result<HttpGetAnswer>> http_get(Runtime& runtime, std::string url, HttpGetOptions options) {
  auto t = std::make_shared<GetTransfer>(runtime, options);
  CURL* h = t->easy();
  if (!h) co_return fail(std::string("cannot start an HTTP transfer"));
  for (const auto& [name, value] : options.headers) {
    // Checked before name and value are joined, since a line break inside either would start
    // another header line.
    if (!is_valid_header_name(name)) co_return fail("the header name \"" + name + "\" is not allowed in HTTP");
    if (!is_valid_header_value(value))
      co_return fail("the value of the header \"" + name + "\" holds a control character (such as CR or LF)");
    t->headers.reset(curl_slist_append(t->headers.release(), (name + ": " + value).c_str()));
  }

  apply_transfer_rules(h, {Redirects::Follow, options.ca_file}, url);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_limit);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  // Lets libcurl refuse a declared length that is too big before any body arrives; on_body catches
  // bodies whose length was not declared.
  if (options.max_bytes) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "brinewell");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  if (t->headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headers.get());

  // Every option is set before this call, because the reactor works with the handle from here on.
  NetworkReactor::shared().start(t);
  const int code = co_await t->ended();
  if (t->too_large || code == CURLE_FILESIZE_EXCEEDED)
    co_return fail("the download is larger than " + std::to_string(options.max_bytes) + " bytes");
  // The error buffer stays empty when libcurl has no details to give; the general text for the
  // code is used then.
  if (code != CURLE_OK)
    co_return fail(std::string(t->error[0] ? t->error : curl_easy_strerror(static_cast<CURLcode>(code))));
  HttpGetAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.error_body = std::move(t->error_body);
  co_return answer;
}

}  // namespace brinewell::host::plugins
