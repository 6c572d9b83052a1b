// The engine's lenient FASTQ reader: lines outside records are skipped, an unfinished last record
// is dropped; only read, decompression and UTF-8 failures end a file.
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/read_line_limit.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "brinewell/classifier/fastq.hpp"
#include "lib/large_vectors.hpp"

namespace brinewell::classifier {

bool has_gz_extension(const std::filesystem::path& path) { return path.extension() == ".gz"; }

namespace {

// The reader runs as a pipeline: one thread reads the bytes in chunks and finds the records' lines
// (the order of lines decides what a record is, so this part is serial), the pool checks each
// chunk's text, copies its records out and hands them to the sink, and the chunks' reads are
// appended in file order. A
// chunk ends before a record that it does not finish: that record starts the next chunk.
constexpr std::size_t kChunkBytes = 4 << 20;

struct Span {
  std::uint32_t pos = 0;
  std::uint32_t len = 0;
};

struct RecordLines {
  Span header;  // after "@"
  Span id;
  Span sequence;
  Span quality;
};

struct Chunk {
  std::size_t index = 0;  // in file order
  std::string bytes;
  std::size_t owned = 0;  // bytes checked here: whole lines, up to the first record carried over
  std::vector<RecordLines> records;
  std::optional<Error> read_error;  // the source failed after the owned lines
  std::optional<Error> sink_error;  // the sink refused the chunk's reads
  bool invalid_text = false;
  std::vector<SequenceRead> reads;
  std::size_t read_count = 0;
};

class ChunkCutter {
 public:
  ChunkCutter(ByteSource& source, std::string_view name, std::size_t max_line)
      : source_(source), name_(name), max_line_(max_line) {}

  // The next chunk, or null at the end. After a read failure the chunk carries it and is the last.
  std::unique_ptr<Chunk> next() {
    if (done_) return nullptr;
    auto chunk = std::make_unique<Chunk>();
    chunk->bytes = std::move(carry_);
    carry_.clear();
    std::size_t want = kChunkBytes;
    for (;;) {
      std::size_t filled = chunk->bytes.size();
      chunk->bytes.resize(std::max(want, filled));
      while (!eof_ && filled < want) {
        auto n = source_.read(reinterpret_cast<std::uint8_t*>(chunk->bytes.data() + filled), want - filled);
        if (!n) {
          chunk->read_error = std::move(n).error();
          eof_ = true;
          break;
        }
        filled += *n;
        if (*n == 0) eof_ = true;
      }
      chunk->bytes.resize(filled);
      // Positions of lines and records are kept in 32 bits.
      if (chunk->bytes.size() > 0xFFFFFFFFu) {
        chunk->read_error = make_error(ErrorKind::InvalidData, "a FASTQ record is longer than 4 GiB");
        chunk->bytes.clear();
        eof_ = true;
      }
      const bool owns = cut(*chunk);
      if (long_line_) {
        // A line past the limit ends the file: it is damage, and growing the chunk to find its
        // end could take all memory.
        chunk->read_error = make_error(ErrorKind::InvalidData, line_too_long_text(*long_line_, name_, max_line_));
        chunk->records.clear();
        chunk->owned = 0;
        eof_ = true;
        break;
      }
      if (owns || eof_) break;
      want = std::max(kChunkBytes, chunk->bytes.size() * 2);  // no record ends in this chunk yet: read on
    }
    if (eof_) done_ = true;
    return chunk;
  }

