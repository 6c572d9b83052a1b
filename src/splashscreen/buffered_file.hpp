#pragma once
// Files for streaming: a reader and a writer over POSIX descriptors with small fixed buffers, so
// no file is ever held whole in memory. Errors are the system's texts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/input_file.hpp"
#include "host/result.hpp"

namespace brinewell {

// The system's text for an error number, as "No such file or directory (os error 2)".
std::string os_error(int code);

// True when the file system gives metadata for the path (following links).
bool path_exists(const std::filesystem::path& path);

inline constexpr std::size_t file_buffer_size = 8192;

// Reads the shared input file through a buffer; a request at least as large as the buffer, made
// while the buffer is empty, goes straight to the file.
class BufferedFileReader {
 public:
  static Result<BufferedFileReader> open(const std::filesystem::path& path, std::size_t capacity = file_buffer_size);

  Result<std::uint64_t> size() const;  // from the open file's metadata
  // Up to n bytes; 0 at the end of the file.
  Result<std::size_t> read(char* dst, std::size_t n);

 private:
  BufferedFileReader(InputFile file, std::size_t capacity) : file_(std::move(file)), buffer_(capacity) {}
  InputFile file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
};

// Writes through a buffer, creating or emptying the file. A write at least as large as the
// buffer, made while the buffer is empty, goes straight to the file.
class BufferedFileWriter {
 public:
  static Result<BufferedFileWriter> create(const std::filesystem::path& path, std::size_t capacity = file_buffer_size);
  BufferedFileWriter(BufferedFileWriter&& other) noexcept;
  BufferedFileWriter& operator=(BufferedFileWriter&&) = delete;
  ~BufferedFileWriter();

  Status<> write(const char* data, std::size_t n);
  Status<> flush();
  // Writes out what the buffer holds and closes the file.
  Status<> finish();

 private:
  BufferedFileWriter(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {}
  Status<> write_all(const char* data, std::size_t n);
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace brinewell
