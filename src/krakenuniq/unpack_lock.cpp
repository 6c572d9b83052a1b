#include "src/krakenuniq/unpack_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.hpp"
#include "src/io/byte_source.hpp"

namespace brinewell::krakenuniq {

Result<UnpackLock> UnpackLock::acquire(const std::filesystem::path& folder) {
  const std::filesystem::path lock_path = folder / unpack_lock_file_name;
  auto failed = [&](int error) {
    return fail("Failed to lock " + utf8::lossy_each_byte(lock_path.native()) + ": " + io::os_error_text(error));
  };
  int fd;
  do {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(errno);
  UnpackLock lock(fd);
  // Each open gives its own open file description, so two runs of one process exclude each
  // other as two processes do.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return failed(errno);
  }
  return lock;
}

UnpackLock::~UnpackLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace brinewell::krakenuniq
