#include "src/io/gzip_source.hpp"

#include <zlib.h>

namespace brinewell::io {

struct GzipSource::State {
  z_stream z{};
  bool initialised = false;
  bool input_ended = false;    // the compressed source gave its last byte
  bool member_started = false; // bytes of the current member have been consumed
  bool finished = false;       // the stream has ended cleanly
  std::vector<unsigned char> input = std::vector<unsigned char>(gzip_input_buffer_size);
  ~State() {
    if (initialised) inflateEnd(&z);
  }
};

GzipSource::GzipSource(ByteSource& compressed, bool all_members)
    : compressed_(&compressed), all_members_(all_members), state_(std::make_unique<State>()) {
  // 15 + 16: a gzip wrapper with the largest window.
  state_->initialised = inflateInit2(&state_->z, 15 + 16) == Z_OK;
}

GzipSource::GzipSource(GzipSource&&) noexcept = default;
GzipSource::~GzipSource() = default;

Result<bool> GzipSource::refill() {
  State& s = *state_;
  if (s.input_ended) return false;
  auto got = compressed_->read(reinterpret_cast<char*>(s.input.data()), s.input.size());
  if (!got) return fail(std::move(got).error());
  if (*got == 0) {
    s.input_ended = true;
    return false;
  }
  s.z.next_in = s.input.data();
  s.z.avail_in = static_cast<uInt>(*got);
  return true;
}

Result<std::size_t> GzipSource::read(char* into, std::size_t size) {
  State& s = *state_;
  if (!s.initialised) return fail(std::string("out of memory"));
  if (s.finished || size == 0) return std::size_t{0};
  s.z.next_out = reinterpret_cast<Bytef*>(into);
  s.z.avail_out = static_cast<uInt>(size);
  while (s.z.avail_out == size) {
    if (s.z.avail_in == 0) {
      auto more = refill();
      if (!more) return fail(std::move(more).error());
      if (!*more) {
        // Input over: clean only between members. An empty file is an empty stream of members,
        // but not a first member.
        if (s.member_started || !all_members_) return fail(std::string("unexpected end of file"));
        s.finished = true;
        return std::size_t{0};
      }
    }
    s.member_started = true;
    int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.member_started = false;
      if (!all_members_) {
        s.finished = true;
        break;
      }
      inflateReset(&s.z);
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && s.z.avail_in == 0) continue;  // needs more input
    if (rc == Z_MEM_ERROR) return fail(std::string("out of memory"));
    return fail(std::string(s.z.msg ? s.z.msg : "corrupt gzip stream"));
  }
  return size - s.z.avail_out;
}

}  // namespace brinewell::io
