#pragma once
// Keeps the unpacking of one resources folder to one sequence run at a time, across threads and
// processes: an flock on a lock file inside the folder. A second run waits (holding its worker,
// as the whole processing body does) until the first has released it.
#include <filesystem>
#include <string>

#include "host/result.hpp"

namespace brinewell::krakenuniq {

inline constexpr const char* unpack_lock_file_name = ".unpacking.lock";

class UnpackLock {
 public:
  // Creates the lock file when needed (never through a symbolic link) and waits for the lock.
  // The error is "Failed to lock <lock file>: " and the operating system's text.
  static Result<UnpackLock> acquire(const std::filesystem::path& folder);
  UnpackLock(UnpackLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UnpackLock& operator=(UnpackLock&&) = delete;
  ~UnpackLock();

 private:
  explicit UnpackLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace brinewell::krakenuniq
