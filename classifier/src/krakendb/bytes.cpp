// Whole-file byte blocks, held in memory the process owns. A mapping of the file would end the
// process with a signal when another writer cuts the file short while it is used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/available_memory.hpp"
#include "base/file_descriptor.hpp"
#include "base/huge_pages.hpp"
#include "brinewell/classifier/krakendb.hpp"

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

Bytes::~Bytes() = default;

namespace {

// Reads up to `size` bytes; the count read (less at the end of the file) or the errno value.
struct ReadAll {
  std::size_t got = 0;
  int error = 0;
};
ReadAll read_all(int fd, std::uint8_t* into, std::size_t size) {
  ReadAll r;
  while (r.got < size) {
    const ssize_t n = ::read(fd, into + r.got, size - r.got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {r.got, errno};
    if (n == 0) break;
    r.got += static_cast<std::size_t>(n);
  }
  return r;
}

}  // namespace

Result<std::shared_ptr<const Bytes>> Bytes::from_file(const std::string& path) {
  const Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return os_error(errno, path);
  struct stat st {};
  if (fstat(f.get(), &st) != 0) return os_error(errno, path);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR, path);
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    // Without an address-space limit an allocation beyond the machine's memory succeeds and the
    // kernel ends the process later, while it reads: the file is refused first.
    if (auto room = available_memory(); room && size > *room)
      return make_error(ErrorKind::Io, path + ": loading it takes " + std::to_string(size) +
                                           " bytes of memory, more than the " + std::to_string(*room) +
                                           " bytes the machine has available");
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (!buffer) return os_error(ENOMEM, path);
    advise_huge_pages(buffer.get(), size);
    const ReadAll r = read_all(f.get(), buffer.get(), size);
    if (r.error != 0) return os_error(r.error, path);
    if (r.got < size)
      return make_error(ErrorKind::Io, path + ": the file was cut short while it was read (" + std::to_string(r.got) +
                                           " of " + std::to_string(size) + " bytes)");
    std::shared_ptr<Bytes> b(new Bytes());
    b->read_ = std::move(buffer);
    b->data_ = b->read_.get();
    b->size_ = size;
    return std::shared_ptr<const Bytes>(std::move(b));
  }
  // Not a regular file with a size (empty, a pipe, a special file): read it to its end.
  std::vector<std::uint8_t> buf;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ReadAll r = read_all(f.get(), chunk, sizeof chunk);
    if (r.error != 0) return os_error(r.error, path);
    buf.insert(buf.end(), chunk, chunk + r.got);
    if (r.got < sizeof chunk) break;
  }
  return from_vector(std::move(buf));
}

}  // namespace brinewell::classifier
