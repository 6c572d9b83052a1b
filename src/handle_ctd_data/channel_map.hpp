#pragma once
// Which channel of a cast carries each of the eight quantities: matched by the channel's long
// name in full Unicode lower case.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/handle_ctd_data/cast_file.hpp"
#include "src/handle_ctd_data/ctd_rows.hpp"

namespace brinewell::ctd {

struct ChannelMapping {
  bool found = false;
  std::int32_t channel_id = 0;
  std::string unit;  // the channel's units, or "" when there is no channel or no units

  bool operator==(const ChannelMapping&) const = default;
};
using QuantityMappings = std::array<ChannelMapping, ctd_quantity_count>;

// Full Unicode lower-casing (root locale) of UTF-8 text.
std::string unicode_lower(std::string_view utf8);

// Lower-cased long name -> position in the channel list; channels without a long name are left
// out, and a later channel with the same key replaces an earlier one.
std::unordered_map<std::string, std::size_t> build_name_map(const std::vector<RskChannel>& channels);

QuantityMappings map_quantities(const std::vector<RskChannel>& channels);

}  // namespace brinewell::ctd
