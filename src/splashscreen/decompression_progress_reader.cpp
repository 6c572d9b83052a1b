/*
 * Forwards reads to the inner reader and reports the running total of compressed bytes.
 */
#include "src/splashscreen/decompression_progress_reader.hpp"

#include "src/splashscreen/progress_events.hpp"

namespace brinewell {

Result<std::size_t> DecompressionProgressReader::read(char* dst, std::size_t n) {
  auto got = inner_.read(dst, n);
  // A failure or the end of the file leaves the count alone and sends no event.
  if (!got || got.value() == 0) return got;
  compressed_read_ += got.value();
  (void)emit_progress_event(*app_, DecompressionProgress{file_name_, compressed_read_, total_compressed_size_});
  return got;
}

}  // namespace brinewell
