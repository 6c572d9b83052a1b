/*
 * Wraps the POSIX calls on one owned descriptor, handing back errno values instead of throwing.
 */
#include "base/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace brinewell {

InputFile::InputFile(const char* path) {
  do {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  // Saved at once, since later calls may overwrite errno.
  if (fd_ < 0) open_error_ = errno;
}

// The source is left at -1, so just one of the two objects closes the descriptor.
InputFile::InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), open_error_(other.open_error_) {}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

InputFile::Read InputFile::read(void* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, into, size);
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    if (errno != EINTR) return {0, errno};
  }
}

InputFile::Size InputFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return {0, errno};
  return {static_cast<std::uint64_t>(st.st_size), 0};
}

// Asking for the current position moves nothing, and it fails on a pipe.
bool InputFile::seekable() const { return ::lseek(fd_, 0, SEEK_CUR) >= 0; }

int InputFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return errno;
  return 0;
}

}  // namespace brinewell
