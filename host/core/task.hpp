#pragma once
// Coroutines on the async runtime. A command that waits on the network is a coroutine: while it
// waits it is suspended and its worker serves other tasks; whatever it waited on resumes it on a
// worker again (see host/net/network_reactor.hpp).
//
// Task<T> is lazy: it runs when awaited, on the awaiting thread, and hands its value back to the
// awaiter when it ends, so awaiting one that does not wait on anything never gives up the worker.
// Detached is the outermost coroutine of a command: it starts at once and frees itself at its end.
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace brinewell::host {

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type {
    std::optional<T> value;
    std::coroutine_handle<> continuation;

    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        auto next = h.promise().continuation;
        return next ? next : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
    // Errors are values here; an exception that escapes a command is a bug.
    void unhandled_exception() noexcept { std::terminate(); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() { return std::move(*handle_.promise().value); }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

namespace detail {
template <class T>
struct Waited {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
};
template <class T>
Detached run_and_store(Task<T> task, Waited<T>& out) {
  T value = co_await std::move(task);
  std::lock_guard lock(out.mutex);
  out.value.emplace(std::move(value));
  out.changed.notify_all();
}
}  // namespace detail

// Runs a task to its end and blocks the calling thread meanwhile. For tests, tools and
// benchmarks only: never call it on a worker of the runtime.
template <class T>
T wait_for(Task<T> task) {
  detail::Waited<T> waited;
  detail::run_and_store(std::move(task), waited);
  std::unique_lock lock(waited.mutex);
  waited.changed.wait(lock, [&] { return waited.value.has_value(); });
  return std::move(*waited.value);
}

}  // namespace brinewell::host
