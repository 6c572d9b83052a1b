/*
 * Goes through the UUID's bytes, so different spellings of one id give the same text.
 */
#include "src/krakenuniq/row_ids.hpp"

namespace brinewell::krakenuniq {

std::optional<std::string> normalised_uuid(std::string_view text) {
  auto bytes = parse_uuid(text);
  if (!bytes) return std::nullopt;
  return format_uuid(*bytes);
}

}  // namespace brinewell::krakenuniq
