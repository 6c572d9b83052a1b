/*
 * Carries the result of each GET from libcurl's callbacks on the reactor thread to the coroutine
 * that awaits it. The callbacks record progress in a TransferState; on_body() and finished() also
 * wake the task inside run(), which resumes the coroutines whose wait is over, and their awaiters
 * take out the response or the next chunk. One mutex in ClientShared guards this exchange for
 * every transfer of a client. It is released before a coroutine is resumed or the reactor is
 * called, because a resumed coroutine soon takes the same lock itself.
 */
#include "host/net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "host/core/runtime.hpp"
#include "host/net/network_reactor.hpp"
#include "host/net/transfer_rules.hpp"

namespace brinewell {
namespace detail {

// What the reactor's callbacks and the call's task share: one lock for every transfer of the
// client, and the task while it waits for news of any of them.
struct ClientShared {
  explicit ClientShared(host::Runtime& r) : runtime(r) {}
  host::Runtime& runtime;
  std::mutex mutex;
  bool news = false;
  std::coroutine_handle<> driver;

  // With `mutex` held: there is something to take; the waiting task is handed back to be resumed.
  std::coroutine_handle<> notify() {
    news = true;
    // Taking the handle out lets a burst of chunks resume the task only once: the next notify()
    // finds no driver and returns a null handle, and `news` alone records the event.
    return std::exchange(driver, {});
  }
  void resume_later(std::coroutine_handle<> h) {
    // Going through the runtime keeps the task's code off the reactor thread, on which every other
    // transfer depends.
    if (h) runtime.spawn([h] { h.resume(); });
  }
};

// Body parts received but not yet taken stay below this; beyond it the transfer pauses until the
// operation catches up (it may be busy hashing or unpacking another file).
constexpr std::size_t max_buffered = 1u << 20;

struct TransferState final : host::ReactorTransfer {
  explicit TransferState(std::shared_ptr<ClientShared> s) : shared(std::move(s)) {}
  // libcurl does not copy the header list, so it lives as long as the state, which the reactor
  // keeps alive while the transfer runs.
  ~TransferState() override { curl_slist_free_all(headers); }

  void finished(int code) override;

  std::shared_ptr<ClientShared> shared;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  bool https = false;  // the transfer started on https, so no redirect may leave it
  // Reactor thread only.
  long head_status = 0;
  std::string location;  // of the last head

  // Guarded by shared->mutex.
  bool response_known = false;
  HttpResponse response;
  std::deque<std::string> chunks;
  std::size_t buffered = 0;
  bool paused = false;
  bool done = false;
  bool succeeded = false;
  bool abandoned = false;
  std::string error;

  // The operation's side only.
  enum class Wait { None, Response, Chunk } waiting = Wait::None;
  std::coroutine_handle<> waiter;
  // Owns the bytes that the last string_view from next_chunk() points to; taking the next chunk
  // overwrites them.
  std::string current;

  // With the lock held: whether the operation's wait is over.
  bool ready(Wait w) const {
    // The end of a transfer ends either wait, so a failure before any response and the end of the
    // body both reach the coroutine.
    if (done) return true;
    return w == Wait::Response ? response_known : !chunks.empty();
  }
  bool ready_now(Wait w) {
    std::lock_guard lock(shared->mutex);
    return ready(w);
  }
  // Leaves `h` for run() to resume once the wait is over; false when it is over already.
  bool wait_for(Wait w, std::coroutine_handle<> h) {
    std::lock_guard lock(shared->mutex);
    // Asked again because the answer may have changed since ready_now() let go of the lock; the
    // coroutine then goes on without suspending.
    if (ready(w)) return false;
    waiting = w;
    waiter = h;
    return true;
  }
  // With the lock held, on the reactor thread.
  void learn_response() {
    // Called at the first body bytes, or at the end when there were none. By then libcurl has
    // followed the redirects, so the status and length belong to the final response.
    if (response_known) return;
    long code = 0;
    curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &code);
    if (code <= 0) return;
    curl_off_t length = -1;
    curl_easy_getinfo(easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl gives -1 for an undeclared length; it becomes 0, the same as a declared length of 0.
    response = {code, length > 0 ? static_cast<std::uint64_t>(length) : 0};
    response_known = true;
  }
};

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // libcurl passes a header line with its line ending, so CR and LF are cut here as well.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_redirect(long status) { return status >= 300 && status < 400; }

// Notes each head's status and Location, so a redirect that could not be followed can say where
// it pointed.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<TransferState*>(user);
  const std::string_view line = trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A status line opens a new head, so nothing of the previous one may remain. In "HTTP/1.1 302
    // Found" the digits after the first space build 3, 30, 302, and the loop stops at the next
    // space.
    s.location.clear();
    s.head_status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        s.head_status = s.head_status * 10 + (line[i] - '0');
  } else if (line.size() > 9) {
    // 9 is the length of "location:". A Location line without a value is no longer than that once
    // trimmed, so it never gets here and `location` stays empty.
    std::string name(line.substr(0, 9));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "location:") s.location = std::string(trim(line.substr(9)));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<TransferState*>(user);
  const size_t length = size * count;
  std::coroutine_handle<> wake;
  {
    std::lock_guard lock(s.shared->mutex);
    if (s.abandoned) return CURL_WRITEFUNC_ERROR;  // the operation has ended: the transfer stops
    s.learn_response();
    if (length == 0) return 0;
    // The test counts only what is already held, so the total can pass the limit by one part: with
    // 1,048,575 bytes buffered, a part of 16 KiB is still stored. A part refused with a pause is
    // not lost, as libcurl delivers the same bytes again after resuming. No notify() is needed,
    // since the stored chunks already give the operation something to take.
    if (s.buffered >= max_buffered) {
      s.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    s.chunks.emplace_back(data, length);
    s.buffered += length;
    wake = s.shared->notify();
  }
  s.shared->resume_later(wake);
  return length;
}

}  // namespace

