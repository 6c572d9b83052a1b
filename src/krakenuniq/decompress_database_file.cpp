#include "src/krakenuniq/decompress_database_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <vector>

#include "base/file_descriptor.hpp"
#include "base/hex.hpp"
#include "base/uuid.hpp"
#include "src/io/byte_source.hpp"
#include "src/io/gzip_source.hpp"
#include "src/krakenuniq/unpacked_database_check.hpp"

namespace brinewell::krakenuniq {
namespace {

// A name beside the target that no other run uses at the same time.
std::string temporary_name(const std::string& target) {
  std::uint8_t random[8] = {};
  if (!try_fill_random(random)) {
    // Without random bytes the process id keeps concurrent runs of other processes apart.
    unsigned pid = static_cast<unsigned>(getpid());
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<std::uint8_t>(pid >> (i % 4 * 8));
  }
  std::string name = target + unpacking_suffix;
  for (std::uint8_t b : random) hex::append_byte(name, b);
  return name;
}

// Writes the whole buffer; the operating system's text on failure.
Status<std::string> write_whole(int fd, const char* data, std::size_t size) {
  if (const int err = write_all(fd, data, size)) return fail(io::os_error_text(err));
  return Ok{};
}

class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  Status<std::string> create() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail(io::os_error_text(errno));
    return Ok{};
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Status<std::string> close() {
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return fail(io::os_error_text(errno));
    return Ok{};
  }
  Status<std::string> rename_to(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(io::os_error_text(errno));
    kept_ = true;
    return Ok{};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

Status<AppError> decompress_database_file(const std::string& target) {
  const std::string compressed = target + ".gz";
  struct stat info {};
  if (::stat(compressed.c_str(), &info) != 0) return Ok{};

  std::cout << "Decompressing " << compressed << " -> " << target << '\n' << std::flush;

  auto file = io::FileSource::open(compressed);
  if (!file) return fail(AppError::other("Failed to open " + compressed + ": " + file.error()));
  io::GzipSource gzip(*file);

  // The copy goes to a temporary file that replaces the target only when it is complete, so a
  // damaged download never leaves a half-written file under the trusted name.
  TemporaryFile unpacked(temporary_name(target));
  if (auto created = unpacked.create(); !created)
    return fail(AppError::other("Failed to create " + target + ": " + created.error()));

  auto failed_decompress = [&](const std::string& why) {
    return fail(AppError::other("Failed to decompress " + compressed + ": " + why));
  };
  // Read as a stream of members an empty file is complete, but it holds no gzip data at all.
  if (info.st_size == 0) return failed_decompress("unexpected end of file");
  // The copy must be what the load takes before it replaces anything: bounded by its header as it
  // is written, and checked whole once it is complete.
  UnpackedDatabaseCheck check(target);
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto got = gzip.read(buffer.data(), buffer.size());
    if (!got) return failed_decompress(got.error());
    if (*got == 0) break;
    if (auto taken = check.take(buffer.data(), *got); !taken) return failed_decompress(taken.error());
    if (auto written = write_whole(unpacked.fd(), buffer.data(), *got); !written)
      return failed_decompress(written.error());
  }
  if (auto closed = unpacked.close(); !closed) return failed_decompress(closed.error());
  if (auto checked = check.check_file(unpacked.path()); !checked) return failed_decompress(checked.error());
  if (auto renamed = unpacked.rename_to(target); !renamed)
    return fail(AppError::other("Failed to create " + target + ": " + renamed.error()));

  if (::unlink(compressed.c_str()) != 0) {
    return fail(AppError::other("Decompression succeeded but failed to remove " + compressed + ": " +
                                io::os_error_text(errno)));
  }
  std::cout << "Removed compressed file: " << compressed << '\n' << std::flush;
  return Ok{};
}

}  // namespace brinewell::krakenuniq