 private:
  // Finds the records of the chunk's whole lines; true when the chunk owns some bytes.
  bool cut(Chunk& chunk) {
    chunk.records.clear();
    const std::string_view all = chunk.bytes;
    enum class Want { Header, Sequence, Separator, Quality } want = Want::Header;
    RecordLines current;
    std::size_t record_start = 0, pos = 0;
    std::uint64_t lines = 0, lines_before_record = 0;  // whole lines seen, and before the open record
    // At the end of the input (and only there) the last line may lack its line feed; after a read
    // failure it is left out, as it was never read whole.
    const bool last_line_counts = eof_ && !chunk.read_error;
    while (pos < all.size()) {
      std::size_t nl = all.find('\n', pos);
      if (nl == std::string_view::npos && !last_line_counts) break;
      const std::size_t end = nl == std::string_view::npos ? all.size() : nl + 1;
      if ((nl == std::string_view::npos ? end : nl) - pos > max_line_) {
        long_line_ = lines_before_ + lines + 1;
        return false;
      }
      ++lines;
      const std::string_view line = unicode::trim_end(all.substr(pos, end - pos));
      auto span = [&](std::string_view part) {
        return Span{static_cast<std::uint32_t>(part.data() - all.data()), static_cast<std::uint32_t>(part.size())};
      };
      switch (want) {
        case Want::Header:
          if (line.empty() || line.front() != '@') break;  // anything outside a record is skipped
          record_start = pos;
          lines_before_record = lines - 1;
          current.header = span(line.substr(1));
          current.id = span(line.substr(
              1, line.find(' ', 1) == std::string_view::npos ? std::string_view::npos : line.find(' ', 1) - 1));
          want = Want::Sequence;
          break;
        case Want::Sequence:
          current.sequence = span(line);
          want = Want::Separator;
          break;
        case Want::Separator: want = Want::Quality; break;
        case Want::Quality:
          current.quality = span(line);
          chunk.records.push_back(current);
          want = Want::Header;
          break;
      }
      pos = end;
    }
    // The unfinished last line: too long already, or still within the limit.
    if (all.size() - pos > max_line_) {
      long_line_ = lines_before_ + lines + 1;
      return false;
    }
    // Whole lines that no record is waiting for belong to this chunk; an unfinished record and a
    // partial line go on to the next one (at the end, the unfinished record is dropped).
    std::size_t owned = want == Want::Header ? pos : record_start;
    if (eof_) owned = pos;
    chunk.owned = owned;
    if (owned > 0) lines_before_ += want == Want::Header || eof_ ? lines : lines_before_record;
    if (owned == 0 && !eof_) return false;  // the caller reads on into the same chunk
    if (!eof_) {
      carry_.assign(all.substr(owned));
      chunk.bytes.resize(owned);
    }
    return owned > 0;
  }

  ByteSource& source_;
  std::string name_;
  std::size_t max_line_;
  std::uint64_t lines_before_ = 0;          // lines of the chunks handed out
  std::optional<std::uint64_t> long_line_;  // the number of a line past the limit
  std::string carry_;
  bool eof_ = false;
  bool done_ = false;
};

void copy_out(Chunk& chunk) {
  const std::string_view all = chunk.bytes;
  if (!utf8::is_valid(all.substr(0, chunk.owned))) {
    chunk.invalid_text = true;
    return;
  }
  auto text_of = [&](Span s) { return std::string(all.substr(s.pos, s.len)); };
  chunk.reads.reserve(chunk.records.size());
  for (const RecordLines& r : chunk.records)
    chunk.reads.push_back({text_of(r.id), text_of(r.header), text_of(r.sequence), text_of(r.quality)});
  std::vector<RecordLines>().swap(chunk.records);
  std::string().swap(chunk.bytes);
}

// The chunks' reads in one list: its room taken once, each chunk moved into its slice on the pool
// (growing the list read by read on one thread moved every read again at each doubling).
std::vector<SequenceRead> concatenate(std::vector<std::vector<SequenceRead>>& parts) {
  std::vector<std::size_t> start(parts.size() + 1, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) start[i + 1] = start[i] + parts[i].size();
  std::vector<SequenceRead> reads = make_large<SequenceRead>(start.back());
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
    std::move(parts[i].begin(), parts[i].end(), reads.begin() + static_cast<std::ptrdiff_t>(start[i]));
    std::vector<SequenceRead>().swap(parts[i]);
  });
  return reads;
}

}  // namespace

