#include "src/io/fastq_parts.hpp"

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "src/io/line_reader.hpp"

namespace brinewell::io {
namespace {

// A run of whole lines of the stream. Every part but the last ends after the fourth line of a
// record; the last holds what is left: with a clean end, a last line may lack its line feed; after
// a failed read, only the lines that were whole before it.
struct Part {
  std::size_t index = 0;
  std::unique_ptr<char[]> text;  // left uninitialised: every byte used is read into it first
  std::size_t capacity = 0;
  std::size_t size = 0;
  bool last = false;
  std::optional<std::string> read_error;      // the failure that ended the stream early
  std::optional<SequenceParseError> failure;  // the first reading or layout failure in the part
  std::optional<FastqError> bad_record;       // the first record that fails its checks
};

// Where the line after the last group of four whole lines in text[0, size) begins; 0 when there
// is no such group. Counting first lets the count run at memory speed; only the few lines after
// the cut are looked for one by one, from the end.
std::size_t after_whole_records(const char* text, std::size_t size, std::size_t& whole_lines) {
  const auto lines = static_cast<std::size_t>(std::count(text, text + size, '\n'));
  if (lines < 4) return 0;
  whole_lines = lines / 4 * 4;
  // The cut follows line feed number 4 * (lines / 4): the (lines % 4 + 1)-th from the end.
  std::size_t skip = lines % 4 + 1;
  for (std::size_t i = size; i != 0; --i)
    if (text[i - 1] == '\n' && --skip == 0) return i;
  return 0;
}

// Where the line after the last whole line in text[0, size) begins.
std::size_t after_whole_lines(const char* text, std::size_t size) {
  for (std::size_t i = size; i != 0; --i)
    if (text[i - 1] == '\n') return i;
  return 0;
}

class PartReader {
 public:
  PartReader(ByteSource& source, std::size_t part_size, LineLimit limit)
      : source_(source), target_(part_size), limit_(std::move(limit)) {}

  // The next part of the stream, or null when it has all been read or reading is to stop.
  std::unique_ptr<Part> next(const std::atomic<bool>& stop) {
    if (ended_ || stop.load(std::memory_order_relaxed)) return nullptr;
    auto part = std::make_unique<Part>();
    part->index = count_++;
    part->text = std::move(carry_);
    part->capacity = carry_capacity_;
    part->size = carry_size_;
    carry_capacity_ = carry_size_ = 0;
    // The carried bytes were looked at already; only where their last line begins is needed.
    line_start_ = after_whole_lines(part->text.get(), part->size);
    std::size_t target = target_;
    for (;;) {
      // Requests of the line reader's size, as it makes them: a read that fails drops the bytes
      // of that request and nothing before them.
      while (part->size < target && !ended_) {
        if (part->capacity < part->size + line_buffer_size) grow(*part, part->size + target + line_buffer_size);
        auto got = source_.read(part->text.get() + part->size, line_buffer_size);
        if (!got) {
          part->read_error = std::move(got).error();
          ended_ = true;
        } else if (*got == 0) {
          ended_ = true;
        } else {
          part->size += *got;
          cut_before_long_line(*part, part->size - *got);
        }
      }
      if (ended_) {
        part->last = true;
        if (part->read_error) part->size = after_whole_lines(part->text.get(), part->size);
        return part;
      }
      std::size_t whole_lines = 0;
      const std::size_t cut = after_whole_records(part->text.get(), part->size, whole_lines);
      if (cut == 0) {
        target *= 2;  // a record longer than a part: the part grows until it holds one
        continue;
      }
      carry_size_ = part->size - cut;
      carry_capacity_ = std::max(target_, carry_size_) + line_buffer_size;
      carry_ = std::make_unique_for_overwrite<char[]>(carry_capacity_);
      std::memcpy(carry_.get(), part->text.get() + cut, carry_size_);
      part->size = cut;
      lines_before_ += whole_lines;
      line_start_ -= cut;
      return part;
    }
  }

