#pragma once
// Decodes the first gzip member of a byte source with the shared inflater, taking its input in
// requests of up to 32,768 bytes. Data after the end of that member is not read.
#include <string>

#include "base/gzip_inflater.hpp"
#include "host/result.hpp"
#include "src/splashscreen/decompression_progress_reader.hpp"

namespace brinewell {

class GzipDecoder final : private gzip::CompressedInput {
 public:
  explicit GzipDecoder(DecompressionProgressReader& source);
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Up to n decoded bytes; 0 once the member has ended. Input that is not gzip, is cut short or
  // is corrupt fails with the decoder's text; a read failure of the source passes through.
  Result<std::size_t> read(char* dst, std::size_t n);

 private:
  std::optional<std::size_t> fill(unsigned char* into, std::size_t size) override;
  DecompressionProgressReader& source_;
  gzip::Inflater inflater_{gzip::Members::First};
  std::string source_error_;
};

}  // namespace brinewell
