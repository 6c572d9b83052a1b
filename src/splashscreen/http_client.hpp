#pragma once
// The one HTTP client of a download_resources call: libcurl's multi interface driven by the task
// that runs the call. Each transfer is awaited by a coroutine, which gives way only while it waits
// for the response or for the next part of the body; run() advances every transfer in turn and
// sleeps in curl_multi_poll while all of them wait on the network.
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.hpp"

namespace brinewell {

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

struct TransferState {
  void* easy = nullptr;     // CURL*
  void* headers = nullptr;  // curl_slist*
  std::coroutine_handle<> waiter;
  bool response_known = false;
  HttpResponse response;
  const char* chunk = nullptr;
  std::size_t chunk_size = 0;
  bool has_chunk = false;
  bool done = false;
  bool succeeded = false;
  bool abandoned = false;
  std::string error;
  char error_buffer[256] = {};  // CURL_ERROR_SIZE
};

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
    bool await_ready() const noexcept { return s.response_known || s.done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { s.waiter = h; }
    // The status and declared length, or the client's error when no response arrived.
    Result<HttpResponse> await_resume();
  };
  struct ChunkAwaiter {
    detail::TransferState& s;
    bool await_ready() const noexcept { return s.has_chunk || s.done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { s.waiter = h; }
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
  static Result<std::shared_ptr<HttpClient>> create(HttpClientSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a GET with the given request header lines; it advances while run() drives the client.
  HttpTransfer get(const std::string& url, const std::vector<std::string>& header_lines);

  // Drives every transfer until `finished()` holds or no transfer is left running.
  void run(const std::function<bool()>& finished);

 private:
  friend class HttpTransfer;
  explicit HttpClient(HttpClientSettings settings);
  void release(const std::shared_ptr<detail::TransferState>& state);
  void remove(const std::shared_ptr<detail::TransferState>& state);
  void remove_released();
  void collect_finished();
  std::size_t running() const;

  HttpClientSettings settings_;
  void* multi_ = nullptr;  // CURLM*
  std::map<void*, std::shared_ptr<detail::TransferState>> transfers_;
  std::vector<std::shared_ptr<detail::TransferState>> released_;
  bool in_perform_ = false;
};

}  // namespace brinewell
