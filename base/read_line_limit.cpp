/*
 * Builds the message for an over-long line from its number, file name and byte limit.
 */
#include "base/read_line_limit.hpp"

namespace brinewell {

std::string line_too_long_text(std::uint64_t line_number, std::string_view file, std::size_t max_bytes) {
  return "line " + std::to_string(line_number) + " of " + std::string(file) + " is longer than " +
         std::to_string(max_bytes) + " bytes";
}

}  // namespace brinewell