 private:
  static void grow(Part& part, std::size_t capacity) {
    auto text = std::make_unique_for_overwrite<char[]>(capacity);
    if (part.size) std::memcpy(text.get(), part.text.get(), part.size);
    part.text = std::move(text);
    part.capacity = capacity;
  }

  // Looks at text[from, size), the bytes just read, for a line longer than the limit (one of them,
  // or the last line going on in them), as the line reader finds it at the same read. The part
  // then ends before that line, as after a failed read, with the line's error, and so does the
  // stream.
  void cut_before_long_line(Part& part, std::size_t from) {
    const char* text = part.text.get();
    const std::size_t max = limit_.max_bytes;
    if (const void* found = ::memrchr(text + from, '\n', part.size - from)) {
      const auto last = static_cast<std::size_t>(static_cast<const char*>(found) - text);
      // Lines of these bytes can be too long only when together they are.
      for (std::size_t start = line_start_; last - line_start_ > max && start <= last;) {
        const auto end = static_cast<std::size_t>(
            static_cast<const char*>(std::memchr(text + start, '\n', last + 1 - start)) - text);
        if (end - start > max) return cut_at(part, start);
        start = end + 1;
      }
      line_start_ = last + 1;
    }
    if (part.size - line_start_ > max) cut_at(part, line_start_);
  }

  void cut_at(Part& part, std::size_t line_start) {
    const auto number =
        lines_before_ + static_cast<std::uint64_t>(std::count(part.text.get(), part.text.get() + line_start, '\n')) + 1;
    part.read_error = line_too_long_text(number, limit_.file, limit_.max_bytes);
    part.size = line_start;
    ended_ = true;
  }

  ByteSource& source_;
  std::size_t target_;
  LineLimit limit_;
  std::uint64_t lines_before_ = 0;  // lines of the parts handed out
  std::size_t line_start_ = 0;      // where the part's last, unfinished line begins
  std::unique_ptr<char[]> carry_;
  std::size_t carry_capacity_ = 0;
  std::size_t carry_size_ = 0;
  std::size_t count_ = 0;
  bool ended_ = false;
};

// The records of one part, as read_records and check_fastq_record take them, line by line.
std::vector<FastqRecord> parse_part(Part& part, Trim trim) {
  std::vector<FastqRecord> records;
  const char* const text = part.text.get();
  std::size_t pos = 0;
  // Whether the part's text is valid UTF-8 as a whole: then no line needs its own check.
  const bool all_valid = utf8::is_valid(std::string_view(text, part.size));
  bool bad_text = false;
  auto next_line = [&]() -> std::optional<std::string_view> {
    if (pos == part.size) return std::nullopt;
    const void* nl = std::memchr(text + pos, '\n', part.size - pos);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) + 1 : part.size;
    const std::string_view line(text + pos, end - pos);
    pos = end;
    if (!all_valid && !utf8::is_valid(line)) {
      bad_text = true;
      return std::nullopt;
    }
    return trim == Trim::Both ? unicode::trim(line) : unicode::trim_end(line);
  };
  auto failed = [&](SequenceParseError error) {
    part.failure = std::move(error);
    return std::move(records);
  };
  // A line that is not there: the text's own failure, the read's failure, or the missing piece.
  auto missing = [&](FastqError e) {
    if (bad_text) return failed(SequenceParseError::io(std::string(invalid_utf8_text)));
    if (part.read_error) return failed(SequenceParseError::io(*part.read_error));
    return failed(SequenceParseError::malformed(e));
  };
  for (;;) {
    auto header = next_line();
    if (!header) {
      if (bad_text || part.read_error) return missing(FastqError::MissingHeader);
      return records;
    }
    if (header->empty() || header->front() != '@')
      return failed(SequenceParseError::malformed(FastqError::MissingHeader));
    FastqRecord record;
    record.header = std::string(*header);

    auto sequence = next_line();
    if (!sequence) return missing(FastqError::MissingSequence);
    record.sequence = std::string(*sequence);

    auto plus = next_line();
    if (!plus) return missing(FastqError::MissingQualityScores);
    if (plus->empty() || plus->front() != '+')
      return failed(SequenceParseError::malformed(FastqError::MissingQualityScores));

    auto quality = next_line();
    if (!quality) return missing(FastqError::MissingQualityScores);
    record.quality = std::string(*quality);

    if (!part.bad_record) part.bad_record = check_fastq_record(record);
    records.push_back(std::move(record));
  }
}

}  // namespace

