#pragma once
// The three progress events of the reference-file downloads, sent to every window. file_name is
// always the list's name of the downloaded file, whatever stage is reporting.
#include <cstdint>
#include <string>

#include "host/app.hpp"
#include "host/result.hpp"

namespace brinewell {

inline constexpr const char* download_progress_event = "download-progress";
inline constexpr const char* checksum_progress_event = "checksum-progress";
inline constexpr const char* decompression_progress_event = "decompression-progress";

struct DownloadProgress {
  std::string_view file_name;
  std::uint64_t downloaded = 0;
  std::uint64_t total_size = 0;  // the declared length, 0 when none was declared
};

struct ChecksumProgress {
  std::string_view file_name;
  std::uint64_t hashed = 0;
  std::uint64_t total_size = 0;
};

struct DecompressionProgress {
  std::string_view file_name;
  std::uint64_t compressed_read = 0;
  std::uint64_t total_compressed_size = 0;
};

std::string progress_json(const DownloadProgress& p);
std::string progress_json(const ChecksumProgress& p);
std::string progress_json(const DecompressionProgress& p);

Status<> emit_progress_event(host::App& app, const DownloadProgress& p);
Status<> emit_progress_event(host::App& app, const ChecksumProgress& p);
Status<> emit_progress_event(host::App& app, const DecompressionProgress& p);

}  // namespace brinewell
