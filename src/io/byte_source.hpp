#pragma once
// Where the line reader takes its bytes from: a file, or a gzip decompressor over a file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/input_file.hpp"
#include "host/result.hpp"

namespace brinewell::io {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `size` bytes; 0 means the end of the input. The error is the failure's own text.
  virtual Result<std::size_t> read(char* into, std::size_t size) = 0;
  // A source that can be read again from an earlier offset (counted from its first byte).
  virtual bool seekable() const { return false; }
  virtual Status<> seek(std::uint64_t /*offset*/) { return fail(std::string("the input cannot be read again")); }
};

// The operating system's text for an errno value.
std::string os_error_text(int errno_value);

// A file opened for reading, closed when the object ends. `error_prefix` goes before the
// operating system's text of every failure (for example the path and ": "); callers whose
// messages name the file already leave it empty.
class FileSource final : public ByteSource {
 public:
  static Result<FileSource> open(const std::string& path, std::string error_prefix = {});

  Result<std::size_t> read(char* into, std::size_t size) override;
  bool seekable() const override { return file_.seekable(); }
  Status<> seek(std::uint64_t offset) override;

 private:
  FileSource(InputFile file, std::string error_prefix)
      : file_(std::move(file)), error_prefix_(std::move(error_prefix)) {}
  InputFile file_;
  std::string error_prefix_;
};

}  // namespace brinewell::io
