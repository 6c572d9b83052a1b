#include "base/gzip_inflater.hpp"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace brinewell::gzip {

namespace {

// Both libraries count in 32 bits.
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;
// Output of a member that zlib reads again and ISA-L had handed out already is dropped here.
constexpr std::size_t kScratchBytes = 1 << 16;
// zlib's text for bytes that do not start a member (here: after zero padding).
constexpr const char* kNotGzip = "incorrect header check";
// A member's flag byte, and its reserved bits: zlib refuses them, ISA-L does not look.
constexpr std::uint64_t kFlagsAt = 3;
constexpr unsigned char kReservedFlags = 0xE0;

}  // namespace

struct Inflater::State {
  enum class Phase {
    Between,  // before a member: the next byte starts one, or the input has ended
    Padding,  // zero bytes after a member, which must go on to the end of the input
    Isal,     // inside a member, inflated by ISA-L
    Zlib,     // inside a member, inflated by zlib
    Finished,
  };

  Members members;
  Phase phase = Phase::Between;
  bool ready = false;
  bool decided = false;   // the first read has chosen the library
  bool use_isal = false;  // the input can be read again, so ISA-L's refusals can be checked by zlib
  z_stream z{};
  inflate_state isal{};

  std::array<unsigned char, input_request_size> input{};
  unsigned char* next = nullptr;  // the unread part of `input`
  std::size_t avail = 0;
  bool input_ended = false;  // the input gave its last byte
  std::uint64_t given = 0;   // the offset of the input's next byte
  std::uint64_t member_start = 0;
  std::uint64_t member_out = 0;  // bytes of the current member handed out
  bool flags_checked = false;    // the member's flag byte has been seen
  std::uint64_t discard = 0;     // bytes of the member zlib reads again before its output counts
  std::size_t members_done = 0;
  std::unique_ptr<char[]> scratch;

  explicit State(Members m) : members(m) {
    // 16 + 15: a gzip wrapper only, with the largest window.
    ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;
  }
  ~State() {
    if (ready) inflateEnd(&z);
  }

  std::uint64_t offset() const { return given - avail; }

  bool refill(CompressedInput& from) {
    auto got = from.fill(input.data(), input.size());
    if (!got) return false;
    if (*got == 0) input_ended = true;
    next = input.data();
    avail = *got;
    given += *got;
    return true;
  }

  void start_member() {
    member_start = offset();
    member_out = 0;
    flags_checked = false;
    if (use_isal) {
      isal_inflate_init(&isal);
      isal.crc_flag = ISAL_GZIP;
      phase = Phase::Isal;
    } else {
      inflateReset(&z);
      phase = Phase::Zlib;
    }
  }

  void end_member() {
    ++members_done;
    member_out = 0;
    phase = members == Members::First ? Phase::Finished : Phase::Between;
  }

  // ISA-L refused the member, or the input ended inside it: zlib reads it again from its start,
  // its output counting once it passes what was handed out. False when the input failed.
  bool replay_with_zlib(CompressedInput& from) {
    if (!from.read_again_from(member_start)) return false;
    given = member_start;
    avail = 0;
    input_ended = false;
    discard = member_out;
    inflateReset(&z);
    phase = Phase::Zlib;
    return true;
  }
};

Inflater::Inflater(Members members) : state_(std::make_unique<State>(members)) {}
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater::~Inflater() = default;

