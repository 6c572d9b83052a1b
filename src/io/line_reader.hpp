#pragma once
// A buffered reader that hands out whole lines, the line feed included, with one reusable line
// buffer. A line longer than its limit ends the reading with an error naming the line and file.
#include <cstdint>
#include <string>
#include <vector>

#include "base/read_line_limit.hpp"
#include "src/io/byte_source.hpp"

namespace brinewell::io {

inline constexpr std::size_t line_buffer_size = 8 * 1024;

// The longest line a reader takes, and the file its error names.
struct LineLimit {
  std::string file = "the read file";
  std::size_t max_bytes = max_read_line_bytes;
};

class LineReader {
 public:
  explicit LineReader(ByteSource& source, LineLimit limit = {}, std::size_t capacity = line_buffer_size);

  // Replaces `line` with the bytes up to and including the next line feed, or up to the end of
  // the input. Returns the number of bytes read (0 at the end of the input). A line of more than
  // the limit's bytes (line feed not counted) fails as soon as its bytes pass the limit.
  Result<std::size_t> read_line(std::string& line);

 private:
  ByteSource& source_;
  LineLimit limit_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t lines_ = 0;  // lines handed out so far
};

}  // namespace brinewell::io