void TransferState::finished(int code) {
  std::coroutine_handle<> wake;
  {
    std::lock_guard lock(shared->mutex);
    // release() has been called, so nobody waits for this result any more.
    if (abandoned) return;
    done = true;
    succeeded = code == CURLE_OK;
    if (!succeeded) {
      // The buffer's text is more specific than the general one for the code, but libcurl may
      // leave it empty.
      error =
          error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(static_cast<CURLcode>(code)));
      // A redirect that was not followed to its end is no response of its own.
      if (code == CURLE_TOO_MANY_REDIRECTS)
        error = "too many redirects (more than 10); the last one pointed to \"" + location + "\"";
      else if (!response_known && is_redirect(head_status) && !location.empty())
        error = code != CURLE_UNSUPPORTED_PROTOCOL
                    ? "the redirect to \"" + location + "\" could not be followed: " + error
                : https && host::is_plain_http_address(location)
                    ? "the redirect to \"" + location + "\" was refused: a download over https is not followed to http"
                    : "the redirect to \"" + location + "\" was refused: only http and https addresses are fetched";
      else
        learn_response();
    } else {
      // Covers a success without a body, such as a 204, for which on_body() had nothing to
      // deliver.
      learn_response();
    }
    wake = shared->notify();
  }
  shared->resume_later(wake);
}

}  // namespace detail

using detail::TransferState;

bool HttpTransfer::ResponseAwaiter::await_ready() const { return s.ready_now(TransferState::Wait::Response); }

bool HttpTransfer::ResponseAwaiter::await_suspend(std::coroutine_handle<> h) {
  return s.wait_for(TransferState::Wait::Response, h);
}

Result<HttpResponse> HttpTransfer::ResponseAwaiter::await_resume() {
  std::lock_guard lock(s.shared->mutex);
  // A known response wins even if the transfer has failed since; the failure then comes out of
  // next_chunk().
  if (s.response_known) return s.response;
  return fail(s.error.empty() ? std::string("no response") : s.error);
}

bool HttpTransfer::ChunkAwaiter::await_ready() const { return s.ready_now(TransferState::Wait::Chunk); }

bool HttpTransfer::ChunkAwaiter::await_suspend(std::coroutine_handle<> h) {
  return s.wait_for(TransferState::Wait::Chunk, h);
}

Result<std::optional<std::string_view>> HttpTransfer::ChunkAwaiter::await_resume() {
  bool resume_receiving = false;
  {
    std::lock_guard lock(s.shared->mutex);
    // Chunks still queued are handed out before the end or the error is reported. An empty queue
    // here means the transfer is done, because nothing else ends this wait without a chunk.
    if (s.chunks.empty()) {
      if (s.succeeded) return std::optional<std::string_view>();
      return fail(s.error);
    }
    s.current = std::move(s.chunks.front());
    s.chunks.pop_front();
    s.buffered -= s.current.size();
    // Receiving starts again only at half the limit, 524,288 bytes, so that a full buffer does not
    // pause and resume at every chunk. Clearing `paused` makes each pause send a single resume.
    if (s.paused && s.buffered <= detail::max_buffered / 2) {
      s.paused = false;
      resume_receiving = true;
    }
  }
  // Posted to the reactor because a handle may only be unpaused on the thread that drives it.
  if (resume_receiving) host::NetworkReactor::shared().resume_receiving(s.shared_from_this());
  return std::optional<std::string_view>(std::string_view(s.current));
}

