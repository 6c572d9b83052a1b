#include "src/splashscreen/resource_folder_lock.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "host/core/runtime.hpp"

namespace brinewell {
namespace {

struct Waiter {
  std::coroutine_handle<> handle;
  host::Runtime* runtime;
};

// A folder is busy while it has an entry; the entry holds the calls waiting for it, in order.
std::mutex busy_mutex;
std::map<std::string, std::deque<Waiter>> busy_folders;

std::string folder_key(const std::filesystem::path& folder) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(folder, ec);
  return (ec ? std::filesystem::absolute(folder, ec) : canonical).lexically_normal().string();
}

}  // namespace

ResourceFolderLock::Acquire ResourceFolderLock::acquire(const std::filesystem::path& folder, host::Runtime& runtime) {
  return Acquire{folder_key(folder), runtime};
}

bool ResourceFolderLock::Acquire::await_ready() {
  std::lock_guard lock(busy_mutex);
  return busy_folders.try_emplace(key).second;
}

bool ResourceFolderLock::Acquire::await_suspend(std::coroutine_handle<> h) {
  std::lock_guard lock(busy_mutex);
  auto [it, free] = busy_folders.try_emplace(key);
  if (free) return false;
  it->second.push_back({h, &runtime});
  return true;
}

ResourceFolderLock::~ResourceFolderLock() {
  if (!held_) return;
  Waiter next{};
  {
    std::lock_guard lock(busy_mutex);
    auto it = busy_folders.find(key_);
    if (it == busy_folders.end()) return;
    if (it->second.empty()) {
      busy_folders.erase(it);
      return;
    }
    // The folder passes straight to the next call, which runs on a worker of its own.
    next = it->second.front();
    it->second.pop_front();
  }
  next.runtime->spawn([h = next.handle] { h.resume(); });
}

}  // namespace brinewell
