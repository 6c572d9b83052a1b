#pragma once
// A buffered reader that hands out whole lines, the line feed included, with one reusable line
// buffer.
#include <string>
#include <vector>

#include "src/io/byte_source.hpp"

namespace brinewell::io {

inline constexpr std::size_t line_buffer_size = 8 * 1024;

class LineReader {
 public:
  explicit LineReader(ByteSource& source, std::size_t capacity = line_buffer_size);

  // Replaces `line` with the bytes up to and including the next line feed, or up to the end of
  // the input. Returns the number of bytes read (0 at the end of the input).
  Result<std::size_t> read_line(std::string& line);

 private:
  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace brinewell::io
