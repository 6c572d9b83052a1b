/*
 * Runs HTTP GETs side by side on the thread that calls run(), by joining curl's multi interface to
 * coroutines. get() registers a transfer and run() lets curl move the data. on_body resumes the
 * waiting operation inside curl's callback for each body part, and collect_finished resumes it
 * when the transfer ends. Both sides meet in TransferState, shared by the HttpTransfer and the
 * client's map. Resumed operations may drop transfers at any of these points, so removal is put
 * off while curl_multi_perform is on the stack.
 */
#include "src/splashscreen/http_client.hpp"

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace brinewell {
namespace {

// curl may write up to CURL_ERROR_SIZE bytes into this buffer, whose size the header spells out
// without including curl.
static_assert(sizeof(detail::TransferState::error_buffer) >= CURL_ERROR_SIZE);

CURL* easy_of(const detail::TransferState& s) { return static_cast<CURL*>(s.easy); }

// Records status and length once. A code of 0 means no response yet, so nothing is stored and a
// later call tries again. curl reports an undeclared length as -1, which becomes 0.
void learn_response(detail::TransferState& s) {
  if (s.response_known) return;
  long code = 0;
  curl_easy_getinfo(easy_of(s), CURLINFO_RESPONSE_CODE, &code);
  if (code <= 0) return;
  curl_off_t length = -1;
  curl_easy_getinfo(easy_of(s), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  s.response = {code, length > 0 ? static_cast<std::uint64_t>(length) : 0};
  s.response_known = true;
}

void resume_waiter(detail::TransferState& s) {
  // The handle is cleared before resuming, because the resumed operation may store a new one at
  // its next await.
  if (auto waiter = std::exchange(s.waiter, {})) waiter.resume();
}

// Hands each part of the body to the waiting operation, which writes it out before curl goes on.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<detail::TransferState*>(user);
  size_t length = size * count;
  // Nobody listens any more: the operation has ended, so the transfer stops.
  if (s.abandoned || !s.waiter || length == 0) return length == 0 ? 0 : CURL_WRITEFUNC_ERROR;
  learn_response(s);
  s.chunk = data;
  s.chunk_size = length;
  s.has_chunk = true;
  resume_waiter(s);
  // A part still marked here was not taken before the operation suspended or ended. curl's buffer
  // is valid only during this callback, so the transfer is stopped rather than the part lost.
  if (s.abandoned || s.has_chunk) {
    s.has_chunk = false;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

void fail_state(detail::TransferState& s, std::string error) {
  s.done = true;
  s.succeeded = false;
  s.error = std::move(error);
}

}  // namespace

Result<HttpResponse> HttpTransfer::ResponseAwaiter::await_resume() {
  // A known response wins over a later failure, which then shows up when the body is awaited.
  if (s.response_known) return s.response;
  return fail(s.error.empty() ? std::string("no response") : s.error);
}

Result<std::optional<std::string_view>> HttpTransfer::ChunkAwaiter::await_resume() {
  if (s.has_chunk) {
    // Clearing the flag tells on_body that the part was taken.
    s.has_chunk = false;
    return std::optional<std::string_view>(std::string_view(s.chunk, s.chunk_size));
  }
  if (s.succeeded) return std::optional<std::string_view>();
  return fail(s.error);
}

HttpTransfer::~HttpTransfer() {
  // A moved-from transfer holds null pointers and releases nothing.
  if (client_ && state_) client_->release(state_);
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
  static std::once_flag global;
  // The result of the one global set-up is kept, so later calls report the same failure.
  static CURLcode global_rc = CURLE_OK;
  std::call_once(global, [] { global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_rc != CURLE_OK) return fail(std::string(curl_easy_strerror(global_rc)));
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(settings)));
  if (!client->multi_) return fail(std::string("the HTTP client could not be created"));
  return client;
}

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)), multi_(curl_multi_init()) {}

