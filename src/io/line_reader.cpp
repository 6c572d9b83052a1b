#include "src/io/line_reader.hpp"

#include <cstring>

namespace brinewell::io {

LineReader::LineReader(ByteSource& source, std::size_t capacity) : source_(source), buffer_(capacity) {}

Result<std::size_t> LineReader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (pos_ == end_) {
      auto got = source_.read(buffer_.data(), buffer_.size());
      if (!got) return fail(std::move(got).error());
      pos_ = 0;
      end_ = *got;
      if (end_ == 0) return line.size();
    }
    const char* start = buffer_.data() + pos_;
    const std::size_t avail = end_ - pos_;
    const void* nl = std::memchr(start, '\n', avail);
    if (nl) {
      std::size_t take = static_cast<const char*>(nl) - start + 1;
      line.append(start, take);
      pos_ += take;
      return line.size();
    }
    line.append(start, avail);
    pos_ = end_;
  }
}

}  // namespace brinewell::io
