// Unsigned 32-bit decimal parsing with the error texts the taxonomy loader reports.
#include "brinewell/classifier/taxdb.hpp"

namespace brinewell::classifier {

Result<std::uint32_t> parse_u32(std::string_view text) {
  if (text.empty()) return make_error(ErrorKind::InvalidData, "cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return make_error(ErrorKind::InvalidData, "invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : digits) {  // the first fault met while scanning decides the text
    if (c < '0' || c > '9') return make_error(ErrorKind::InvalidData, "invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFULL) return make_error(ErrorKind::InvalidData, "number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace brinewell::classifier
