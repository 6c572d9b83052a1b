#pragma once
// The async runtime: a fixed pool of workers, one per logical processor unless told otherwise,
// created on first use. Tasks are never cancelled; the pool drains them when it is destroyed.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace asio {
class thread_pool;
}

namespace brinewell::host {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0);  // 0: one per logical processor
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  std::size_t workers() const { return workers_; }
  // Waits until every task spawned so far has ended; the pool cannot be used afterwards.
  void join();

 private:
  asio::thread_pool& pool();
  std::size_t workers_;
  std::once_flag started_;
  std::unique_ptr<asio::thread_pool> pool_;
};

}  // namespace brinewell::host
