#pragma once
// Keeps two download_resources calls off the same resources folder: a second call waits until
// the first has finished and then runs. The wait is a suspension, not a blocked worker:
//
//   ResourceFolderLock lock = co_await ResourceFolderLock::acquire(folder, runtime);
//
// and whoever releases the folder resumes the next waiting call on the runtime.
#include <coroutine>
#include <filesystem>
#include <string>

namespace brinewell {

namespace host {
class Runtime;
}

class ResourceFolderLock {
 public:
  struct Acquire {
    std::string key;
    host::Runtime& runtime;
    bool await_ready();
    bool await_suspend(std::coroutine_handle<> h);
    ResourceFolderLock await_resume() { return ResourceFolderLock(std::move(key)); }
  };
  static Acquire acquire(const std::filesystem::path& folder, host::Runtime& runtime);

  ResourceFolderLock(ResourceFolderLock&& other) noexcept : key_(std::move(other.key_)), held_(other.held_) {
    other.held_ = false;
  }
  ResourceFolderLock& operator=(ResourceFolderLock&&) = delete;
  ~ResourceFolderLock();

 private:
  explicit ResourceFolderLock(std::string key) : key_(std::move(key)) {}
  std::string key_;
  bool held_ = true;
};

}  // namespace brinewell
