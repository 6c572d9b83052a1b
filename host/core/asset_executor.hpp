#pragma once
// Threads of their own for answering page asset requests, apart from the command pool: no
// command, transfer or file call can hold back a page's scripts, workers or WebAssembly.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace asio {
class thread_pool;
}

namespace brinewell::host {

class AssetExecutor {
 public:
  explicit AssetExecutor(std::size_t threads = 2);
  ~AssetExecutor();
  AssetExecutor(const AssetExecutor&) = delete;
  AssetExecutor& operator=(const AssetExecutor&) = delete;

  void post(std::function<void()> job);
  void join();

 private:
  asio::thread_pool& pool();
  std::size_t threads_;
  std::once_flag started_;
  std::unique_ptr<asio::thread_pool> pool_;
};

}  // namespace brinewell::host
