#pragma once
// Decodes the first gzip member of a byte source with zlib, taking its input in requests of up
// to 32,768 bytes. Data after the end of that member is not read.
#include <memory>
#include <vector>

#include "host/result.hpp"
#include "src/splashscreen/decompression_progress_reader.hpp"

namespace brinewell {

inline constexpr std::size_t gzip_input_buffer_size = 32768;

class GzipDecoder {
 public:
  explicit GzipDecoder(DecompressionProgressReader& source);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Up to n decoded bytes; 0 once the member has ended. Input that is not gzip, is cut short or
  // is corrupt fails with the decoder's text; a read failure of the source passes through.
  Result<std::size_t> read(char* dst, std::size_t n);

 private:
  struct Stream;
  DecompressionProgressReader& source_;
  std::unique_ptr<Stream> stream_;
  std::vector<char> input_;
  bool ended_ = false;
  bool source_empty_ = false;
};

}  // namespace brinewell
