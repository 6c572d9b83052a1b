/*
 * Reads FASTQ records of four lines each and, as a separate step, checks their contents. next_line
 * fetches, validates and trims a line, and read_records joins four of them into a record, testing
 * only the layout: that the lines are there and that '@' and '+' lead theirs. Empty sequences and
 * bad quality values pass through reading and are caught by check_fastq_record, which
 * validate_fastq_records runs in parallel.
 */
#include "src/io/fastq.hpp"

#include <atomic>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace brinewell::io {

std::string_view display_text(FastqError error) {
  switch (error) {
    case FastqError::InvalidQualityScore: return "Invalid quality score";
    case FastqError::LengthMismatch: return "Quality length does not match sequence length";
    case FastqError::MissingHeader: return "Missing FASTQ header";
    case FastqError::MissingSequence: return "Missing FASTQ sequence";
    case FastqError::MissingQualityScores: return "Missing FASTQ quality scores";
  }
  return "Missing FASTQ header";
}

std::string display_text(const SequenceParseError& error) {
  if (error.kind == SequenceParseError::Kind::Io) return "IO error: " + error.io_message;
  return "FASTQ error: " + std::string(display_text(error.fastq));
}

namespace {

// One line into the reused buffer; the view points into it. nullopt at the end of the input.
Result<std::optional<std::string_view>> next_line(LineReader& reader, std::string& buffer, Trim trim) {
  auto got = reader.read_line(buffer);
  if (!got) return fail(std::move(got).error());
  if (!utf8::is_valid(buffer)) return fail(std::string(invalid_utf8_text));
  // The count marks the end, not an empty view: a line of white space alone trims to an empty view
  // and is still a line.
  if (*got == 0) return std::optional<std::string_view>{};
  std::string_view line = trim == Trim::Both ? unicode::trim(buffer) : unicode::trim_end(buffer);
  return std::optional<std::string_view>{line};
}

}  // namespace

Result<std::optional<std::string>> read_fastq_line(LineReader& reader) {
  std::string buffer;
  auto line = next_line(reader, buffer, Trim::Both);
  if (!line) return fail(std::move(line).error());
  if (!*line) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(**line)};
}

Result<std::vector<FastqRecord>, SequenceParseError> read_fastq_records(LineReader& reader) {
  return read_records(reader, Trim::Both);
}

Result<std::vector<FastqRecord>, SequenceParseError> read_records(LineReader& reader, Trim trim) {
  std::vector<FastqRecord> records;
  std::string buffer;
  buffer.reserve(line_buffer_size);
  auto malformed = [](FastqError e) { return fail(SequenceParseError::malformed(e)); };
  auto io_failure = [](std::string message) { return fail(SequenceParseError::io(std::move(message))); };
  for (;;) {
    auto header = next_line(reader, buffer, trim);
    if (!header) return io_failure(std::move(header).error());
    // The input may end only here, between records; an end further down is an error, and any
    // failure discards the records read so far.
    if (!*header) return records;
    // A blank line fails here too, even after the last record; empty() goes first because front()
    // needs a character.
    if ((*header)->empty() || (*header)->front() != '@') return malformed(FastqError::MissingHeader);
    FastqRecord record;
    // Copied now, because the next call of next_line reuses the buffer this view points into.
    record.header = std::string(**header);

    auto sequence = next_line(reader, buffer, trim);
    if (!sequence) return io_failure(std::move(sequence).error());
    if (!*sequence) return malformed(FastqError::MissingSequence);
    record.sequence = std::string(**sequence);

    auto plus = next_line(reader, buffer, trim);
    if (!plus) return io_failure(std::move(plus).error());
    // Only the first character counts; text after the '+' is dropped.
    if (!*plus || (*plus)->empty() || (*plus)->front() != '+') return malformed(FastqError::MissingQualityScores);

    auto quality = next_line(reader, buffer, trim);
    if (!quality) return io_failure(std::move(quality).error());
    if (!*quality) return malformed(FastqError::MissingQualityScores);
    record.quality = std::string(**quality);

    records.push_back(std::move(record));
  }
}

std::optional<FastqError> check_fastq_record(const FastqRecord& r) {
  if (r.header.empty()) return FastqError::MissingHeader;
  if (r.sequence.empty()) return FastqError::MissingSequence;
  // Tested before the lengths, so an empty quality is reported as missing and not as a mismatch.
  if (r.quality.empty()) return FastqError::MissingQualityScores;
  if (r.quality.size() != r.sequence.size()) return FastqError::LengthMismatch;
  bool bad = false;
  // The unsigned cast folds both bounds into one test: '!' (33) gives 0 and '~' (126) gives 93,
  // which pass, while a space (32) wraps to 255 and byte 127 gives 94, which fail.
  for (unsigned char c : r.quality) bad |= static_cast<unsigned char>(c - 33) > 93;  // outside "!".."~"
  if (bad) return FastqError::InvalidQualityScore;
  return std::nullopt;
}

std::optional<FastqError> validate_fastq_records(const std::vector<FastqRecord>& records) {
  constexpr int none = -1;
  std::atomic<bool> stop{false};
  std::atomic<int> found{none};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size()),
                    [&](const tbb::blocked_range<std::size_t>& piece) {
                      for (std::size_t i = piece.begin(); i != piece.end(); ++i) {
                        // The flag only saves work, so seeing it late does not change whether an
                        // error is reported.
                        if (stop.load(std::memory_order_relaxed)) return;
                        if (auto error = check_fastq_record(records[i])) {
                          int expected = none;
                          // Succeeds only while found is still none, so the first error stored
                          // stays; none is -1, which no enumerator equals.
                          found.compare_exchange_strong(expected, static_cast<int>(*error));
                          stop.store(true, std::memory_order_relaxed);
                          return;
                        }
                      }
                    });
  // parallel_for has returned, so no piece is still running and found is final.
  if (found.load() == none) return std::nullopt;
  return static_cast<FastqError>(found.load());
}

}  // namespace brinewell::io
