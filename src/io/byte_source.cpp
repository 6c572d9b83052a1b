#include "src/io/byte_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brinewell::io {

std::string os_error_text(int errno_value) { return std::strerror(errno_value); }

Result<FileSource> FileSource::open(const std::string& path, std::string error_prefix) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(error_prefix + os_error_text(errno));
  return FileSource(fd, std::move(error_prefix));
}

FileSource::FileSource(FileSource&& other) noexcept
    : fd_(other.fd_), error_prefix_(std::move(other.error_prefix_)) {
  other.fd_ = -1;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileSource::read(char* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(error_prefix_ + os_error_text(errno));
  }
}

}  // namespace brinewell::io
