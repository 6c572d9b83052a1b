/*
 * Turns FASTQ files, plain or gzip, into raw read rows in file order and, within a file, in stream
 * order. parse_fastq_files hands each file's byte source to read_records_in_parts, whose parts
 * come back to a callback that builds rows into a slot chosen by part index. Once the whole file
 * has been read, the slots are moved onto the end of the result. read_fastq_file is the
 * single-threaded path and returns bare records.
 */
#include "src/krakenuniq/parse_fastq_files.hpp"

#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <optional>

#include "src/io/fastq_parts.hpp"
#include "src/io/fastqgz.hpp"
#include "src/krakenuniq/raw_sequence_row.hpp"

namespace brinewell::krakenuniq {

bool is_gzip_path(std::string_view path) { return path.size() >= 3 && path.ends_with(".gz"); }

Result<std::vector<io::FastqRecord>, io::SequenceParseError> read_fastq_file(const std::string& path) {
  auto file = io::FileSource::open(path, path + ": ");
  if (!file) return fail(io::SequenceParseError::io(std::move(file).error()));
  if (!is_gzip_path(path)) {
    io::LineReader reader(*file, {path});
    return io::read_fastq_records(reader);
  }
  io::GzipSource gzip(*file);
  io::LineReader reader(gzip, {path});
  return io::read_fastq_gz_records(reader);
}

Result<std::vector<RawSequenceRow>, io::SequenceParseError> parse_fastq_files(std::vector<std::string> file_paths,
                                                                              ProcessingIds row_ids) {
  auto ids = std::make_shared<const ProcessingIds>(std::move(row_ids));
  std::vector<RawSequenceRow> rows;
  for (const auto& path : file_paths) {
    auto file = io::FileSource::open(path, path + ": ");
    if (!file) return fail(io::SequenceParseError::io(std::move(file).error()));
    // The gzip source reads through file, so it is declared after it and destroyed first.
    std::optional<io::GzipSource> gzip;
    if (is_gzip_path(path)) gzip.emplace(*file);
    io::ByteSource& source = gzip ? static_cast<io::ByteSource&>(*gzip) : *file;
    // Each part's rows are built on the pool as soon as the part is parsed, drawing their ids
    // from a source of their own.
    tbb::concurrent_vector<std::vector<RawSequenceRow>> parts;
    auto build = [&](std::size_t index, std::vector<io::FastqRecord>&& records) {
      std::vector<RawSequenceRow> built(records.size());
      UuidSource fresh;
      for (std::size_t i = 0; i != records.size(); ++i)
        built[i] = build_raw_sequence_row(std::move(records[i]), ids, fresh);
      std::vector<io::FastqRecord>().swap(records);
      // Parts can finish out of order, so this slot may not exist yet; growing a concurrent_vector
      // leaves the slots that other threads are filling where they are.
      parts.grow_to_at_least(index + 1);
      parts[index] = std::move(built);
    };
    auto read =
        io::read_records_in_parts(source, gzip ? io::Trim::End : io::Trim::Both, build, io::fastq_part_size, {path});
    if (!read) return fail(std::move(read).error());
    // The parts in stream order, moved into place side by side.
    std::vector<std::size_t> first(parts.size() + 1, rows.size());
    // With 10 rows so far and parts of 3 and 5 rows, first is 10, 13, 18: part 1 fills rows 13 to
    // 17. The ranges never overlap, so the moves below need no lock.
    for (std::size_t i = 0; i != parts.size(); ++i) first[i + 1] = first[i] + parts[i].size();
    rows.resize(first.back());
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
      std::move(parts[i].begin(), parts[i].end(), rows.begin() + static_cast<std::ptrdiff_t>(first[i]));
      std::vector<RawSequenceRow>().swap(parts[i]);
    });
  }
  return rows;
}

}  // namespace brinewell::krakenuniq
