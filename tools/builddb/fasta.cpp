// FASTA records from a plain or gzip file, read through the engine's byte sources.
#include "fasta.hpp"

#include <cstring>
#include <vector>

#include "brinewell/classifier/fastq.hpp"

namespace brinewell::builddb {

using namespace classifier;

// Streams the input in 64 KiB blocks and splits it into lines by hand, so a line may span two
// reads. A record goes to fn only once the next ">" line or the end of input completes it. A read
// error returns at once: earlier records have already been delivered, the unfinished one is not.
Status read_fasta(const std::filesystem::path& path,
                  const std::function<void(std::string_view, std::string_view)>& fn) {
  auto file = open_file_source(path);
  if (!file) return std::move(file).error();
  std::unique_ptr<ByteSource> src = std::move(*file);
  if (has_gz_extension(path)) src = make_gzip_source(std::move(src));
  std::string header, sequence, line;
  bool in_record = false;
  std::vector<std::uint8_t> buf(1 << 16);
  auto flush_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '>') {
      if (in_record) fn(header, sequence);
      header.assign(line, 1);
      sequence.clear();
      in_record = true;
    } else if (in_record) {
      // Sequence lines are joined without a separator; anything before the first header is
      // dropped.
      sequence += line;
    }
    line.clear();
  };
  for (;;) {
    auto n = src->read(buf.data(), buf.size());
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) {
      char c = static_cast<char>(buf[i]);
      if (c == '\n')
        flush_line();
      else
        line.push_back(c);
    }
  }
  // The last line may lack a newline, so it is still pending here.
  flush_line();
  if (in_record) fn(header, sequence);
  return Ok{};
}

}  // namespace brinewell::builddb
