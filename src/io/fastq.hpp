#pragma once
// Strict FASTQ reading: records of four lines, every failure an error, each record checked.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/result.hpp"
#include "src/io/line_reader.hpp"

namespace brinewell::io {

struct FastqRecord {
  std::string header;  // with its leading "@"
  std::string sequence;
  std::string quality;

  bool operator==(const FastqRecord&) const = default;
};

enum class FastqError {
  InvalidQualityScore,
  LengthMismatch,
  MissingHeader,
  MissingSequence,
  MissingQualityScores,
};

std::string_view display_text(FastqError error);

// An I/O failure (operating system, decompressor, text encoding) or a malformed entry.
struct SequenceParseError {
  enum class Kind { Io, Fastq };
  Kind kind;
  std::string io_message;  // Io: the failure's own text
  FastqError fastq{};      // Fastq: what is wrong

  static SequenceParseError io(std::string message) { return {Kind::Io, std::move(message), {}}; }
  static SequenceParseError malformed(FastqError e) { return {Kind::Fastq, {}, e}; }
  bool operator==(const SequenceParseError&) const = default;
};

// "IO error: ..." or "FASTQ error: ...".
std::string display_text(const SequenceParseError& error);

inline constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

// How a line is trimmed: plain files lose white space at both ends, gzip files only at the end.
enum class Trim { Both, End };

// One line of a plain file, trimmed at both ends; nullopt at the end of the input.
Result<std::optional<std::string>> read_fastq_line(LineReader& reader);

// The records of a plain file, in file order.
Result<std::vector<FastqRecord>, SequenceParseError> read_fastq_records(LineReader& reader);

// The shared record loop of plain and gzip files (`trim` is the difference between them).
Result<std::vector<FastqRecord>, SequenceParseError> read_records(LineReader& reader, Trim trim);

// Checks every record on the data-parallel pool; the error of a bad record, if any (with several
// bad records, any one of them).
std::optional<FastqError> validate_fastq_records(const std::vector<FastqRecord>& records);

// The checks of one record, in their order.
std::optional<FastqError> check_fastq_record(const FastqRecord& record);

}  // namespace brinewell::io
