#pragma once
// The engine's lenient FASTQ reader (plain, or gzip by the ".gz" last extension).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "brinewell/classifier/result.hpp"
#include "brinewell/classifier/types.hpp"

namespace brinewell::classifier {

// A source of bytes read in order; 0 bytes read means the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity) = 0;
  // A source that can be read again from an earlier offset (counted from its first byte).
  virtual bool seekable() const { return false; }
  virtual Status seek(std::uint64_t /*offset*/) {
    return make_error(ErrorKind::Other, "the input cannot be read again");
  }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : all_(bytes) {}
  Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity) override;
  bool seekable() const override { return true; }
  Status seek(std::uint64_t offset) override;

 private:
  std::span<const std::uint8_t> all_;
  std::size_t pos_ = 0;
};

// Decompresses every gzip member of the inner source in turn.
std::unique_ptr<ByteSource> make_gzip_source(std::unique_ptr<ByteSource> inner);
Result<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path);

// True when the path's last extension is exactly "gz".
bool has_gz_extension(const std::filesystem::path& path);

// Each part of a file's reads as soon as it is read, while the reading goes on: called on the pool,
// for the parts in any order; `part` counts them from 0 in file order, and the file's reads are
// the parts' reads in that order. A file that fails has no reads, whatever parts it handed on. A
// sink that fails ends the reading of the file with its error (no further part is read).
using ReadPartSink = std::function<Status(std::size_t part, std::span<const SequenceRead> reads)>;

Result<std::vector<SequenceRead>> read_sequences(const std::filesystem::path& path, const ReadPartSink& sink = {});
// The same without keeping the reads: each part goes once the sink has had it, so the reading
// holds only the parts on their way. Gives the number of reads of the file.
Result<std::uint64_t> stream_sequences(const std::filesystem::path& path, const ReadPartSink& sink);
// A line longer than the longest a read file may hold (the line feed not counted) ends the file
// with an error naming its number and `name`.
Result<std::vector<SequenceRead>> read_sequences_from(ByteSource& source, std::string_view name = "the read file");
// The same with a limit of its own (tests make it small).
Result<std::vector<SequenceRead>> read_sequences_from(ByteSource& source, std::string_view name, std::size_t max_line,
                                                      const ReadPartSink& sink = {});

}  // namespace brinewell::classifier
