#include "src/krakenuniq/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace brinewell::krakenuniq {

std::string float_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation without a precision gives the shortest round-trip digits, never an exponent.
  std::array<char, 128> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

}  // namespace brinewell::krakenuniq
