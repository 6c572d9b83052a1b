#pragma once
// The one HTTP client of a download_resources call. Its transfers run on the process's network
// reactor; each is awaited by the coroutine of one file, which gives way only while it waits for
// the response or for the next part of the body. run() advances those coroutines in turn inside
// the call's task and suspends the task while all of them wait on the network, so no worker is
// held by a download that waits.
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/task.hpp"
#include "host/result.hpp"

namespace brinewell {

namespace host {
class Runtime;
}

struct HttpClientSettings {
  // A connection on which fewer than `low_speed_limit` bytes per second arrive for
  // `low_speed_time` seconds fails, so a silent server cannot hold a download for ever.
  long low_speed_limit = 1;
  long low_speed_time = 60;
  // Extra trust anchors in PEM (used by tests); empty: the system's.
  std::string ca_file;
};

struct HttpResponse {
  long status = 0;
  std::uint64_t content_length = 0;  // 0 when the response declares none
};

class HttpClient;

namespace detail {
struct TransferState;
struct ClientShared;
}  // namespace detail

// One GET. Destroying it stops the transfer if it is still running.
class HttpTransfer {
 public:
  HttpTransfer(std::shared_ptr<HttpClient> client, std::shared_ptr<detail::TransferState> state)
      : client_(std::move(client)), state_(std::move(state)) {}
  HttpTransfer(HttpTransfer&& other) noexcept = default;
  HttpTransfer& operator=(HttpTransfer&&) = delete;
  ~HttpTransfer();

  struct ResponseAwaiter {
    detail::TransferState& s;
    bool await_ready() const;
    bool await_suspend(std::coroutine_handle<> h);
    // The status and declared length, or the client's error when no response arrived.
    Result<HttpResponse> await_resume();
  };
  struct ChunkAwaiter {
    detail::TransferState& s;
    bool await_ready() const;
    bool await_suspend(std::coroutine_handle<> h);
    // The next part of the body (valid until the next await), nothing at its end, or the
    // client's error when receiving failed.
    Result<std::optional<std::string_view>> await_resume();
  };

  ResponseAwaiter response() { return {*state_}; }
  ChunkAwaiter next_chunk() { return {*state_}; }

 private:
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<detail::TransferState> state_;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Waiting operations are resumed on `runtime`.
  static Result<std::shared_ptr<HttpClient>> create(host::Runtime& runtime, HttpClientSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a GET with the given request header lines; its coroutine advances inside run().
  HttpTransfer get(const std::string& url, const std::vector<std::string>& header_lines);

  // Advances the waiting operations until `finished()` holds or none waits any more.
  host::Task<Ok> run(std::function<bool()> finished);

 private:
  friend class HttpTransfer;
  HttpClient(host::Runtime& runtime, HttpClientSettings settings);
  void release(const std::shared_ptr<detail::TransferState>& state);
  // Resumes the operations whose wait is over, in the order their transfers started; false when
  // none was resumed.
  bool resume_ready();
  bool any_waiting() const;

  struct NewsAwaiter;

  HttpClientSettings settings_;
  std::shared_ptr<detail::ClientShared> shared_;
  std::vector<std::shared_ptr<detail::TransferState>> transfers_;
};

}  // namespace brinewell