namespace {

// A file's reads as the pipeline leaves them: each chunk's reads in file order when they are kept,
// and how many there were.
struct ReadParts {
  std::vector<std::vector<SequenceRead>> parts;
  std::uint64_t count = 0;
};

Result<ReadParts> read_parts(ByteSource& source, std::string_view name, std::size_t max_line, const ReadPartSink& sink,
                             bool keep) {
  ChunkCutter cutter(source, name, max_line);
  std::size_t chunks = 0;
  ReadParts read;
  std::optional<Error> failure;          // the first in file order
  std::atomic<bool> sink_failed{false};  // no further chunk is read
  const auto tokens = static_cast<std::size_t>(2 * tbb::this_task_arena::max_concurrency());
  tbb::parallel_pipeline(
      tokens, tbb::make_filter<void, Chunk*>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) -> Chunk* {
                auto chunk = sink_failed.load(std::memory_order_relaxed) ? nullptr : cutter.next();
                if (!chunk)
                  fc.stop();
                else
                  chunk->index = chunks++;
                return chunk.release();
              }) & tbb::make_filter<Chunk*, Chunk*>(tbb::filter_mode::parallel, [&](Chunk* chunk) {
                if (chunk) copy_out(*chunk);
                if (chunk && sink && !chunk->invalid_text) {
                  if (auto taken = sink(chunk->index, chunk->reads); !taken) {
                    chunk->sink_error = std::move(taken).error();
                    sink_failed.store(true, std::memory_order_relaxed);
                  }
                }
                if (chunk) chunk->read_count = chunk->reads.size();
                if (chunk && !keep) std::vector<SequenceRead>().swap(chunk->reads);  // the sink had them
                return chunk;
              }) & tbb::make_filter<Chunk*, void>(tbb::filter_mode::serial_in_order, [&](Chunk* raw) {
                std::unique_ptr<Chunk> chunk(raw);
                if (!chunk || failure) return;
                if (chunk->invalid_text) {
                  failure = make_error(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
                  return;
                }
                if (chunk->sink_error) {
                  failure = std::move(*chunk->sink_error);
                  return;
                }
                read.count += chunk->read_count;
                if (keep) read.parts.push_back(std::move(chunk->reads));
                if (chunk->read_error) failure = std::move(*chunk->read_error);
              }));
  if (failure) return std::move(*failure);
  return read;
}

// The file's source: its bytes, inflated for a ".gz" name.
template <class Read>
auto with_file_source(const std::filesystem::path& path, Read read) -> decltype(read(std::declval<ByteSource&>())) {
  auto file = open_file_source(path);
  if (!file) return std::move(file).error();
  if (has_gz_extension(path)) {
    auto gz = make_gzip_source(std::move(*file));
    return read(*gz);
  }
  return read(**file);
}

}  // namespace

Result<std::vector<SequenceRead>> read_sequences_from(ByteSource& source, std::string_view name, std::size_t max_line,
                                                      const ReadPartSink& sink) {
  auto read = read_parts(source, name, max_line, sink, true);
  if (!read) return std::move(read).error();
  return concatenate(read->parts);
}

Result<std::vector<SequenceRead>> read_sequences_from(ByteSource& source, std::string_view name) {
  return read_sequences_from(source, name, max_read_line_bytes);
}

Result<std::vector<SequenceRead>> read_sequences(const std::filesystem::path& path, const ReadPartSink& sink) {
  return with_file_source(path, [&](ByteSource& source) -> Result<std::vector<SequenceRead>> {
    return read_sequences_from(source, path.string(), max_read_line_bytes, sink);
  });
}

Result<std::uint64_t> stream_sequences(const std::filesystem::path& path, const ReadPartSink& sink) {
  return with_file_source(path, [&](ByteSource& source) -> Result<std::uint64_t> {
    auto read = read_parts(source, path.string(), max_read_line_bytes, sink, false);
    if (!read) return std::move(read).error();
    return read->count;
  });
}

}  // namespace brinewell::classifier
