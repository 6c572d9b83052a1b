// Whole-file byte blocks: a read-only mapping where the file allows one, an owned buffer otherwise.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "brinewell/classifier/krakendb.hpp"
#include "src/lib/base/file_descriptor.hpp"

namespace brinewell::classifier {

Error os_error(int errno_value) { return make_error(ErrorKind::Io, std::strerror(errno_value)); }

Error os_error(int errno_value, std::string_view path) {
  return make_error(ErrorKind::Io, std::string(path) + ": " + std::strerror(errno_value));
}

std::shared_ptr<const Bytes> Bytes::from_vector(std::vector<std::uint8_t> bytes) {
  std::shared_ptr<Bytes> b(new Bytes());
  b->owned_ = std::move(bytes);
  b->data_ = b->owned_.data();
  b->size_ = b->owned_.size();
  return b;
}

Bytes::~Bytes() {
  if (mapped_) munmap(const_cast<std::uint8_t*>(data_), size_);
}

Result<std::shared_ptr<const Bytes>> Bytes::from_file(const std::string& path) {
  const Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return os_error(errno, path);
  struct stat st {};
  if (fstat(f.get(), &st) != 0) return os_error(errno, path);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR, path);
  std::shared_ptr<Bytes> b(new Bytes());
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, f.get(), 0);
    if (p != MAP_FAILED) {
      b->data_ = static_cast<const std::uint8_t*>(p);
      b->size_ = static_cast<std::size_t>(st.st_size);
      b->mapped_ = true;
      return std::shared_ptr<const Bytes>(std::move(b));
    }
  }
  // Not mappable (empty, a pipe, a special file): read it to its end.
  std::vector<std::uint8_t> buf;
  if (S_ISREG(st.st_mode)) buf.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno, path);
    }
    if (n == 0) break;
    buf.insert(buf.end(), chunk, chunk + n);
  }
  return from_vector(std::move(buf));
}

}  // namespace brinewell::classifier
