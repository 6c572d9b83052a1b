#include "src/lib/base/gzip_inflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace brinewell::gzip {

struct Inflater::State {
  z_stream z{};
  Members members;
  bool ready = false;
  bool input_ended = false;     // the input gave its last byte
  bool member_started = false;  // bytes of the current member have gone in
  bool finished = false;        // the stream has ended cleanly
  std::array<unsigned char, input_request_size> input{};

  explicit State(Members m) : members(m) {
    // 16 + 15: a gzip wrapper only, with the largest window.
    ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;
  }
  ~State() {
    if (ready) inflateEnd(&z);
  }
};

Inflater::Inflater(Members members) : state_(std::make_unique<State>(members)) {}
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater::~Inflater() = default;

Inflated Inflater::read(CompressedInput& input, char* into, std::size_t size) {
  State& s = *state_;
  z_stream& z = s.z;
  auto failed = [&](Failure f) { return Inflated{0, f, z.msg}; };
  if (!s.ready) return Inflated{0, Failure::SetUp, nullptr};
  if (s.finished || size == 0) return {};
  // zlib counts in 32 bits.
  const auto request = static_cast<uInt>(std::min<std::size_t>(size, std::size_t{1} << 30));
  z.next_out = reinterpret_cast<Bytef*>(into);
  z.avail_out = request;
  while (z.avail_out == request) {
    if (z.avail_in == 0 && !s.input_ended) {
      auto got = input.fill(s.input.data(), s.input.size());
      if (!got) return Inflated{0, Failure::Input, nullptr};
      if (*got == 0) s.input_ended = true;
      z.next_in = s.input.data();
      z.avail_in = static_cast<uInt>(*got);
    }
    if (z.avail_in == 0 && s.input_ended && !s.member_started) {
      // Between members, or before the first one.
      if (s.members == Members::First) return failed(Failure::CutShort);
      s.finished = true;
      break;
    }
    s.member_started = true;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.member_started = false;
      if (s.members == Members::First) {
        s.finished = true;
        break;
      }
      inflateReset(&z);  // the next member starts with the next input byte
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      if (s.input_ended) return failed(Failure::CutShort);
      continue;  // needs more input
    }
    if (rc == Z_MEM_ERROR) return failed(Failure::OutOfMemory);
    if (rc == Z_NEED_DICT) return failed(Failure::NeedDictionary);
    if (rc == Z_DATA_ERROR) return failed(Failure::Corrupt);
    return failed(Failure::Unexpected);
  }
  return {request - z.avail_out, Failure::None, nullptr};
}

}  // namespace brinewell::gzip
