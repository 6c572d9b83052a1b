/*
 * Closes owned descriptors and repeats write() until the whole buffer is out.
 */
#include "base/file_descriptor.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace brinewell {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source gives up its number, so its destructor cannot close what this object now owns.
    fd_ = o.release();
  }
  return *this;
}

int write_all(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return write_stalled;
    // A short write moves on by just the bytes taken.
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace brinewell