HttpClient::~HttpClient() {
  // Works on a copy, since remove() erases from transfers_. The easy handles must go before the
  // multi handle is cleaned up.
  auto left = transfers_;
  for (auto& [easy, state] : left) remove(state);
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

HttpTransfer HttpClient::get(const std::string& url, const std::vector<std::string>& header_lines) {
  auto state = std::make_shared<detail::TransferState>();
  HttpTransfer transfer(shared_from_this(), state);
  CURL* easy = curl_easy_init();
  if (!easy) {
    // The state is already done, so awaiting this transfer yields the error without suspending.
    fail_state(*state, "the HTTP request could not be created");
    return transfer;
  }
  state->easy = easy;
  curl_slist* headers = nullptr;
  for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  // curl does not copy the header list, so the state keeps it until the easy handle is cleaned up.
  state->headers = headers;

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Body parts of up to 100 KiB, as the curl tool takes them: fewer, larger writes to the disk.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 100L * 1024);
  // Only web addresses are fetched, also after a redirect: never files, mail or other schemes.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings_.low_speed_limit);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings_.low_speed_time);
  if (!settings_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file.c_str());

  CURLMcode added = curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
  if (added != CURLM_OK) {
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    state->easy = nullptr;
    state->headers = nullptr;
    fail_state(*state, curl_multi_strerror(added));
    return transfer;
  }
  transfers_.emplace(easy, state);
  return transfer;
}

void HttpClient::release(const std::shared_ptr<detail::TransferState>& state) {
  // With the waiter cleared, a coroutine that may be about to vanish is not resumed.
  state->abandoned = true;
  state->waiter = {};
  if (!state->easy) return;
  // Inside curl's callbacks a handle may not leave the multi handle; that waits until after.
  if (in_perform_) released_.push_back(state);
  else remove(state);
}

// Safe to repeat, as a null easy handle ends it. The argument must not refer to the map's own
// element, because the erase would destroy it before the last lines use it.
void HttpClient::remove(const std::shared_ptr<detail::TransferState>& state) {
  if (!state->easy) return;
  CURL* easy = easy_of(*state);
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(static_cast<curl_slist*>(state->headers));
  transfers_.erase(state->easy);
  state->easy = nullptr;
  state->headers = nullptr;
  if (!state->done) fail_state(*state, "the transfer was stopped");
}

void HttpClient::remove_released() {
  auto released = std::move(released_);
  released_.clear();
  for (auto& state : released) remove(state);
}

void HttpClient::collect_finished() {
  // The messages are copied out first: a resumed operation may remove handles, which invalidates
  // curl's message pointers.
  std::vector<std::pair<CURL*, CURLcode>> finished;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(static_cast<CURLM*>(multi_), &queued))
    if (msg->msg == CURLMSG_DONE) finished.emplace_back(msg->easy_handle, msg->data.result);
  for (auto [easy, code] : finished) {
    auto it = transfers_.find(easy);
    // An operation resumed earlier in this loop may have dropped this transfer.
    if (it == transfers_.end()) continue;
    auto state = it->second;  // stays alive while its operation runs on
    if (state->done) continue;
    learn_response(*state);
    state->done = true;
    state->succeeded = code == CURLE_OK;
    if (!state->succeeded)
      state->error = state->error_buffer[0] ? std::string(state->error_buffer) : std::string(curl_easy_strerror(code));
    resume_waiter(*state);
  }
}

std::size_t HttpClient::running() const {
  std::size_t n = 0;
  for (const auto& [easy, state] : transfers_)
    if (!state->done && !state->abandoned) ++n;
  return n;
}

void HttpClient::run(const std::function<bool()>& finished) {
  auto* multi = static_cast<CURLM*>(multi_);
  while (!finished() && running() > 0) {
    int still_running = 0;
    // While this is set, release() only queues handles; they are removed right after curl returns.
    in_perform_ = true;
    CURLMcode rc = curl_multi_perform(multi, &still_running);
    in_perform_ = false;
    remove_released();
    collect_finished();
    remove_released();
    if (rc != CURLM_OK) {
      // The multi handle itself broke: every transfer still running fails with its text.
      for (auto& [easy, state] : std::map(transfers_))
        if (!state->done) {
          fail_state(*state, curl_multi_strerror(rc));
          resume_waiter(*state);
        }
      break;
    }
    // Checked again before sleeping, otherwise the end of the last transfer could be followed by
    // an idle wait of up to a second.
    if (finished() || running() == 0) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace brinewell
