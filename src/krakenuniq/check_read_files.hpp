#pragma once
// The strict pass over the read files before the reply is sent: every file read and every record
// checked as the raw read rows will be, holding nothing but the part being checked. What each
// file was then (its identity and its record count) lets the reply, which reads the files again,
// find a file that changed since.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/result.hpp"
#include "src/io/fastq.hpp"

namespace brinewell::krakenuniq {

// What the system says of a file: a file written, replaced or cut since shows other values.
struct FileState {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileState&) const = default;
};

// The state of the file at `path` now; nothing when it cannot be looked at.
std::optional<FileState> file_state(const std::string& path);

struct CheckedFile {
  std::string path;
  FileState state;  // after the check
  std::uint64_t records = 0;
};

// The text of a file's failure, naming the file: "IO error: PATH: ..." (unless the I/O error's own
// text names it already) or "FASTQ error: PATH: ...".
std::string read_file_error_text(const std::string& path, const io::SequenceParseError& error);

// The files in their order; the first failure ends the pass, with the outcome of reading each file
// whole and then checking its records, as read_file_error_text tells it.
Result<std::vector<CheckedFile>, std::string> check_read_files(const std::vector<std::string>& paths);

}  // namespace brinewell::krakenuniq
