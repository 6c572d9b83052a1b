#pragma once
// An owned file descriptor, and the write that goes on until every byte is written.
#include <cstddef>

namespace brinewell {

// Closes its descriptor when it ends.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What write_all gives when the system took no byte and named no error.
inline constexpr int write_stalled = -1;

// Writes all `size` bytes, going on after short writes and signals: 0 when they are written,
// else the errno value of the failed write (or write_stalled).
int write_all(int fd, const void* data, std::size_t size);

}  // namespace brinewell