Result<std::size_t, SequenceParseError> read_records_in_parts(ByteSource& source, Trim trim, const FastqPartSink& sink,
                                                              std::size_t part_size, const LineLimit& limit) {
  PartReader reader(source, part_size == 0 ? 1 : part_size, limit);
  std::atomic<bool> stop{false};
  std::optional<SequenceParseError> failure;
  std::optional<FastqError> bad_record;
  std::size_t parts = 0;
  const auto tokens = static_cast<std::size_t>(2 * tbb::info::default_concurrency());
  tbb::parallel_pipeline(
      tokens, tbb::make_filter<void, Part*>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) -> Part* {
                auto part = reader.next(stop);
                if (!part) fc.stop();
                return part.release();
              }) & tbb::make_filter<Part*, Part*>(tbb::filter_mode::parallel, [&](Part* part) {
                auto records = parse_part(*part, trim);
                if (part->failure)
                  stop.store(true, std::memory_order_relaxed);
                else
                  sink(part->index, std::move(records));
                // The text is not needed any more; the part only
                // carries its outcome on.
                part->text.reset();
                return part;
              }) & tbb::make_filter<Part*, void>(tbb::filter_mode::serial_in_order, [&](Part* raw) {
                std::unique_ptr<Part> part(raw);
                ++parts;
                if (failure) return;
                if (part->failure)
                  failure = std::move(part->failure);
                else if (!bad_record)
                  bad_record = part->bad_record;
              }));
  if (failure) return fail(std::move(*failure));
  if (bad_record) return fail(SequenceParseError::malformed(*bad_record));
  return parts;
}

struct FastqPartPuller::State {
  State(ByteSource& source, Trim t, std::size_t part_size, const LineLimit& limit)
      : reader(source, part_size == 0 ? 1 : part_size, limit), trim(t) {}
  PartReader reader;
  Trim trim;
  std::atomic<bool> stop{false};
  std::optional<SequenceParseError> failure;
};

FastqPartPuller::FastqPartPuller(ByteSource& source, Trim trim, std::size_t part_size, const LineLimit& limit)
    : state_(std::make_unique<State>(source, trim, part_size, limit)) {}

FastqPartPuller::~FastqPartPuller() = default;

Result<std::vector<FastqRecord>, SequenceParseError> FastqPartPuller::next(std::size_t count) {
  State& s = *state_;
  if (s.failure) return fail(*s.failure);
  std::vector<std::unique_ptr<Part>> parts;
  while (parts.size() < std::max<std::size_t>(count, 1))
    if (auto part = s.reader.next(s.stop))
      parts.push_back(std::move(part));
    else
      break;
  std::vector<std::vector<FastqRecord>> records(parts.size());
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
    records[i] = parse_part(*parts[i], s.trim);
    parts[i]->text.reset();
  });
  std::vector<FastqRecord> out;
  for (std::size_t i = 0; i != parts.size(); ++i) {
    if (parts[i]->failure)
      s.failure = std::move(parts[i]->failure);
    else if (parts[i]->bad_record)
      s.failure = SequenceParseError::malformed(*parts[i]->bad_record);
    if (s.failure) {
      s.stop = true;
      return fail(*s.failure);
    }
    if (out.empty())
      out = std::move(records[i]);
    else
      std::move(records[i].begin(), records[i].end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace brinewell::io
