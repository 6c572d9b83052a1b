/*
 * Splits a byte source into lines by searching a fixed buffer for line feeds. Bytes from pos_ to
 * end_ are still to be handed out; a line that crosses a refill gathers in the caller's string.
 */
#include "src/io/line_reader.hpp"

#include <cstring>

namespace brinewell::io {

LineReader::LineReader(ByteSource& source, LineLimit limit, std::size_t capacity)
    : source_(source), limit_(std::move(limit)), buffer_(capacity) {}

Result<std::size_t> LineReader::read_line(std::string& line) {
  line.clear();
  auto too_long = [&] { return fail(line_too_long_text(lines_ + 1, limit_.file, limit_.max_bytes)); };
  for (;;) {
    if (pos_ == end_) {
      auto got = source_.read(buffer_.data(), buffer_.size());
      if (!got) return fail(std::move(got).error());
      pos_ = 0;
      end_ = *got;
      // A last line without a line feed still counts and is returned.
      if (end_ == 0) {
        if (!line.empty()) ++lines_;
        return line.size();
      }
    }
    const char* start = buffer_.data() + pos_;
    const std::size_t avail = end_ - pos_;
    const void* nl = std::memchr(start, '\n', avail);
    if (nl) {
      std::size_t take = static_cast<const char*>(nl) - start + 1;
      // The limit leaves out the line feed: with a limit of 4, "ACGT\n" has take 5 and passes.
      if (line.size() + take - 1 > limit_.max_bytes) return too_long();
      line.append(start, take);
      pos_ += take;
      ++lines_;
      return line.size();
    }
    if (line.size() + avail > limit_.max_bytes) return too_long();
    line.append(start, avail);
    pos_ = end_;
  }
}

}  // namespace brinewell::io
