// Byte sources under the FASTQ reader: memory, a file, and a multi-member gzip decompressor on the
// shared inflater.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "brinewell/classifier/fastq.hpp"
#include "src/lib/gzip_inflater.hpp"

namespace brinewell::classifier {

Result<std::size_t> MemorySource::read(std::uint8_t* buffer, std::size_t capacity) {
  std::size_t n = std::min(capacity, bytes_.size());
  if (n) std::memcpy(buffer, bytes_.data(), n);
  bytes_ = bytes_.subspan(n);
  return n;
}

namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileSource() override { close(fd_); }
  Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return os_error(errno, path_);
    }
  }

 private:
  int fd_;
  std::string path_;  // named in read errors
};

class GzipSource final : public ByteSource, private gzip::CompressedInput {
 public:
  explicit GzipSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}

  Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity) override {
    const gzip::Inflated out = inflater_.read(*this, reinterpret_cast<char*>(buffer), capacity);
    switch (out.failure) {
      case gzip::Failure::None: return out.size;
      case gzip::Failure::Input: return std::move(*inner_error_);
      case gzip::Failure::SetUp:
      case gzip::Failure::OutOfMemory: return make_error(ErrorKind::Other, "out of memory");
      case gzip::Failure::CutShort: return make_error(ErrorKind::UnexpectedEof, "unexpected end of gzip stream");
      case gzip::Failure::NeedDictionary:
      case gzip::Failure::Corrupt:
        return make_error(ErrorKind::InvalidData, out.message ? out.message : "corrupt deflate stream");
      case gzip::Failure::Unexpected: break;
    }
    return make_error(ErrorKind::InvalidData, "corrupt deflate stream");
  }

 private:
  std::optional<std::size_t> fill(unsigned char* into, std::size_t size) override {
    auto n = inner_->read(into, size);
    if (!n) {
      inner_error_ = std::move(n).error();
      return std::nullopt;
    }
    return *n;
  }

  std::unique_ptr<ByteSource> inner_;
  gzip::Inflater inflater_{gzip::Members::All};
  std::optional<Error> inner_error_;
};

}  // namespace

std::unique_ptr<ByteSource> make_gzip_source(std::unique_ptr<ByteSource> inner) {
  return std::make_unique<GzipSource>(std::move(inner));
}

Result<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno, path.native());
  return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(fd, path.native()));
}

}  // namespace brinewell::classifier
