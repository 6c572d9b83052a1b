// The engine's lenient FASTQ reader: lines outside records are skipped, an unfinished last record
// is dropped; only read, decompression and UTF-8 failures end a file.
#include <cstring>
#include <string>

#include "brinewell/classifier/fastq.hpp"
#include "lib/text.hpp"

namespace brinewell::classifier {

bool has_gz_extension(const std::filesystem::path& path) { return path.extension() == ".gz"; }

namespace {

// Splits a byte source into lines (line feed included, as read). Lines inside the buffer are
// handed out in place; only a line crossing a buffer boundary is copied.
class LineReader {
 public:
  explicit LineReader(ByteSource& src) : src_(src), buf_(new char[kBufferSize]) {}

  // Sets line and returns true, or returns false at the end; errors come back as an Error.
  Result<bool> next(std::string_view& line) {
    carry_.clear();
    for (;;) {
      if (pos_ < len_) {
        const char* start = buf_.get() + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        if (nl) {
          std::size_t n = static_cast<const char*>(nl) - start + 1;
          pos_ += n;
          if (carry_.empty()) {
            line = {start, n};
          } else {
            carry_.append(start, n);
            line = carry_;
          }
          return true;
        }
        carry_.append(start, len_ - pos_);
        pos_ = len_;
      }
      if (eof_) {
        if (carry_.empty()) return false;
        line = carry_;
        return true;
      }
      auto n = src_.read(reinterpret_cast<std::uint8_t*>(buf_.get()), kBufferSize);
      if (!n) return std::move(n).error();
      pos_ = 0;
      len_ = *n;
      if (len_ == 0) eof_ = true;
    }
  }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  ByteSource& src_;
  std::unique_ptr<char[]> buf_;  // filled before it is read
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  std::string carry_;
};

}  // namespace

Result<std::vector<SequenceRead>> read_sequences_from(ByteSource& source) {
  LineReader reader(source);
  std::vector<SequenceRead> reads;
  enum class Want { Header, Sequence, Separator, Quality } want = Want::Header;
  SequenceRead current;
  std::string_view raw;
  for (;;) {
    auto got = reader.next(raw);
    if (!got) return std::move(got).error();
    if (!*got) break;  // the end; an unfinished record is dropped
    if (!text::is_valid_utf8(raw)) return make_error(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
    std::string_view line = text::trim_end(raw);
    switch (want) {
      case Want::Header:
        if (line.empty() || line.front() != '@') break;  // anything outside a record is skipped
        current.header.assign(line.substr(1));
        current.id.assign(line.substr(1, line.find(' ', 1) == std::string_view::npos ? std::string_view::npos
                                                                                      : line.find(' ', 1) - 1));
        want = Want::Sequence;
        break;
      case Want::Sequence:
        current.sequence.assign(line);
        want = Want::Separator;
        break;
      case Want::Separator:
        want = Want::Quality;
        break;
      case Want::Quality:
        current.quality.assign(line);
        reads.push_back(std::move(current));
        current = SequenceRead{};
        want = Want::Header;
        break;
    }
  }
  return reads;
}

Result<std::vector<SequenceRead>> read_sequences(const std::filesystem::path& path) {
  auto file = open_file_source(path);
  if (!file) return std::move(file).error();
  if (has_gz_extension(path)) {
    auto gz = make_gzip_source(std::move(*file));
    return read_sequences_from(*gz);
  }
  return read_sequences_from(**file);
}

}  // namespace brinewell::classifier
