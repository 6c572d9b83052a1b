/*
 * Inflates gzip on demand: read passes this object to the inflater, which calls back fill for
 * compressed bytes and read_again_from to seek. The callbacks report only success or failure, so
 * the source's error text waits in input_error_ until read returns it.
 */
#include "src/io/gzip_source.hpp"

namespace brinewell::io {

GzipSource::GzipSource(ByteSource& compressed) : compressed_(&compressed), inflater_(gzip::Members::All) {}

std::optional<std::size_t> GzipSource::fill(unsigned char* into, std::size_t size) {
  auto got = compressed_->read(reinterpret_cast<char*>(into), size);
  if (!got) {
    input_error_ = std::move(got).error();
    return std::nullopt;
  }
  return *got;
}

bool GzipSource::read_again_from(std::uint64_t offset) {
  auto done = compressed_->seek(offset);
  if (!done) input_error_ = std::move(done).error();
  return done.ok();
}

Result<std::size_t> GzipSource::read(char* into, std::size_t size) {
  const gzip::Inflated out = inflater_.read(*this, into, size);
  switch (out.failure) {
    case gzip::Failure::None: return out.size;
    case gzip::Failure::Input: return fail(std::move(input_error_));
    case gzip::Failure::SetUp:
    case gzip::Failure::OutOfMemory: return fail(std::string("out of memory"));
    case gzip::Failure::CutShort: return fail(std::string("unexpected end of file"));
    case gzip::Failure::NeedDictionary:
    case gzip::Failure::Corrupt:
    case gzip::Failure::Unexpected: break;
  }
  // The three kinds above share the inflater's own message, or a fixed text when it gives none.
  return fail(std::string(out.message ? out.message : "corrupt gzip stream"));
}

}  // namespace brinewell::io
