/*
 * Reads each file to its end in parts, keeps only the number of records, and stores that count
 * with the file's identity. Gzip files pass through a decompressor laid over the open file; others
 * are read directly. The first failure ends the loop, and its text is returned in place of the
 * list.
 */
#include "src/krakenuniq/check_read_files.hpp"

#include <sys/stat.h>

#include <atomic>
#include <optional>

#include "src/io/fastq_parts.hpp"
#include "src/io/fastqgz.hpp"
#include "src/krakenuniq/parse_fastq_files.hpp"

namespace brinewell::krakenuniq {

std::optional<FileState> file_state(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Whole nanoseconds in one number: 2 s and 5 ns become 2000000005.
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileState{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::string read_file_error_text(const std::string& path, const io::SequenceParseError& error) {
  if (error.kind == io::SequenceParseError::Kind::Fastq)
    return "FASTQ error: " + path + ": " + std::string(io::display_text(error.fastq));
  // The file's own failures (open, read, a line too long) name it; the decompressor's and the
  // text encoding's do not.
  if (error.io_message.find(path) != std::string::npos) return io::display_text(error);
  // A decompressor's "unexpected end of file" gets its path here.
  return "IO error: " + path + ": " + error.io_message;
}

Result<std::vector<CheckedFile>, std::string> check_read_files(const std::vector<std::string>& paths) {
  std::vector<CheckedFile> checked;
  for (const auto& path : paths) {
    auto file = io::FileSource::open(path, path + ": ");
    if (!file) return fail(io::display_text(io::SequenceParseError::io(std::move(file).error())));
    // Holds a pointer to *file, so it is declared after file and destroyed before it.
    std::optional<io::GzipSource> gzip;
    if (is_gzip_path(path)) gzip.emplace(*file);
    io::ByteSource& source = gzip ? static_cast<io::ByteSource&>(*gzip) : *file;
    // The sink runs on several pool threads at once, so the sum is atomic; relaxed order is
    // enough, as it is read only after the whole read returns.
    std::atomic<std::uint64_t> records{0};
    auto count = [&](std::size_t, std::vector<io::FastqRecord>&& part) {
      records.fetch_add(part.size(), std::memory_order_relaxed);
      // Swapping with an empty vector frees the part's storage at once; clear would keep the
      // capacity.
      std::vector<io::FastqRecord>().swap(part);
    };
    auto read =
        io::read_records_in_parts(source, gzip ? io::Trim::End : io::Trim::Both, count, io::fastq_part_size, {path});
    if (!read) return fail(read_file_error_text(path, read.error()));
    auto state = file_state(path);
    if (!state) return fail(io::display_text(io::SequenceParseError::io(path + ": the file cannot be looked at")));
    checked.push_back({path, *state, records.load()});
  }
  return checked;
}

}  // namespace brinewell::krakenuniq
