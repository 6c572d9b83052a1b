/*
 * Decodes gzip data by letting the inflater pull its compressed input through fill(), which reads
 * from the progress reader. Inflater failures become error texts in read(). A source error cannot
 * travel through the inflater, so fill() parks it in source_error_ and read() picks it up.
 */
#include "src/splashscreen/gzip_decoder.hpp"

namespace brinewell {

GzipDecoder::GzipDecoder(DecompressionProgressReader& source) : source_(source) {}

std::optional<std::size_t> GzipDecoder::fill(unsigned char* into, std::size_t size) {
  auto got = source_.read(reinterpret_cast<char*>(into), size);
  if (!got) {
    source_error_ = std::move(got).error();
    return std::nullopt;
  }
  return got.value();
}

Result<std::size_t> GzipDecoder::read(char* dst, std::size_t n) {
  const gzip::Inflated out = inflater_.read(*this, dst, n);
  switch (out.failure) {
    case gzip::Failure::None: return out.size;
    // Moves the parked text out, so it can be handed over just once per failed fill().
    case gzip::Failure::Input: return fail(std::move(source_error_));
    case gzip::Failure::SetUp: return fail(std::string("the gzip decoder could not be set up"));
    case gzip::Failure::OutOfMemory: return fail(std::string("the gzip decoder ran out of memory"));
    case gzip::Failure::CutShort: return fail(std::string("unexpected end of file: the gzip data is cut short"));
    case gzip::Failure::NeedDictionary: return fail(std::string("invalid gzip data: a preset dictionary is required"));
    case gzip::Failure::Corrupt:
    case gzip::Failure::Unexpected: break;
  }
  // The inflater's message may be null, hence the fallback text.
  return fail("invalid gzip data: " + std::string(out.message ? out.message : "corrupt input"));
}

}  // namespace brinewell
