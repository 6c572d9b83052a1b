// Byte sources under the FASTQ reader: memory, a file (the shared input file) and a multi-member
// gzip decompressor on the shared inflater (files and memory can be read again, so it runs on ISA-L).
#include <cstring>
#include <optional>

#include "base/gzip_inflater.hpp"
#include "base/input_file.hpp"
#include "brinewell/classifier/fastq.hpp"

namespace brinewell::classifier {

// A count of 0 means the end was reached, or that `capacity` was 0; the read itself cannot fail.
Result<std::size_t> MemorySource::read(std::uint8_t* buffer, std::size_t capacity) {
  std::size_t n = std::min(capacity, all_.size() - pos_);
  // An empty source may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(buffer, all_.data() + pos_, n);
  pos_ += n;
  return n;
}

// An offset past the end is clamped to the end, so `pos_` never exceeds the size and the
// subtraction in `read` cannot wrap. The minimum is taken in 64 bits, before the narrowing to
// size_t.
Status MemorySource::seek(std::uint64_t offset) {
  pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, all_.size()));
  return Ok{};
}

namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(InputFile file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity) override {
    const InputFile::Read got = file_.read(buffer, capacity);
    if (got.error) return os_error(got.error, path_);
    return got.size;
  }
  bool seekable() const override { return file_.seekable(); }
  Status seek(std::uint64_t offset) override {
    if (const int error = file_.seek(offset)) return os_error(error, path_);
    return Ok{};
  }

 private:
  InputFile file_;
  std::string path_;  // named in read errors
};

// Plays two roles: a ByteSource of inflated bytes to its caller, and the compressed input that the
// inflater calls back into. `read` hands `*this` to the inflater, which pulls compressed bytes
// from `inner_` through `fill`.
class GzipSource final : public ByteSource, private gzip::CompressedInput {
 public:
  explicit GzipSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}

  Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity) override {
    const gzip::Inflated out = inflater_.read(*this, reinterpret_cast<char*>(buffer), capacity);
    switch (out.failure) {
      case gzip::Failure::None: return out.size;
      // Relies on `fill` or `read_again_from` having stored the inner source's error before the
      // inflater reports this failure. The error is moved out, so it can be handed on once.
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
  // The inflater's interface has no room for an Error: it is kept in `inner_error_` for `read`,
  // and nullopt only says that there is one. A count of 0 is passed on as it is.
  std::optional<std::size_t> fill(unsigned char* into, std::size_t size) override {
    auto n = inner_->read(into, size);
    if (!n) {
      inner_error_ = std::move(n).error();
      return std::nullopt;
    }
    return *n;
  }
  // Going back is possible only if the inner source can seek, so a gzip source over another gzip
  // source depends on what that one reports.
  bool rereadable() const override { return inner_->seekable(); }
  bool read_again_from(std::uint64_t offset) override {
    auto done = inner_->seek(offset);
    if (!done) inner_error_ = std::move(done).error();
    return done.ok();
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
  InputFile file(path.c_str());
  // The open error is reported here, with the path, so a FileSource is only ever made around an
  // open file.
  if (!file.is_open()) return os_error(file.open_error(), path.native());
  return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(std::move(file), path.native()));
}

}  // namespace brinewell::classifier
