/*
 * Finds the channel for each quantity by its long name. map_quantities has build_name_map
 * lower-case the channels' names, then looks up the names in ctd_quantities, which are lower case
 * already; apart from case the match is exact, with no trimming.
 */
#include "src/handle_ctd_data/channel_map.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace brinewell::ctd {

std::string unicode_lower(std::string_view utf8) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale keeps the machine's language out of the match: Turkish rules would turn the
  // "I" of "SALINITY" into a dotless one.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::unordered_map<std::string, std::size_t> build_name_map(const std::vector<RskChannel>& channels) {
  std::unordered_map<std::string, std::size_t> map;
  for (std::size_t i = 0; i < channels.size(); ++i)
    if (channels[i].long_name) map[unicode_lower(*channels[i].long_name)] = i;
  return map;
}

QuantityMappings map_quantities(const std::vector<RskChannel>& channels) {
  const auto names = build_name_map(channels);
  QuantityMappings mappings;
  for (std::size_t q = 0; q < ctd_quantity_count; ++q) {
    auto it = names.find(std::string(ctd_quantities[q].long_name));
    // The mapping keeps its defaults; id 0 can also be a real channel, so callers must test found.
    if (it == names.end()) continue;
    const RskChannel& channel = channels[it->second];
    mappings[q].found = true;
    mappings[q].channel_id = channel.channel_id;
    mappings[q].unit = channel.units.value_or("");
  }
  return mappings;
}

}  // namespace brinewell::ctd
