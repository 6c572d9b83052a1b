#pragma once
// A gzip decompressor over another byte source, on the shared inflater. It goes on with the next
// member when one ends, so a file of concatenated members reads as one stream; an empty file is
// an empty stream, and zero bytes after a member up to the end are padding.
#include <optional>
#include <string>

#include "base/gzip_inflater.hpp"
#include "src/io/byte_source.hpp"

namespace brinewell::io {

class GzipSource final : public ByteSource, private gzip::CompressedInput {
 public:
  explicit GzipSource(ByteSource& compressed);

  Result<std::size_t> read(char* into, std::size_t size) override;

 private:
  std::optional<std::size_t> fill(unsigned char* into, std::size_t size) override;
  bool rereadable() const override { return compressed_->seekable(); }
  bool read_again_from(std::uint64_t offset) override;
  ByteSource* compressed_;
  gzip::Inflater inflater_;
  std::string input_error_;
};

}  // namespace brinewell::io
