/*
 * Runs posted jobs on a thread pool made once, at the first post; the destructor waits for them.
 */
#include "host/core/asset_executor.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace brinewell::host {

// Zero becomes one: a pool without threads would run no job.
AssetExecutor::AssetExecutor(std::size_t threads) : threads_(threads ? threads : 1) {}

AssetExecutor::~AssetExecutor() { join(); }

asio::thread_pool& AssetExecutor::pool() {
  std::call_once(started_, [this] { pool_ = std::make_unique<asio::thread_pool>(threads_); });
  return *pool_;
}

void AssetExecutor::post(std::function<void()> job) { asio::post(pool(), std::move(job)); }

void AssetExecutor::join() {
  if (pool_) pool_->join();
}

}  // namespace brinewell::host
