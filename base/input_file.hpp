#pragma once
// A file opened for reading, closed when the object ends: the one file byte source under the
// read files, the downloads and the engine's reader. Failures are errno values, which each
// module words in its own texts. A signal that interrupts an open or a read does not fail it.
#include <cstddef>
#include <cstdint>

namespace brinewell {

class InputFile {
 public:
  explicit InputFile(const char* path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  bool is_open() const { return fd_ >= 0; }
  int open_error() const { return open_error_; }  // why the file could not be opened

  struct Read {
    std::size_t size = 0;  // 0 at the end of the file
    int error = 0;         // the errno value of a failed read
  };
  Read read(void* into, std::size_t size);

  struct Size {
    std::uint64_t bytes = 0;
    int error = 0;
  };
  Size size() const;  // from the open file's metadata

  // True when the file can be read again from an earlier offset (not a pipe, say).
  bool seekable() const;
  // Goes to `offset` bytes from the file's start; 0, or the errno value of the failure.
  int seek(std::uint64_t offset);

 private:
  int fd_ = -1;
  int open_error_ = 0;
};

}  // namespace brinewell