Inflated Inflater::read(CompressedInput& input, char* into, std::size_t size) {
  using Phase = State::Phase;
  State& s = *state_;
  if (!s.ready) return Inflated{0, Failure::SetUp, nullptr};
  if (s.phase == Phase::Finished || size == 0) return {};
  if (!s.decided) {
    s.decided = true;
    s.use_isal = input.rereadable();
  }
  const auto request = static_cast<std::uint32_t>(std::min(size, kLargestRequest));
  std::size_t produced = 0;
  while (produced == 0) {
    if (s.avail == 0 && !s.input_ended && !s.refill(input)) return Inflated{0, Failure::Input, nullptr};
    switch (s.phase) {
      case Phase::Finished: return {};
      case Phase::Between:
        if (s.avail == 0) {
          // The input has ended between members, or before the first one.
          if (s.members == Members::First) return Inflated{0, Failure::CutShort, nullptr};
          s.phase = Phase::Finished;
          return {};
        }
        if (s.members == Members::All && s.members_done > 0 && *s.next == 0)
          s.phase = Phase::Padding;
        else
          s.start_member();
        break;
      case Phase::Padding: {
        unsigned char* end = s.next + s.avail;
        unsigned char* nonzero = std::find_if(s.next, end, [](unsigned char c) { return c != 0; });
        if (nonzero != end) return Inflated{0, Failure::Corrupt, kNotGzip};
        s.next = end;
        s.avail = 0;
        if (s.input_ended) {
          s.phase = Phase::Finished;
          return {};
        }
        break;
      }
      case Phase::Isal: {
        // Every byte goes through `input` before ISA-L takes it, the flag byte too.
        if (!s.flags_checked && s.member_start + kFlagsAt < s.offset() + s.avail) {
          s.flags_checked = true;
          if ((s.next[s.member_start + kFlagsAt - s.offset()] & kReservedFlags) != 0) {
            if (!s.replay_with_zlib(input)) return Inflated{0, Failure::Input, nullptr};
            break;
          }
        }
        inflate_state& st = s.isal;
        st.next_in = s.next;
        st.avail_in = static_cast<std::uint32_t>(s.avail);
        st.next_out = reinterpret_cast<std::uint8_t*>(into);
        st.avail_out = request;
        const int rc = isal_inflate(&st);
        s.next = st.next_in;
        s.avail = st.avail_in;
        produced = request - st.avail_out;
        const bool cut = produced == 0 && s.avail == 0 && s.input_ended && st.block_state != ISAL_BLOCK_FINISH;
        if (rc != ISAL_DECOMP_OK || cut) {
          // What this call wrote is written again by zlib.
          produced = 0;
          if (!s.replay_with_zlib(input)) return Inflated{0, Failure::Input, nullptr};
          break;
        }
        s.member_out += produced;
        if (st.block_state == ISAL_BLOCK_FINISH) s.end_member();
        break;
      }
      case Phase::Zlib: {
        z_stream& z = s.z;
        const bool dropping = s.discard > 0;
        if (dropping && !s.scratch) s.scratch = std::make_unique<char[]>(kScratchBytes);
        const auto room = dropping ? static_cast<uInt>(std::min<std::uint64_t>(s.discard, kScratchBytes)) : request;
        z.next_in = s.next;
        z.avail_in = static_cast<uInt>(s.avail);
        z.next_out = reinterpret_cast<Bytef*>(dropping ? s.scratch.get() : into);
        z.avail_out = room;
        const int rc = inflate(&z, Z_NO_FLUSH);
        s.next = z.next_in;
        s.avail = z.avail_in;
        const std::size_t got = room - z.avail_out;
        if (dropping)
          s.discard -= std::min<std::uint64_t>(got, s.discard);
        else
          produced = got;
        s.member_out += produced;
        auto failed = [&](Failure f) { return Inflated{0, f, z.msg}; };
        if (rc == Z_STREAM_END) {
          s.discard = 0;
          s.end_member();
          break;
        }
        if (rc == Z_OK) break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
          if (s.input_ended) return failed(Failure::CutShort);
          break;  // needs more input
        }
        if (rc == Z_MEM_ERROR) return failed(Failure::OutOfMemory);
        if (rc == Z_NEED_DICT) return failed(Failure::NeedDictionary);
        if (rc == Z_DATA_ERROR) return failed(Failure::Corrupt);
        return failed(Failure::Unexpected);
      }
    }
  }
  return {produced, Failure::None, nullptr};
}

}  // namespace brinewell::gzip
