#pragma once
// A reactor transfer that one task awaits to its end: the task starts it, suspends on `ended()`,
// and is resumed on the runtime once the transfer has finished, with its CURLcode. What the
// easy handle's callbacks gathered on the reactor thread is the task's to read from then on.
#include <coroutine>
#include <mutex>

#include "host/core/runtime.hpp"
#include "host/net/network_reactor.hpp"

namespace brinewell::host {

class AwaitedTransfer : public ReactorTransfer {
 public:
  explicit AwaitedTransfer(Runtime& runtime) : runtime_(runtime) {}

  void finished(int curl_code) final {
    std::coroutine_handle<> waiter;
    {
      std::lock_guard lock(mutex_);
      code_ = curl_code;
      done_ = true;
      waiter = std::exchange(waiter_, {});
    }
    if (waiter) runtime_.spawn([waiter] { waiter.resume(); });
  }

  struct Ended {
    AwaitedTransfer& transfer;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) {
      std::lock_guard lock(transfer.mutex_);
      if (transfer.done_) return false;
      transfer.waiter_ = h;
      return true;
    }
    int await_resume() {
      std::lock_guard lock(transfer.mutex_);
      return transfer.code_;
    }
  };
  // Suspends the awaiting task until the transfer has ended; gives its CURLcode.
  Ended ended() { return Ended{*this}; }

 private:
  Runtime& runtime_;
  std::mutex mutex_;
  bool done_ = false;
  int code_ = 0;
  std::coroutine_handle<> waiter_;
};

}  // namespace brinewell::host
