/*
 * Runs tasks on a thread pool that the first spawn creates; a Runtime never given a task starts no
 * threads.
 */
#include "host/core/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace brinewell::host {

// hardware_concurrency may return 0, hence the floor of one worker.
Runtime::Runtime(std::size_t workers)
    : workers_(workers ? workers : std::max(1u, std::thread::hardware_concurrency())) {}

Runtime::~Runtime() {
  if (pool_) pool_->join();
}

asio::thread_pool& Runtime::pool() {
  std::call_once(started_, [this] { pool_ = std::make_unique<asio::thread_pool>(workers_); });
  return *pool_;
}

void Runtime::spawn(std::function<void()> task) { asio::post(pool(), std::move(task)); }

void Runtime::join() {
  if (pool_) pool_->join();
}

}  // namespace brinewell::host
