// Byte sources under the FASTQ reader: memory, a file, and a multi-member gzip decompressor (zlib).
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "brinewell/classifier/fastq.hpp"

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

class GzipSource final : public ByteSource {
 public:
  explicit GzipSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {
    std::memset(&z_, 0, sizeof z_);
    init_ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;  // gzip wrapper only
  }
  ~GzipSource() override {
    if (init_ok_) inflateEnd(&z_);
  }

  Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity) override {
    if (!init_ok_) return make_error(ErrorKind::Other, "out of memory");
    if (capacity == 0) return std::size_t{0};
    z_.next_out = buffer;
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, 1u << 30));
    while (z_.next_out == buffer) {  // until some output or the end
      if (z_.avail_in == 0 && !in_eof_) {
        auto n = inner_->read(in_, sizeof in_);
        if (!n) return std::move(n).error();
        if (*n == 0) {
          in_eof_ = true;
        } else {
          z_.next_in = in_;
          z_.avail_in = static_cast<uInt>(*n);
        }
      }
      if (z_.avail_in == 0 && in_eof_) {
        if (in_member_) return make_error(ErrorKind::UnexpectedEof, "unexpected end of gzip stream");
        return std::size_t{0};
      }
      in_member_ = true;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // The next member, if any, starts with the next input byte.
        inflateReset(&z_);
        in_member_ = false;
      } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
        return make_error(ErrorKind::InvalidData, z_.msg ? z_.msg : "corrupt deflate stream");
      } else if (rc == Z_MEM_ERROR) {
        return make_error(ErrorKind::Other, "out of memory");
      } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z_.avail_in == 0)) {
        return make_error(ErrorKind::InvalidData, "corrupt deflate stream");
      }
    }
    return static_cast<std::size_t>(z_.next_out - buffer);
  }

 private:
  std::unique_ptr<ByteSource> inner_;
  z_stream z_;
  bool init_ok_ = false;
  bool in_eof_ = false;
  bool in_member_ = false;
  std::uint8_t in_[32 * 1024];  // compressed input buffer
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
