#pragma once
// The reply's JSON written in parallel parts: the same compact forms as JsonWriter, over a plain
// output that either counts the bytes (first pass: the size of each part) or writes them into the
// part's own slice of the reply (second pass). Both passes run the same code, so a part fills its
// slice exactly.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <optional>
#include <string_view>

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace brinewell::krakenuniq {

// Counts bytes; `bad` is set by a text that is not valid UTF-8 (JsonWriter refuses such a text).
struct CountingOut {
  std::size_t size = 0;
  bool bad = false;
  void put(char) { ++size; }
  void put(const char*, std::size_t n) { size += n; }
};

// Writes at a cursor into room that the counting pass measured.
struct SliceOut {
  char* at = nullptr;
  bool bad = false;
  void put(char c) { *at++ = c; }
  void put(const char* p, std::size_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
};

template <class Out>
class SliceJson {
 public:
  explicit SliceJson(Out& out) : out_(out) {}

  SliceJson& begin_object() { return open('{'); }
  SliceJson& end_object() { return close('}'); }
  SliceJson& begin_array() { return open('['); }
  SliceJson& end_array() { return close(']'); }
  SliceJson& key(std::string_view name) {
    string(name);
    out_.put(':');
    after_key_ = true;
    return *this;
  }
  SliceJson& string(std::string_view s);
  SliceJson& integer(std::int64_t v) { return chars(v); }
  SliceJson& unsigned_integer(std::uint64_t v) { return chars(v); }
  SliceJson& number(double v) { return std::isfinite(v) ? chars(v) : null(); }
  SliceJson& number_f32(float v) { return std::isfinite(v) ? chars(v) : null(); }
  SliceJson& boolean(bool v) {
    separate();
    v ? out_.put("true", 4) : out_.put("false", 5);
    return *this;
  }
  SliceJson& null() {
    separate();
    out_.put("null", 4);
    return *this;
  }
  SliceJson& raw(std::string_view json) {
    separate();
    out_.put(json.data(), json.size());
    return *this;
  }
  // A separator as JsonWriter puts it before the next element of an array that it has open.
  void comma() { out_.put(','); }

  SliceJson& value(std::string_view text) { return string(text); }
  SliceJson& value(std::int64_t v) { return integer(v); }
  SliceJson& value(std::uint64_t v) { return unsigned_integer(v); }
  SliceJson& value(double v) { return number(v); }
  SliceJson& value(float v) { return number_f32(v); }
  SliceJson& value(bool v) { return boolean(v); }
  template <class T>
  SliceJson& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ > 0) {
      if (!first_[depth_ - 1]) out_.put(',');
      first_[depth_ - 1] = false;
    }
  }
  SliceJson& open(char c) {
    separate();
    out_.put(c);
    first_[depth_++] = true;  // rows nest two levels at most
    return *this;
  }
  SliceJson& close(char c) {
    out_.put(c);
    --depth_;
    return *this;
  }
  template <class T>
  SliceJson& chars(T v) {
    separate();
    std::array<char, 32> buf;
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out_.put(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    return *this;
  }

  Out& out_;
  std::array<bool, 8> first_{};
  int depth_ = 0;
  bool after_key_ = false;
};

// Where the run of bytes from `i` on that go out as they are ends: at the next quote, backslash or
// control byte, or the next byte of a multi-byte character while the text is not yet known to be
// valid; n at the end. Sixteen bytes at a time: quality lines are long runs of such bytes.
inline std::size_t plain_run_end(std::string_view s, std::size_t i, bool checked) {
  const std::size_t n = s.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // As signed bytes, those below 0x20 are the control bytes and every byte from 0x80 on.
    __m128i special = _mm_cmplt_epi8(v, space);
    if (checked) special = _mm_andnot_si128(v, special);  // keep the control bytes only (high bit clear)
    special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\' || (c >= 0x80 && !checked)) return i;
  }
  return n;
}

template <class Out>
SliceJson<Out>& SliceJson<Out>::string(std::string_view s) {
  separate();
  out_.put('"');
  const std::size_t n = s.size();
  std::size_t start = 0;
  bool checked = false;
  for (std::size_t i = 0; i < n; ++i) {
    i = plain_run_end(s, i, checked);
    if (i == n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      // Bytes of multi-byte characters pass as they are once the whole text is known to be valid.
      if (c >= 0x80 && !checked) {
        checked = true;
        if (!utf8::is_valid(s)) out_.bad = true;
      }
      continue;
    }
    out_.put(s.data() + start, i - start);
    switch (c) {
      case '"': out_.put("\\\"", 2); break;
      case '\\': out_.put("\\\\", 2); break;
      case '\n': out_.put("\\n", 2); break;
      case '\r': out_.put("\\r", 2); break;
      case '\t': out_.put("\\t", 2); break;
      case '\b': out_.put("\\b", 2); break;
      case '\f': out_.put("\\f", 2); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex::lower_digits[c >> 4], hex::lower_digits[c & 0xF]};
        out_.put(esc, 6);
      }
    }
    start = i + 1;
  }
  out_.put(s.data() + start, n - start);
  out_.put('"');
  return *this;
}

}  // namespace brinewell::krakenuniq
