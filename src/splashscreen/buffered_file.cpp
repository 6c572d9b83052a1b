/*
 * Reads and writes files through fixed buffers and turns system error numbers into texts. The
 * reader refills its buffer once it is used up, and the writer empties its own before it would
 * overflow; large requests bypass both. A writer should end with finish(), since its destructor
 * drops errors.
 */
#include "src/splashscreen/buffered_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/file_descriptor.hpp"

namespace brinewell {

std::string os_error(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// Any failure of stat counts as absent, so a dangling link or a directory that may not be searched
// also gives false.
bool path_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<BufferedFileReader> BufferedFileReader::open(const std::filesystem::path& path, std::size_t capacity) {
  InputFile file(path.c_str());
  if (!file.is_open()) return fail(os_error(file.open_error()));
  return BufferedFileReader(std::move(file), capacity);
}

Result<std::uint64_t> BufferedFileReader::size() const {
  const InputFile::Size size = file_.size();
  if (size.error) return fail(os_error(size.error));
  return size.bytes;
}

// A short count is not the end of the file: with 3 bytes left in the buffer and n = 10 this
// returns 3, and the next call goes to the file.
Result<std::size_t> BufferedFileReader::read(char* dst, std::size_t n) {
  if (pos_ == end_ && n >= buffer_.size()) {
    const InputFile::Read got = file_.read(dst, n);
    if (got.error) return fail(os_error(got.error));
    return got.size;
  }
  if (pos_ == end_) {
    const InputFile::Read got = file_.read(buffer_.data(), buffer_.size());
    if (got.error) return fail(os_error(got.error));
    pos_ = 0;
    end_ = got.size;
  }
  std::size_t take = std::min(n, end_ - pos_);
  std::memcpy(dst, buffer_.data() + pos_, take);
  pos_ += take;
  return take;
}

Result<BufferedFileWriter> BufferedFileWriter::create(const std::filesystem::path& path, std::size_t capacity) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  return BufferedFileWriter(fd, capacity);
}

// The moved-from writer is left with -1, so its destructor neither flushes nor closes the
// descriptor.
BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), used_(other.used_) {}

BufferedFileWriter::~BufferedFileWriter() {
  // An abandoned writer keeps what reached the file; its buffer is written out on a best-effort
  // basis, as the next call checks the partial file anyway.
  if (fd_ >= 0) {
    (void)flush();
    ::close(fd_);
  }
}

Status<> BufferedFileWriter::write_all(const char* data, std::size_t n) {
  // The qualified name selects the free function; unqualified, this member would call itself. Its
  // write_stalled result is not a system error number, so it is tested before os_error.
  const int err = brinewell::write_all(fd_, data, n);
  if (err == write_stalled) return fail(std::string("failed to write whole buffer"));
  if (err) return fail(os_error(err));
  return Ok{};
}

Status<> BufferedFileWriter::flush() {
  if (used_ == 0) return Ok{};
  auto written = write_all(buffer_.data(), used_);
  // Cleared even after a failed write, so the destructor does not send the same bytes again.
  used_ = 0;
  return written;
}

Status<> BufferedFileWriter::write(const char* data, std::size_t n) {
  // With 8192 bytes of room and 8000 used, 192 more just fit and stay buffered, while 300 force a
  // flush first.
  if (used_ + n > buffer_.size()) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // The buffer is empty whenever this holds, so writing straight to the file keeps the bytes in
  // order.
  if (n >= buffer_.size()) return write_all(data, n);
  std::memcpy(buffer_.data() + used_, data, n);
  used_ += n;
  return Ok{};
}

Status<> BufferedFileWriter::finish() {
  auto flushed = flush();
  // Giving up the descriptor first keeps the destructor from closing it again. It is closed even
  // if the flush failed, and the flush error is the one reported. No write may follow.
  int fd = std::exchange(fd_, -1);
  int closed = ::close(fd);
  if (!flushed) return flushed;
  if (closed != 0) return fail(os_error(errno));
  return Ok{};
}

}  // namespace brinewell
