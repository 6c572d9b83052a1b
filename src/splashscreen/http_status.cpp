/*
 * Pads the code with zeros to at least three digits, so 7 starts the text with "007".
 */
#include "src/splashscreen/http_status.hpp"

#include <cstdio>

#include "host/net/http_reason.hpp"

namespace brinewell {

std::string http_status_text(long code) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03ld", code);
  return std::string(digits) + " " + std::string(host::http_reason_phrase(code));
}

}  // namespace brinewell
