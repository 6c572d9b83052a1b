#include "src/lib/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <sys/mman.h>
#include <tbb/parallel_for.h>

#include "base/hex.hpp"
#include "base/huge_pages.hpp"
#include "base/utf8.hpp"

namespace brinewell {
namespace {

// Shortest round-trip text for floats, plain decimal for integers.
template <class T>
void append_chars(std::string& out, T value) {
  std::array<char, 32> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), res.ptr);
}

// Faults in the pages of [at, at + size) on several threads before they are first written: on one
// thread, the kernel clearing fresh pages of a reply of a gigabyte takes seconds. Advice only:
// where the kernel cannot populate, the pages are faulted in as they are written.
void fault_in(char* at, std::size_t size) {
  constexpr std::uintptr_t piece = std::uintptr_t{4} << 20;
  if (size < 4 * piece) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(at) + piece - 1) & ~(piece - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(piece - 1);
  if (end <= begin) return;
  tbb::parallel_for(std::uintptr_t{0}, (end - begin) / piece, [&](std::uintptr_t i) {
    madvise(reinterpret_cast<void*>(begin + i * piece), piece, MADV_POPULATE_WRITE);
  });
}

}  // namespace

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::key(std::string_view name) {
  string(name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  separate();
  out_.push_back('"');
  std::size_t start = 0, i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    out_.append(s.data() + start, i - start);
    if (c >= 0x80) {
      std::size_t len = utf8::sequence_length(s, i);
      if (len == 0) {
        if (!error_) error_ = "invalid UTF-8 in a text value";
        len = 1;
      } else {
        out_.append(s.data() + i, len);
      }
      i += len;
      start = i;
      continue;
    }
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      default:
        out_ += "\\u00";
        out_.push_back(hex::lower_digits[c >> 4]);
        out_.push_back(hex::lower_digits[c & 0xF]);
    }
    ++i;
    start = i;
  }
  out_.append(s.data() + start, n - start);
  out_.push_back('"');
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t v) {
  separate();
  append_chars(out_, v);
  return *this;
}
JsonWriter& JsonWriter::unsigned_integer(std::uint64_t v) {
  separate();
  append_chars(out_, v);
  return *this;
}
JsonWriter& JsonWriter::number(double v) {
  if (!std::isfinite(v)) return null();
  separate();
  append_chars(out_, v);
  return *this;
}
JsonWriter& JsonWriter::number_f32(float v) {
  if (!std::isfinite(v)) return null();
  separate();
  append_chars(out_, v);
  return *this;
}
JsonWriter& JsonWriter::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}
JsonWriter& JsonWriter::reserve(std::size_t more) {
  out_.reserve(out_.size() + more);
  advise_huge_pages(out_.data(), out_.capacity());
  return *this;
}

char* JsonWriter::slot(std::size_t size) {
  char* at = open_slot(size);
  extend_slot(size);
  return at;
}

char* JsonWriter::open_slot(std::size_t size) {
  separate();
  // A little room beyond the slot for what closes the reply around it: a buffer filled to its
  // capacity would be copied whole into one of twice the size by the next closing bracket.
  constexpr std::size_t kAfter = 4096;
  reserve(size + kAfter);
  return out_.data() + out_.size();
}

void JsonWriter::extend_slot(std::size_t n) {
  const std::size_t at = out_.size();
  fault_in(out_.data() + at, n);
  out_.resize(at + n);
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

}  // namespace brinewell