HttpTransfer::~HttpTransfer() {
  // A moved-from transfer holds null pointers and releases nothing.
  if (client_ && state_) client_->release(state_);
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(host::Runtime& runtime, HttpClientSettings settings) {
  return std::shared_ptr<HttpClient>(new HttpClient(runtime, std::move(settings)));
}

HttpClient::HttpClient(host::Runtime& runtime, HttpClientSettings settings)
    : settings_(std::move(settings)), shared_(std::make_shared<detail::ClientShared>(runtime)) {}

HttpClient::~HttpClient() {
  // release() erases from transfers_, so the loop walks over a copy.
  for (auto& state : std::vector(transfers_)) release(state);
}

HttpTransfer HttpClient::get(const std::string& url, const std::vector<std::string>& header_lines) {
  auto state = std::make_shared<TransferState>(shared_);
  HttpTransfer transfer(shared_from_this(), state);
  CURL* easy = state->easy();
  // The failure is reported through the usual await: with `done` set and no response known,
  // response() returns this error. The state never enters transfers_ or the reactor.
  if (!easy) {
    std::lock_guard lock(shared_->mutex);
    state->done = true;
    state->error = "the HTTP request could not be created";
    return transfer;
  }
  for (const auto& line : header_lines) state->headers = curl_slist_append(state->headers, line.c_str());

  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, detail::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, detail::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
  host::apply_transfer_rules(easy, {host::Redirects::Follow, settings_.ca_file}, url);
  // Has to be set before start(), since finished() reads it on the reactor thread without further
  // care for its owner.
  state->https = host::is_https_address(url);
  // Body parts of up to 100 KiB: fewer, larger writes to the disk.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 100L * 1024);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings_.low_speed_limit);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings_.low_speed_time);

  transfers_.push_back(state);
  host::NetworkReactor::shared().start(state);
  return transfer;
}

void HttpClient::release(const std::shared_ptr<TransferState>& state) {
  {
    std::lock_guard lock(shared_->mutex);
    // The stop below is only queued, so callbacks may still run for a while: on_body() then aborts
    // the transfer and finished() returns without a report. The reactor's own pointer keeps the
    // state alive until it has let go.
    state->abandoned = true;
    state->waiter = {};
    state->chunks.clear();
  }
  std::erase(transfers_, state);
  host::NetworkReactor::shared().stop(state);
}

bool HttpClient::resume_ready() {
  bool resumed = false;
  // A resumed coroutine may start or drop transfers and so change transfers_, hence the copy. A
  // transfer released meanwhile has lost its waiter and is passed over.
  for (const auto& state : std::vector(transfers_)) {
    std::coroutine_handle<> waiter;
    {
      std::lock_guard lock(shared_->mutex);
      // Cleared before resuming, because the coroutine may wait again at once and store a new
      // handle here.
      if (state->waiter && state->ready(state->waiting)) waiter = std::exchange(state->waiter, {});
    }
    if (waiter) {
      resumed = true;
      waiter.resume();
    }
  }
  return resumed;
}

bool HttpClient::any_waiting() const {
  std::lock_guard lock(shared_->mutex);
  return std::any_of(transfers_.begin(), transfers_.end(), [](const auto& s) { return bool(s->waiter); });
}

// Suspends run()'s task until notify(). `news` is checked and `driver` stored under one lock, so
// an event cannot fall between them: it either leaves `news` set or finds the handle to resume.
struct HttpClient::NewsAwaiter {
  detail::ClientShared& shared;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    std::lock_guard lock(shared.mutex);
    if (shared.news) return false;
    shared.driver = h;
    return true;
  }
  void await_resume() const noexcept {}
};

host::Task<Ok> HttpClient::run(std::function<bool()> finished) {
  while (!finished()) {
    {
      std::lock_guard lock(shared_->mutex);
      // Must come before the transfers are looked at: news arriving during resume_ready() then
      // stays set and keeps the task from suspending. Cleared afterwards, it could be lost and the
      // task would sleep on.
      shared_->news = false;
    }
    resume_ready();
    // With no coroutine waiting on a transfer, no network event could move anything forward, so
    // the task ends instead of suspending.
    if (finished() || !any_waiting()) break;
    co_await NewsAwaiter{*shared_};
  }
  co_return Ok{};
}

}  // namespace brinewell
