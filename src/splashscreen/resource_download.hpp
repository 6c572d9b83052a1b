#pragma once
// The operation that brings one reference file into place, as a coroutine that is created
// suspended and started by its owner. It completes with success or with one message text.
#include <coroutine>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "host/result.hpp"

namespace brinewell {

class ResourceDownload {
 public:
  struct promise_type {
    std::optional<Status<std::string>> result;

    ResourceDownload get_return_object() {
      return ResourceDownload(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(Status<std::string> status) { result.emplace(std::move(status)); }
    void unhandled_exception() {
      try {
        throw;
      } catch (const std::exception& e) {
        result.emplace(fail(std::string(e.what())));
      } catch (...) {
        result.emplace(fail(std::string("unexpected failure")));
      }
    }
  };

  ResourceDownload(ResourceDownload&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  ResourceDownload& operator=(ResourceDownload&&) = delete;
  ~ResourceDownload() {
    if (handle_) handle_.destroy();
  }

  // Runs the operation up to its first wait on the network, or to its end.
  void start() {
    if (handle_ && !started_) {
      started_ = true;
      handle_.resume();
    }
  }
  bool started() const { return started_; }
  bool done() const { return handle_ && handle_.done(); }
  // The outcome, once done.
  Status<std::string> result() const {
    if (!done() || !handle_.promise().result) return fail(std::string("the download did not finish"));
    return *handle_.promise().result;
  }

 private:
  explicit ResourceDownload(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
  bool started_ = false;
};

}  // namespace brinewell
