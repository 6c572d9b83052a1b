/*
 * Turns each kind of progress report into a JSON object with three keys and emits it under that
 * kind's event name. The emit functions build the payload with progress_json and return the app's
 * status unchanged, leaving the caller to decide about a failed emit.
 */
#include "src/splashscreen/progress_events.hpp"

#include "src/lib/json_writer.hpp"

namespace brinewell {
namespace {

// Both counters have the same type, so swapping a and b would compile and mislabel them. The
// reserve is only a starting size: an 8-byte name reserves 72 bytes, and longer output grows the
// string.
std::string three_keys(std::string_view k1, std::string_view name, std::string_view k2, std::uint64_t a,
                       std::string_view k3, std::uint64_t b) {
  std::string out;
  out.reserve(64 + name.size());
  JsonWriter w(out);
  w.begin_object().field(k1, name).field(k2, a).field(k3, b).end_object();
  return out;
}

}  // namespace

std::string progress_json(const DownloadProgress& p) {
  return three_keys("file_name", p.file_name, "downloaded", p.downloaded, "total_size", p.total_size);
}
std::string progress_json(const ChecksumProgress& p) {
  return three_keys("file_name", p.file_name, "hashed", p.hashed, "total_size", p.total_size);
}
std::string progress_json(const DecompressionProgress& p) {
  return three_keys("file_name", p.file_name, "compressed_read", p.compressed_read, "total_compressed_size",
                    p.total_compressed_size);
}

Status<> emit_progress_event(host::App& app, const DownloadProgress& p) {
  return app.emit(download_progress_event, progress_json(p));
}
Status<> emit_progress_event(host::App& app, const ChecksumProgress& p) {
  return app.emit(checksum_progress_event, progress_json(p));
}
Status<> emit_progress_event(host::App& app, const DecompressionProgress& p) {
  return app.emit(decompression_progress_event, progress_json(p));
}

}  // namespace brinewell
