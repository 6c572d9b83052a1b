#pragma once
// Streaming JSON writer for the replies: compact output, keys in the order they are written,
// shortest round-trip decimals for 32- and 64-bit floats, null for non-finite values. Replies
// reach hundreds of megabytes, so it appends straight into one growing buffer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brinewell {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& unsigned_integer(std::uint64_t value);
  JsonWriter& number(double value);     // shortest decimal that reads back as this double
  JsonWriter& number_f32(float value);  // shortest decimal that reads back as this float
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Splices an already written JSON value.
  JsonWriter& raw(std::string_view json);
  // Makes room for about `more` further bytes at once, so a large reply is not copied as it
  // grows; a room of many megabytes asks the system for huge pages.
  JsonWriter& reserve(std::size_t more);
  // Room for one value of exactly `size` bytes that the caller then writes in place, from the
  // returned pointer on (several threads may fill parts of it); valid until the next write.
  char* slot(std::size_t size);
  // The same room laid out in pieces, so that its pages are taken only as it fills: open_slot
  // returns where the value will begin, each extend_slot adds the next `n` bytes of it, and only
  // bytes already added may be written. Pointers into the value stay valid until the next write
  // outside the slot; the pieces must add up to `size` before that write.
  char* open_slot(std::size_t size);
  void extend_slot(std::size_t n);

  JsonWriter& value(std::string_view text) { return string(text); }
  JsonWriter& value(const std::string& text) { return string(text); }
  JsonWriter& value(const char* text) { return string(text); }
  JsonWriter& value(std::int64_t v) { return integer(v); }
  JsonWriter& value(int v) { return integer(v); }
  JsonWriter& value(std::uint64_t v) { return unsigned_integer(v); }
  JsonWriter& value(std::uint32_t v) { return unsigned_integer(v); }
  JsonWriter& value(std::uint8_t v) { return unsigned_integer(v); }
  JsonWriter& value(double v) { return number(v); }
  JsonWriter& value(float v) { return number_f32(v); }
  JsonWriter& value(bool v) { return boolean(v); }
  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }

  template <class T>
  JsonWriter& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  // The first failure, if any (text that is not valid UTF-8); the output is then unusable.
  const std::optional<std::string>& error() const { return error_; }
  bool ok() const { return !error_; }

 private:
  void separate();
  std::string& out_;
  std::vector<bool> first_;  // one entry per open container: nothing written in it yet
  bool after_key_ = false;
  std::optional<std::string> error_;
};

}  // namespace brinewell
