/*
 * Reads a file through InputFile and turns its error numbers, where zero means success, into error
 * texts that begin with the caller's prefix.
 */
#include "src/io/byte_source.hpp"

#include <cstring>

namespace brinewell::io {

std::string os_error_text(int errno_value) { return std::strerror(errno_value); }

Result<FileSource> FileSource::open(const std::string& path, std::string error_prefix) {
  InputFile file(path.c_str());
  if (!file.is_open()) return fail(error_prefix + os_error_text(file.open_error()));
  // The prefix is moved only once the file is open, since the failure text above still needs it.
  return FileSource(std::move(file), std::move(error_prefix));
}

Result<std::size_t> FileSource::read(char* into, std::size_t size) {
  const InputFile::Read got = file_.read(into, size);
  if (got.error) return fail(error_prefix_ + os_error_text(got.error));
  return got.size;
}

Status<> FileSource::seek(std::uint64_t offset) {
  if (const int error = file_.seek(offset)) return fail(error_prefix_ + os_error_text(error));
  return Ok{};
}

}  // namespace brinewell::io
