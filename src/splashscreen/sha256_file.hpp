#pragma once
// SHA-256 of a file, streamed 8,192 bytes at a time, with a "checksum-progress" event after every
// read.
#include <filesystem>
#include <string>

#include "host/app.hpp"
#include "host/result.hpp"

namespace brinewell {

// 64 lowercase hexadecimal digits, or the file system's error. Failures to emit are ignored.
Result<std::string> sha256_file(const std::filesystem::path& path, std::string_view file_name, host::App& app);

}  // namespace brinewell
