#include "src/splashscreen/resource_folder_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>

namespace brinewell {
namespace {

std::mutex busy_mutex;
std::condition_variable busy_changed;
std::set<std::string> busy_folders;

std::string folder_key(const std::filesystem::path& folder) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(folder, ec);
  return (ec ? std::filesystem::absolute(folder, ec) : canonical).lexically_normal().string();
}

}  // namespace

ResourceFolderLock::ResourceFolderLock(const std::filesystem::path& folder) : key_(folder_key(folder)) {
  std::unique_lock lock(busy_mutex);
  busy_changed.wait(lock, [&] { return !busy_folders.contains(key_); });
  busy_folders.insert(key_);
}

ResourceFolderLock::~ResourceFolderLock() {
  {
    std::lock_guard lock(busy_mutex);
    busy_folders.erase(key_);
  }
  busy_changed.notify_all();
}

}  // namespace brinewell
