// Matching the eight quantities to channels by lower-cased long name.
#include <gtest/gtest.h>

#include "src/handle_ctd_data/channel_map.hpp"

namespace brinewell::ctd {
namespace {

// Sets only what the matching tests vary: id, long name and units.
RskChannel channel(std::int32_t id, std::optional<std::string> long_name, std::optional<std::string> units) {
  return RskChannel{id, {}, std::move(long_name), std::move(units), {}, {}};
}

TEST(UnicodeLower, LowersBeyondAscii) {
  EXPECT_EQ(unicode_lower("DEPTH"), "depth");
  EXPECT_EQ(unicode_lower("TEMPÉRATURE ÄÖÜ"), "température äöü");
  EXPECT_EQ(unicode_lower("ΣΟΦΟΣ"), "σοφος");  // final sigma by context
  EXPECT_EQ(unicode_lower("İ"), "i\xcc\x87");  // full mapping: i + combining dot above
  EXPECT_EQ(unicode_lower(""), "");
}

TEST(NameMap, KeysDifferingOnlyInNonAsciiCaseMeet) {
  auto map = build_name_map({channel(1, "Température", {}), channel(2, "TEMPÉRATURE", {}), channel(3, {}, {})});
  // Two names fold to one key, and the channel without a long name adds none.
  ASSERT_EQ(map.size(), 1u);
  // The map holds positions in the list, not channel ids: the winner has id 2 but position 1.
  EXPECT_EQ(map.at("température"), 1u);  // the later channel, at position 1
}

TEST(MapQuantities, MatchesAnyLetterCaseAndTakesUnits) {
  // Ids and positions differ on purpose: Depth stands at position 1 but must map to id 6. Plain
  // "Conductivity" is none of the wanted quantities and must not be taken for the specific one.
  auto m =
      map_quantities({channel(1, "Conductivity", "mS/cm"), channel(6, "Depth", "m"), channel(5, "Sea Pressure", "dbar"),
                      channel(3, "PRESSURE", {}), channel(9, "specific CONDUCTIVITY", "µS/cm")});
  EXPECT_EQ(m[static_cast<std::size_t>(CtdQuantity::Depth)], (ChannelMapping{true, 6, "m"}));
  EXPECT_EQ(m[static_cast<std::size_t>(CtdQuantity::SeaPressure)], (ChannelMapping{true, 5, "dbar"}));
  EXPECT_EQ(m[static_cast<std::size_t>(CtdQuantity::Pressure)], (ChannelMapping{true, 3, ""}));  // NULL units
  EXPECT_EQ(m[static_cast<std::size_t>(CtdQuantity::SpecificConductivity)], (ChannelMapping{true, 9, "µS/cm"}));
  // The flag tells a missing channel from one with NULL units, since both have an empty unit.
  EXPECT_EQ(m[static_cast<std::size_t>(CtdQuantity::Temperature)], (ChannelMapping{false, 0, ""}));
}

TEST(MapQuantities, LaterChannelOfTheSameKeyWinsForIdAndUnit) {
  auto m = map_quantities({channel(6, "Depth", "m"), channel(8, "DEPTH", "ft")});
  // Id and unit must come from the same channel, or values in feet would be labelled as metres.
  EXPECT_EQ(m[static_cast<std::size_t>(CtdQuantity::Depth)], (ChannelMapping{true, 8, "ft"}));
}

}  // namespace
}  // namespace brinewell::ctd
