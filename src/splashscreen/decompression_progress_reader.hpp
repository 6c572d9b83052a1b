#pragma once
// Sits between the compressed file and the gzip decoder, counting the compressed bytes read and
// sending a "decompression-progress" event after every read that returned data.
#include <cstdint>
#include <string>

#include "host/app.hpp"
#include "src/splashscreen/buffered_file.hpp"

namespace brinewell {

class DecompressionProgressReader {
 public:
  DecompressionProgressReader(host::AppHandle app, std::string file_name, BufferedFileReader inner,
                              std::uint64_t total_compressed_size)
      : app_(std::move(app)),
        file_name_(std::move(file_name)),
        inner_(std::move(inner)),
        total_compressed_size_(total_compressed_size) {}

  // A failure of the inner reader passes through unchanged; failures to emit are ignored.
  Result<std::size_t> read(char* dst, std::size_t n);
  std::uint64_t compressed_read() const { return compressed_read_; }

 private:
  host::AppHandle app_;
  std::string file_name_;
  BufferedFileReader inner_;
  std::uint64_t compressed_read_ = 0;
  std::uint64_t total_compressed_size_;
};

}  // namespace brinewell
