#pragma once
// A gzip decompressor over another byte source (zlib). It reads the compressed bytes through its
// own 32 KiB buffer. With `all_members` it goes on with the next member when one ends, so a file
// of concatenated members reads as one stream; otherwise it stops after the first member and
// ignores what follows; then a missing first member is an error, while an empty file is an
// empty stream when all members are read.
#include <memory>
#include <vector>

#include "src/io/byte_source.hpp"

namespace brinewell::io {

inline constexpr std::size_t gzip_input_buffer_size = 32 * 1024;

class GzipSource final : public ByteSource {
 public:
  GzipSource(ByteSource& compressed, bool all_members);
  GzipSource(GzipSource&&) noexcept;
  GzipSource& operator=(GzipSource&&) = delete;
  ~GzipSource() override;

  Result<std::size_t> read(char* into, std::size_t size) override;

 private:
  struct State;
  Result<bool> refill();  // false at the end of the compressed input
  ByteSource* compressed_;
  bool all_members_;
  std::unique_ptr<State> state_;
};

}  // namespace brinewell::io
