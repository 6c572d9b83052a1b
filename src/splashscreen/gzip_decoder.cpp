#include "src/splashscreen/gzip_decoder.hpp"

#include <zlib.h>

namespace brinewell {

struct GzipDecoder::Stream {
  z_stream z{};
  bool ready = false;
};

GzipDecoder::GzipDecoder(DecompressionProgressReader& source)
    : source_(source), stream_(std::make_unique<Stream>()), input_(gzip_input_buffer_size) {
  // 16 + 15: a gzip wrapper only, with the largest window.
  stream_->ready = inflateInit2(&stream_->z, 16 + MAX_WBITS) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
  if (stream_->ready) inflateEnd(&stream_->z);
}

Result<std::size_t> GzipDecoder::read(char* dst, std::size_t n) {
  if (!stream_->ready) return fail(std::string("the gzip decoder could not be set up"));
  if (ended_ || n == 0) return std::size_t{0};
  z_stream& z = stream_->z;
  z.next_out = reinterpret_cast<Bytef*>(dst);
  z.avail_out = static_cast<uInt>(n);
  while (z.avail_out == n) {
    if (z.avail_in == 0 && !source_empty_) {
      auto got = source_.read(input_.data(), input_.size());
      if (!got) return fail(std::move(got).error());
      if (got.value() == 0) source_empty_ = true;
      z.next_in = reinterpret_cast<Bytef*>(input_.data());
      z.avail_in = static_cast<uInt>(got.value());
    }
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (rc == Z_NEED_DICT) return fail(std::string("invalid gzip data: a preset dictionary is required"));
    if (rc == Z_DATA_ERROR) return fail("invalid gzip data: " + std::string(z.msg ? z.msg : "corrupt input"));
    if (rc == Z_MEM_ERROR) return fail(std::string("the gzip decoder ran out of memory"));
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && source_empty_)
      return fail(std::string("unexpected end of file: the gzip data is cut short"));
  }
  return n - z.avail_out;
}

}  // namespace brinewell
